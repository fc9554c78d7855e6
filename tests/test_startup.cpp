// The real program against the simulated adapter: what it does at start and on its tick.
#include "core/beamctl/Protocol.h"
#include "support/TestSupport.h"
#include "system/StoredKeys.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QtTest>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

class TestStartup : public QObject
{
    Q_OBJECT
    TestSupport::Sandbox sandbox;

    // Points every path the program touches at the sandbox: offscreen so no display is needed,
    // config and runtime folders inside the sandbox so settings and the single-instance check stay
    // there, and the tool path at the simulator, which keeps its state and logs each command into
    // sandbox files.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_CONFIG_HOME", sandbox.path());
        env.insert("XDG_RUNTIME_DIR", sandbox.path());
        env.insert("BEAMCTL_PATH", TestSupport::simulatorPath());
        env.insert("BEAMCTL_SIM_STATE", sandbox.statePath());
        env.insert("BEAMCTL_SIM_LOG", sandbox.logPath());
        return env;
    }

private slots:
    // Expected log for a 7.5 s run: disconnect and list at about 0 ms, then a status and list pair
    // near 2000, 4000 and 6000 ms, so eight lines when nothing is slow.
    void dropsTheLinkThenPollsEveryTwoSeconds()
    {
        {
            // The inner scope destroys this QSettings, so the value is on disk before the program
            // starts and reads it.
            QSettings previous(sandbox.settingsFile(), QSettings::IniFormat);
            previous.setValue(Key::Value::k_selectedLiFi, "Left over from last time");
        }
        sandbox.clearToolLog();
        QProcessEnvironment env = environment();
        env.insert("BEAMCTL_SIM_NO_ADAPTER", "1"); // nothing to join at start

        QProcess app;
        app.setProcessEnvironment(env);
        // Forwarded so the program's stderr shows in the test output and helps explain a failure.
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(TestSupport::appPath(), {});
        QVERIFY(app.waitForStarted());

        // Note when each command shows up in the simulator's log.
        QList<QStringList> commands;
        QList<qint64> seenAt;
        QElapsedTimer clock;
        clock.start();
        // Polls the simulator's log every 25 ms for 7.5 s and stops early if the program exits, so
        // a crash shows at the state check below rather than as a short log.
        while (clock.elapsed() < 7500 && app.state() == QProcess::Running) {
            const QList<QStringList> now = sandbox.toolCommands();
            // Only lines past those already recorded are added, so each command's time is when the
            // poll first saw it: at most one wait plus a read later than when it ran.
            for (qsizetype i = commands.size(); i < now.size(); ++i) {
                commands << now.at(i);
                seenAt << clock.elapsed();
            }
            QTest::qWait(25);
        }
        // The program must still be alive after the whole window; quitting on its own is a
        // failure.
        QCOMPARE(app.state(), QProcess::Running);
        app.terminate();
        QVERIFY(app.waitForFinished(5000));

        // Six is the launch pair plus two ticks; this leaves room for a slow start that loses the
        // third tick.
        QVERIFY2(commands.size() >= 6, qPrintable(QString::number(commands.size())));
        QCOMPARE(commands.at(0), QStringList{Key::Beamctl::k_disconnect});
        QCOMPARE(commands.at(1), QStringList{Key::Beamctl::k_list}); // the launch scan
        // Then the tick: status first, then the list, every two seconds; none at once.
        const qint64 started = seenAt.at(0);
        // The bound i + 1 skips a final status whose list came after the window closed.
        for (qsizetype i = 2; i + 1 < commands.size(); i += 2) {
            QCOMPARE(commands.at(i), QStringList{Key::Beamctl::k_status});
            QCOMPARE(commands.at(i + 1), QStringList{Key::Beamctl::k_list});
        }
        // The first tick must not fire at once: 1700 ms allows 300 ms of polling lag and timer
        // slack on a 2000 ms interval.
        QVERIFY2(seenAt.at(2) - started >= 1700,
                 qPrintable(QString::number(seenAt.at(2) - started)));
        // Compares each status with the one before it. A steady 2000 ms passes; a doubled tick
        // (gap near 0) or a skipped one (near 4000) fails.
        for (qsizetype i = 4; i < commands.size(); i += 2) {
            const qint64 gap = seenAt.at(i) - seenAt.at(i - 2);
            QVERIFY2(gap > 1500 && gap < 2600, qPrintable(QString::number(gap)));
        }

        // Opened only after the program has finished, so the file is read as it last wrote it.
        QSettings stored(sandbox.settingsFile(), QSettings::IniFormat);
        QVERIFY(stored.contains(Key::Value::k_selectedLiFi));
        // The left-over choice must be emptied but the key kept, not removed.
        QCOMPARE(stored.value(Key::Value::k_selectedLiFi).toString(), QString());
    }

    // Whatever the second start's environment says about its runtime folder.
    void aSecondInstanceLeavesAtOnce_data()
    {
        QTest::addColumn<QString>("runtime"); // the second start's XDG_RUNTIME_DIR
        QTest::newRow("the same runtime folder") << QString();
        QTest::newRow("a runtime folder owned by another user") << QStringLiteral("foreign");
        QTest::newRow("a runtime folder that is not there") << QStringLiteral("missing");
        QTest::newRow("a runtime folder anyone may write into") << QStringLiteral("shared");
    }
    void aSecondInstanceLeavesAtOnce()
    {
        QFETCH(QString, runtime);
        // An empty row name reuses the first instance's own folder; the other rows use a subfolder
        // of the sandbox, which is prepared below or, for "missing", never created.
        const QString folder
            = runtime.isEmpty() ? sandbox.path() : QDir(sandbox.path()).filePath(runtime);
        if (runtime == QLatin1String("foreign")) {
            // chown to another user's id needs root, so without it the row is skipped, not failed.
            if (::geteuid() != 0)
                QSKIP("giving a folder to another user takes root");
            QVERIFY(QDir().mkpath(folder));
            // Hands the folder to a user id other than root's own.
            QVERIFY(::chown(QFile::encodeName(folder).constData(), 65534, 65534) == 0);
        } else if (runtime == QLatin1String("shared")) {
            QVERIFY(QDir().mkpath(folder));
            // 01777 lets every user write into the folder and sets the sticky bit.
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 01777) == 0);
        }
        sandbox.clearToolLog();
        QProcess first;
        first.setProcessEnvironment(environment());
        first.start(TestSupport::appPath(), {});
        QVERIFY(first.waitForStarted());
        // Waits until the first instance has run a tool command, so it is fully started before the
        // second one begins.
        QTRY_VERIFY_WITH_TIMEOUT(!sandbox.toolCommands().isEmpty(), 10000);

        QProcess second;
        QProcessEnvironment env = environment();
        // The second start logs to its own file, so the first instance's ongoing ticks cannot hide
        // whether the second ran any tool command.
        const QString secondLog = QDir(sandbox.path()).filePath("second.log");
        env.insert("BEAMCTL_SIM_LOG", secondLog);
        env.insert("XDG_RUNTIME_DIR", folder);
        second.setProcessEnvironment(env);
        second.start(TestSupport::appPath(), {});
        // The second instance has to exit without being asked, within 10 s, whatever its runtime
        // folder is.
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // The second process's stderr is not forwarded, so its text can be read here.
        QVERIFY(second.readAllStandardError().contains("already running"));
        QVERIFY(!QFile::exists(secondLog)); // it ran no tool command

        first.terminate();
        QVERIFY(first.waitForFinished(5000));
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
