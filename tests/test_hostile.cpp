// The real program in a hostile place: a tool that floods or writes terminal commands, a
// preferences file that is no file, a network name or a kept password holding a NUL character.
#include "core/beamctl/Protocol.h"
#include "support/TestSupport.h"
#include "system/StoredKeys.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <sys/stat.h>

class TestHostile : public QObject
{
    Q_OBJECT
    TestSupport::Sandbox sandbox;

    QProcessEnvironment environment(const QString &tool) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_CONFIG_HOME", sandbox.path());
        env.insert("XDG_RUNTIME_DIR", sandbox.path());
        env.insert("BEAMCTL_PATH", tool);
        return env;
    }

    // Runs the program for a while with the tool and gives what it wrote (standard output, then
    // standard error), stopping it afterwards.
    QPair<QByteArray, QByteArray> runFor(const QString &tool, int ms,
                                         const std::function<bool()> &until = {})
    {
        QProcess app;
        app.setProcessEnvironment(environment(tool));
        app.start(TestSupport::appPath(), {});
        if (!app.waitForStarted())
            return {};
        QByteArray out;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms && app.state() == QProcess::Running && !(until && until())) {
            app.waitForReadyRead(50);
            out += app.readAllStandardOutput();
        }
        app.terminate();
        app.waitForFinished(5000);
        out += app.readAllStandardOutput();
        return {out, app.readAllStandardError()};
    }

private slots:
    void init()
    {
        sandbox.clearToolLog();
        QFile::remove(sandbox.settingsFile());
    }

    // A status reply is written as it is, but a long one is cut and control characters other
    // than its own line end are shown escaped.
    void statusRepliesReachStandardOutputTamed_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("printed"); // the first line printed for it
        QTest::addColumn<int>("atMost"); // bytes of standard output over the run
        QTest::newRow("a state word, as it is")
            << QByteArray("ASSOCIATED\n") << QByteArray("ASSOCIATED") << 4096;
        QTest::newRow("terminal commands escaped")
            << QByteArray("\x1b]0;owned\x07\x1b[2J\xc2\x9b"
                          "DIS\rASSOCIATED\n")
            << QByteArray("\\x1b]0;owned\\x07\\x1b[2J\\x9bDIS\\x0dASSOCIATED") << 4096;
        QTest::newRow("eight megabytes cut")
            << QByteArray(8 * 1000 * 1000, 'A')
            << QByteArray(4096, 'A') + "... [7995904 more characters not shown]" << 64 * 1024;
    }
    void statusRepliesReachStandardOutputTamed()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, printed);
        QFETCH(int, atMost);
        const QString tool = TestSupport::scriptedTool(sandbox);
        TestSupport::setReply(sandbox, Key::Beamctl::k_status, reply);
        TestSupport::setReply(sandbox, Key::Beamctl::k_list, "[]");
        const auto [out, err] = runFor(tool, 15000, [this] {
            return sandbox.toolCommands().count(QStringList{Key::Beamctl::k_status}) >= 3;
        });
        QVERIFY2(out.startsWith(printed + '\n'), out.left(300).constData());
        QVERIFY2(out.size() <= atMost, qPrintable(QString::number(out.size())));
        QVERIFY(!out.contains('\x1b'));
    }

    // A preferences file that is a FIFO would block any open() of it: the program neither reads
    // nor writes it, says so once, keeps the choice in memory, and runs as usual.
    void aPreferencesFileThatIsNoFileIsLeftAlone()
    {
        QDir().mkpath(QFileInfo(sandbox.settingsFile()).path());
        QVERIFY(::mkfifo(QFile::encodeName(sandbox.settingsFile()).constData(), 0600) == 0);
        qputenv("BEAMCTL_SIM_NO_ADAPTER", "0");
        const auto [out, err] = runFor(TestSupport::simulatorPath(), 15000, [this] {
            return sandbox.toolCommands().count(QStringList{Key::Beamctl::k_status}) >= 2;
        });
        qunsetenv("BEAMCTL_SIM_NO_ADAPTER");
        // Started, joined the first open network, and polled.
        const QList<QStringList> ran = sandbox.toolCommands();
        QVERIFY2(ran.size() >= 5, qPrintable(QDebug::toString(ran)));
        QCOMPARE(ran.mid(0, 3), (QList<QStringList>{{"-d"}, {"-l"}, {"-c", "LiFi Guest"}}));
        QCOMPARE(ran.count(QStringList{Key::Beamctl::k_status}), 2);
        QCOMPARE(err.count("is not a regular file"), 1);
        struct stat info
        {
        };
        QVERIFY(::stat(QFile::encodeName(sandbox.settingsFile()).constData(), &info) == 0);
        QVERIFY(S_ISFIFO(info.st_mode));
        QFile::remove(sandbox.settingsFile());
    }

    // A zero character would cut a network's name or a kept password short on its way to the
    // tool: that network is never joined, and standard error says why. The kept one is stored by
    // another program, since this one never stores it.
    void aNulCharacterNeverReachesTheTool_data()
    {
        QTest::addColumn<QByteArray>("first"); // the first network of the list
        QTest::addColumn<QByteArray>("password"); // kept for the network named "Nul"
        QTest::newRow("in a network's name")
            << QByteArray(R"({"SSID":"Open\u0000X","RSSI":"50","Encrypt":"NONE"})") << QByteArray();
        QTest::newRow("in a kept password")
            << QByteArray(R"({"SSID":"Nul","RSSI":"50","Encrypt":"WPA2"})")
            << QByteArray("nul\0after1", 10);
    }
    void aNulCharacterNeverReachesTheTool()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, password);
        const QStringList item{"server", Key::Chain::k_service, "user", "Nul", "type", "plaintext"};
        if (!password.isEmpty()) {
            QCOMPARE(
                TestSupport::secretTool(QStringList{"store", "--label=hostile"} + item, password),
                0);
            QCOMPARE(TestSupport::secretTool(QStringList{"lookup"} + item), 0); // it is there
        }
        const QString tool = TestSupport::scriptedTool(sandbox);
        TestSupport::setReply(sandbox, Key::Beamctl::k_status, "DISASSOCIATED\n");
        TestSupport::setReply(sandbox, Key::Beamctl::k_list,
                              "[" + first + R"(,{"SSID":"After","RSSI":"40","Encrypt":"NONE"}])");
        const auto [out, err] = runFor(tool, 15000, [this] {
            return sandbox.toolCommands().contains(QStringList{Key::Beamctl::k_status});
        });
        if (!password.isEmpty())
            TestSupport::secretTool(QStringList{"clear"} + item);
        // The next usable network is joined instead; nothing cut short was sent.
        QCOMPARE(sandbox.toolCommands().mid(0, 3),
                 (QList<QStringList>{{"-d"}, {"-l"}, {"-c", "After"}}));
        QVERIFY2(err.contains("NUL character"), err.constData());
        QVERIFY(!out.contains("after1") && !err.contains("after1"));
    }
};

QTEST_GUILESS_MAIN(TestHostile)
#include "test_hostile.moc"
