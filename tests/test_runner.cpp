// The tool runner: arguments, output, launch errors, the time limit and reaping.
#include "platform/ToolProcess.h"
#include "resources/KeyConstants.h"
#include "support/TestSupport.h"
#include "ui/MenuController.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <unistd.h>

using namespace std::chrono_literals;


class TestRunner : public QObject
{
    Q_OBJECT
    TestSupport::Sandbox sandbox;
    MenuController controller;
    QString echoArgs; // prints each argument followed by a zero byte

private slots:
    void initTestCase()
    {
        echoArgs = sandbox.writeScript(
            QStringLiteral("echo-args"),
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done\n");
    }

    void init() { sandbox.useTool(echoArgs); }

    void argumentsReachTheToolVerbatim_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("name with blanks") << QStringList{"-c", "LiFi Guest"};
        QTest::newRow("quotes and backslash")
            << QStringList{"-c", "say \"hi\"", "pa\\\"ss'word"};
        QTest::newRow("shell syntax") << QStringList{"-c", "$(touch pwned)", "`id`;rm -rf x|y&"};
        QTest::newRow("leading dash") << QStringList{"-c", "-d", "--help"};
        QTest::newRow("empty argument") << QStringList{"-c", ""};
        QTest::newRow("non-ASCII") << QStringList{"-c", "Café Lumière", "密码🔒"};
        QTest::newRow("newline inside") << QStringList{"-c", "two\nlines"};
    }
    void argumentsReachTheToolVerbatim()
    {
        QFETCH(QStringList, args);
        const QString out = controller.beamctl(args);
        QStringList received = out.split(QChar(0));
        QCOMPARE(received.takeLast(), QString()); // after the last terminator
        QCOMPARE(received, args);
        QVERIFY(!QFile::exists(QDir::current().filePath("pwned")));
    }

    void outputIsReturnedExactly_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("expected");
        QTest::newRow("trailing newline kept") << QByteArray("printf 'ASSOCIATED\\n'")
                                               << Key::LiFiStatus::k_ASSOCIATED;
        QTest::newRow("standard error not in the result")
            << QByteArray("echo noise >&2; printf out") << QStringLiteral("out");
        QTest::newRow("empty output") << QByteArray("exit 0") << QString();
        QTest::newRow("failing tool still gives its output")
            << QByteArray("printf partial; exit 3") << QStringLiteral("partial");
        QTest::newRow("invalid UTF-8 replaced, not dropped")
            << QByteArray("printf 'a\\377\\376b\\n'") << QStringLiteral("a\uFFFD\uFFFDb\n");
        QTest::newRow("UTF-8 decoded") << QByteArray("printf 'Caf\\303\\251'")
                                       << QStringLiteral("Café");
    }
    void outputIsReturnedExactly()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, expected);
        sandbox.useTool(sandbox.writeScript(QStringLiteral("tool"), "#!/bin/sh\n" + script + "\n"));
        QCOMPARE(controller.beamctl({Key::Beamctl::k_status}), expected);
    }

    void largeOutputIsReadWhole()
    {
        sandbox.useTool(sandbox.writeScript(
            QStringLiteral("big"), "#!/bin/sh\nhead -c 3000000 /dev/zero | tr '\\0' x\n"));
        QCOMPARE(controller.beamctl({}).size(), 3000000);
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
        const QString result = controller.beamctl({Key::Beamctl::k_status});
        QVERIFY2(result.startsWith(prefix), qPrintable(result));
        QVERIFY(result.size() > prefix.size()); // a description follows
        QVERIFY(!result.contains(QStringLiteral("hi")));
    }

    void toolPathComesFromTheEnvironmentOrTheDefault()
    {
        qunsetenv("BEAMCTL_PATH");
        QCOMPARE(MenuController::toolPath(), QStringLiteral("/usr/local/bin/beamctl"));
        sandbox.useTool(echoArgs);
        QCOMPARE(MenuController::toolPath(), echoArgs);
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
        const QString tool = sandbox.writeScript(QStringLiteral("hang"), "#!/bin/sh\n" + script + "\n");
        QElapsedTimer clock;
        clock.start();
        const ToolProcess::Result r = ToolProcess::run(tool, {}, 400ms);
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(r.output, partial);
        QCOMPARE(TestSupport::zombieChildren(), 0);
    }

    void theControllerGivesUpAfterTenSeconds()
    {
        sandbox.useTool(sandbox.writeScript(QStringLiteral("hang10"), "#!/bin/sh\nprintf so-far\nexec sleep 60\n"));
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(controller.beamctl({Key::Beamctl::k_status}), QStringLiteral("so-far"));
        QVERIFY(clock.elapsed() >= 9500 && clock.elapsed() < 15000);
    }

    void noZombieAfterThousandsOfRuns()
    {
        const QString tool = sandbox.writeScript(QStringLiteral("quick"), "#!/bin/sh\nprintf .\n");
        for (int i = 0; i < 2000; ++i)
            QCOMPARE(ToolProcess::run(tool, {}, 10s).output, QByteArray("."));
        QCOMPARE(TestSupport::zombieChildren(), 0);
    }
};

QTEST_MAIN(TestRunner)
#include "test_runner.moc"
