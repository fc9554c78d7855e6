// The tool runner: arguments, output, launch errors, the limits, reaping, and the queue that
// runs commands one at a time, in order, without the main thread waiting.
#include "core/ToolQueue.h"
#include "core/beamctl/Protocol.h"
#include "support/TestSupport.h"
#include "system/SystemLink.h"
#include "system/ToolProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QtTest>

#include <memory>

#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {
// Runs one command through a queue with the real runner (a new one unless given) and gives its
// answer.
QString beamctl(const QStringList &args, ToolQueue *given = nullptr)
{
    ToolQueue fresh(SystemLink::processRunner());
    ToolQueue &queue = given ? *given : fresh;
    QString answer;
    bool answered = false;
    queue.enqueue(args, nullptr, [&](const QString &output) {
        answer = output;
        answered = true;
    });
    TestSupport::waitFor([&] { return answered; }, 60000);
    return answer;
}

// Runs a program once and waits for its end of file.
ToolProcess::Result runProcess(const QString &program, std::chrono::milliseconds limit)
{
    std::unique_ptr<ToolProcess> run(ToolProcess::start(program, {}, limit));
    TestSupport::waitFor([&] { return run->isFinished(); }, 60000);
    return run->result();
}

bool processGone(const QString &pidFile)
{
    QFile file(pidFile);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const pid_t pid = pid_t(file.readAll().trimmed().toLongLong());
    // Gone once reaped (a zombie still takes signals).
    return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}
} // namespace

class TestRunner : public QObject
{
    Q_OBJECT
    TestSupport::Sandbox sandbox;
    QString echoArgs; // prints each argument followed by a zero byte

private slots:
    void initTestCase()
    {
        echoArgs
            = sandbox.writeScript(QStringLiteral("echo-args"),
                                  "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done\n");
    }

    void init() { sandbox.useTool(echoArgs); }

    void argumentsReachTheToolVerbatim_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("name with blanks") << QStringList{"-c", "LiFi Guest"};
        QTest::newRow("quotes and backslash") << QStringList{"-c", "say \"hi\"", "pa\\\"ss'word"};
        QTest::newRow("shell syntax") << QStringList{"-c", "$(touch pwned)", "`id`;rm -rf x|y&"};
        QTest::newRow("leading dash") << QStringList{"-c", "-d", "--help"};
        QTest::newRow("empty argument") << QStringList{"-c", ""};
        QTest::newRow("non-ASCII") << QStringList{"-c", "Café Lumière", "密码🔒"};
        QTest::newRow("newline inside") << QStringList{"-c", "two\nlines"};
    }
    void argumentsReachTheToolVerbatim()
    {
        QFETCH(QStringList, args);
        const QString out = beamctl(args);
        QStringList received = out.split(QChar(0));
        QCOMPARE(received.takeLast(), QString()); // after the last terminator
        QCOMPARE(received, args);
        QVERIFY(!QFile::exists(QDir::current().filePath("pwned")));
    }

    void outputIsReturnedExactly_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("expected");
        QTest::newRow("trailing newline kept")
            << QByteArray("printf 'ASSOCIATED\\n'") << Key::LiFiStatus::k_ASSOCIATED;
        QTest::newRow("standard error not in the result")
            << QByteArray("echo noise >&2; printf out") << QStringLiteral("out");
        QTest::newRow("empty output") << QByteArray("exit 0") << QString();
        QTest::newRow("failing tool still gives its output")
            << QByteArray("printf partial; exit 3") << QStringLiteral("partial");
        // Each byte that is not UTF-8 kept as the lone surrogate U+DC00 + byte, never dropped
        // and never replaced (two names that differ in such bytes stay two names).
        QTest::newRow("invalid UTF-8 kept, not dropped")
            << QByteArray("printf 'a\\377\\376b\\n'")
            << QStringLiteral("a") + QChar(0xdcff) + QChar(0xdcfe) + QStringLiteral("b\n");
        QTest::newRow("UTF-8 decoded")
            << QByteArray("printf 'Caf\\303\\251'") << QStringLiteral("Café");
    }
    void outputIsReturnedExactly()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, expected);
        sandbox.useTool(sandbox.writeScript(QStringLiteral("tool"), "#!/bin/sh\n" + script + "\n"));
        QCOMPARE(beamctl({Key::Beamctl::k_status}), expected);
    }

    void largeOutputIsReadWhole()
    {
        sandbox.useTool(sandbox.writeScript(QStringLiteral("big"),
                                            "#!/bin/sh\nhead -c 3000000 /dev/zero | tr '\\0' x\n"));
        QCOMPARE(beamctl({}).size(), 3000000);
    }

    void launchErrors_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("no file at the tool path") << false << QStringLiteral("error : 4 -> ");
        QTest::newRow("not executable") << true << QStringLiteral("error : %1 -> ").arg(EACCES);
    }
    void launchErrors()
    {
        QFETCH(bool, exists);
        QFETCH(QString, prefix);
        const QString path = QDir(sandbox.path()).filePath(QStringLiteral("beamctl-nope"));
        QFile::remove(path);
        if (exists) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("#!/bin/sh\necho hi\n");
            f.close();
            f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        }
        sandbox.useTool(path);
        const QString result = beamctl({Key::Beamctl::k_status});
        QVERIFY2(result.startsWith(prefix), qPrintable(result));
        QVERIFY(result.size() > prefix.size()); // a description follows
        QVERIFY(!result.contains(QStringLiteral("hi")));
    }

    void toolPathComesFromTheEnvironmentOrTheDefault()
    {
        qunsetenv("BEAMCTL_PATH");
        QCOMPARE(ToolQueue::toolPath(), QStringLiteral("/usr/local/bin/beamctl"));
        sandbox.useTool(echoArgs);
        QCOMPARE(ToolQueue::toolPath(), echoArgs);
    }

    void aHangIsBounded_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QByteArray>("partial");
        QTest::newRow("tool sleeps") << QByteArray("printf 'par'; sleep 30") << QByteArray("par");
        QTest::newRow("grandchild holds the pipe")
            << QByteArray("sleep 30 & printf 'tial'") << QByteArray("tial");
        QTest::newRow("closes its output, then hangs")
            << QByteArray("printf x; exec >&-; sleep 30") << QByteArray("x");
    }
    void aHangIsBounded()
    {
        QFETCH(QByteArray, script);
        QFETCH(QByteArray, partial);
        const QString tool
            = sandbox.writeScript(QStringLiteral("hang"), "#!/bin/sh\n" + script + "\n");
        QElapsedTimer clock;
        clock.start();
        const ToolProcess::Result r = runProcess(tool, 400ms);
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(r.output, partial);
        QVERIFY(TestSupport::waitFor([] { return ToolProcess::liveCount() == 0; }, 5000));
        QCOMPARE(TestSupport::zombieChildren(), 0);
    }

    // The answer is complete at end of file: a tool that closes its output and stays around is
    // answered at once, not when it exits; it is reaped (killed at the limit) without anyone
    // waiting for it.
    void theAnswerComesAtEndOfFile()
    {
        const QString pidFile = QDir(sandbox.path()).filePath("lingering.pid");
        const QString tool = sandbox.writeScript(
            "linger",
            QStringLiteral("#!/bin/sh\necho $$ > '%1'\nprintf done\nexec >&-\nexec sleep 30\n")
                .arg(pidFile)
                .toUtf8());
        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<ToolProcess> run(ToolProcess::start(tool, {}, 1500ms));
        QVERIFY(TestSupport::waitFor([&] { return run->isFinished(); }, 5000));
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(run->result().output, QByteArray("done"));
        QVERIFY(!run->result().timedOut);
        QVERIFY(!processGone(pidFile));
        QVERIFY(TestSupport::waitFor([&] { return processGone(pidFile); }, 5000));
        QVERIFY(clock.elapsed() >= 1400);
        QCOMPARE(TestSupport::zombieChildren(), 0);
    }

    // A tool that exits while a helper of its group still holds the pipe is reaped when it goes,
    // not when its answer ends at the limit; deleting the run takes the helper with it.
    void aToolIsReapedWhileItsHelperHoldsThePipe()
    {
        const QString pidFile = QDir(sandbox.path()).filePath("exited.pid");
        const QString tool = sandbox.writeScript(
            "exits",
            QStringLiteral("#!/bin/sh\necho $$ > '%1'\nsleep 30 &\nprintf x\n")
                .arg(pidFile)
                .toUtf8());
        std::unique_ptr<ToolProcess> run(ToolProcess::start(tool, {}, 20s));
        QVERIFY(TestSupport::waitFor([&] { return processGone(pidFile); }, 3000));
        QVERIFY(!run->isFinished());
        QCOMPARE(TestSupport::zombieChildren(), 0);
        run.reset();
        QVERIFY(TestSupport::waitFor([] { return ToolProcess::liveCount() == 0; }, 5000));
        QCOMPARE(TestSupport::zombieChildren(), 0);
    }

    // One command at a time, in the order given; each answer reaches its own reply, in order;
    // and while the tool works the event loop runs on.
    void theQueueRunsOneCommandAtATimeInOrder()
    {
        const QString log = QDir(sandbox.path()).filePath("runs.log");
        sandbox.useTool(
            sandbox.writeScript("slow",
                                QStringLiteral("#!/bin/sh\necho \"start $1\" >> '%1'\nsleep 0.2\n"
                                               "echo \"end $1\" >> '%1'\nprintf \"$1\"\n")
                                    .arg(log)
                                    .toUtf8()));
        ToolQueue queue(SystemLink::processRunner());
        QStringList answers;
        QObject gone;
        auto *dropped = new QObject;
        for (const QString &arg : QStringList{"a", "b", "c", "d"})
            queue.enqueue({arg}, arg == QLatin1String("c") ? dropped : &gone,
                          [&answers](const QString &output) { answers << output; });
        delete dropped; // its command still runs, in its turn; its reply is not called
        int ticks = 0;
        QTimer beat;
        connect(&beat, &QTimer::timeout, [&ticks] { ++ticks; });
        beat.start(10);
        QCOMPARE(queue.pending(), 4);
        QVERIFY(TestSupport::waitFor([&] { return queue.isIdle(); }, 10000));
        QCOMPARE(answers, (QStringList{"a", "b", "d"}));
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts),
                 (QStringList{"start a", "end a", "start b", "end b", "start c", "end c", "start d",
                              "end d"}));
        QVERIFY2(ticks > 30, qPrintable(QString::number(ticks)));
    }

    // The queue's answers follow the tool from run to run, repeated or not, the same size or not,
    // with or without arguments.
    void answersFollowTheToolFromRunToRun()
    {
        const QString file = QDir(sandbox.path()).filePath("answer");
        sandbox.useTool(sandbox.writeScript(
            "from-file", QStringLiteral("#!/bin/sh\ncat '%1'\n").arg(file).toUtf8()));
        ToolQueue queue(SystemLink::processRunner());
        const QList<QByteArray> outputs{
            "ASSOCIATED\n", "ASSOCIATED\n", "ASSOCIATES\n", "",
            "Caf\xc3\xa9",  "a\xff",        "a\xff",        "ASSOCIATED\n"};
        for (const QByteArray &output : outputs) {
            QFile answer(file);
            QVERIFY(answer.open(QIODevice::WriteOnly | QIODevice::Truncate));
            answer.write(output);
            answer.close();
            const QString expected = ToolQueue::decodeOutput(output);
            QCOMPARE(beamctl({Key::Beamctl::k_status}, &queue), expected);
            QCOMPARE(beamctl({Key::Beamctl::k_list}, &queue), expected);
            QCOMPARE(beamctl({Key::Beamctl::k_status, "x"}, &queue), expected);
        }
    }

    // A command still running when the application object goes is stopped with it, and its
    // answer goes nowhere. Shown in a copy of this process, whose application object can go.
    void aRunningCommandGoesWithTheApplication()
    {
        const QString pidFile = QDir(sandbox.path()).filePath("waiting.pid");
        sandbox.useTool(sandbox.writeScript(
            "waits",
            QStringLiteral("#!/bin/sh\necho $$ > '%1.new'\nmv '%1.new' '%1'\nexec sleep 30\n")
                .arg(pidFile)
                .toUtf8()));
        const pid_t copy = ::fork();
        QVERIFY(copy >= 0);
        if (copy == 0) {
            bool answered = false;
            auto *queue = new ToolQueue(SystemLink::processRunner());
            queue->enqueue({Key::Beamctl::k_status}, nullptr,
                           [&](const QString &) { answered = true; });
            pid_t tool = 0;
            for (int i = 0; i < 500 && tool <= 0; ++i) {
                ::usleep(10000);
                QFile file(pidFile);
                if (file.open(QIODevice::ReadOnly))
                    tool = pid_t(file.readAll().trimmed().toLongLong());
            }
            QCoreApplication::instance()->~QCoreApplication();
            bool gone = false;
            for (int i = 0; i < 300 && !gone; ++i) {
                gone = ::kill(tool, 0) != 0 || ::waitpid(tool, nullptr, WNOHANG) == tool;
                if (!gone)
                    ::usleep(10000);
            }
            ::_exit(tool <= 0 ? 3 : !gone ? 4 : answered ? 5 : 0);
        }
        int status = -1;
        QVERIFY(
            TestSupport::waitFor([&] { return ::waitpid(copy, &status, WNOHANG) == copy; }, 20000));
        // 3: the tool never started; 4: it outlived the application object; 5: it answered.
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    // A runner that answers before it returns (as a test's own may) keeps the order too.
    void anImmediateRunnerKeepsTheOrder()
    {
        QStringList ran, answers;
        ToolQueue queue([&ran](const QStringList &args, ToolQueue::Reply done) {
            ran << args.join(' ');
            done(args.value(0).toUpper());
        });
        queue.enqueue({"x"}, nullptr, [&](const QString &out) {
            answers << out;
            queue.enqueue({"y"}, nullptr, [&](const QString &inner) { answers << inner; });
        });
        queue.enqueue({"z"}, nullptr, [&](const QString &out) { answers << out; });
        // y was queued (inside x's answer) before z was.
        QCOMPARE(ran, (QStringList{"x", "y", "z"}));
        QCOMPARE(answers, (QStringList{"X", "Y", "Z"}));
        QVERIFY(queue.isIdle());
    }

    void theQueueGivesUpAfterTenSeconds()
    {
        sandbox.useTool(sandbox.writeScript(QStringLiteral("hang10"),
                                            "#!/bin/sh\nprintf so-far\nexec sleep 60\n"));
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(beamctl({Key::Beamctl::k_status}), QStringLiteral("so-far"));
        QVERIFY(clock.elapsed() >= 9500 && clock.elapsed() < 15000);
    }

    void noZombieAfterThousandsOfRuns()
    {
        const QString tool = sandbox.writeScript(QStringLiteral("quick"), "#!/bin/sh\nprintf .\n");
        for (int i = 0; i < 2000; ++i)
            QCOMPARE(runProcess(tool, 10s).output, QByteArray("."));
        QVERIFY(TestSupport::waitFor([] { return ToolProcess::liveCount() == 0; }, 5000));
        QCOMPARE(TestSupport::zombieChildren(), 0);
    }
};

QTEST_MAIN(TestRunner)
#include "test_runner.moc"
