// Faults around the program: a tool that hangs, dies, floods, lingers, cannot run or goes away, a
// password store that is missing or locked, preferences that cannot be written. Each case shows
// what the menu then shows, and that no kept password is lost.
#include "app/MainInterface.h"
#include "core/ToolQueue.h"
#include "core/beamctl/Protocol.h"
#include "support/TestSupport.h"
#include "system/Preferences.h"
#include "system/StoredKeys.h"
#include "system/ToolProcess.h"
#include "ui/MenuController.h"
#include "ui/NetworkRows.h"
#include "ui/Texts.h"
#include "ui/view/ConnectButton.h"
#include "ui/view/ImageView.h"
#include "ui/view/LiFiView.h"
#include "ui/view/ListMenuItem.h"
#include "ui/view/NameLabel.h"
#include "ui/view/StatusView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QProcess>
#include <QSettings>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

namespace {

const char *const probeFlag = "--faults-probe";
const QString guest = QStringLiteral("Faults Guest");
const QString other = QStringLiteral("Faults Other");

// A protected network whose password is kept, named for this run: the keyring is shared.
QString guardedName()
{
    return QStringLiteral("Faults-%1").arg(getpid());
}
const QString keptPassword = QStringLiteral("faults \"kept\" 42");
// What a locked keyring held for it from an earlier run.
const QString olderPassword = QStringLiteral("older \"one\" 9");

QByteArray scenario(const QString &guarded)
{
    QJsonArray networks;
    if (!guarded.isEmpty())
        networks.append(QJsonObject{
            {"SSID", guarded}, {"RSSI", "80"}, {"Encrypt", "WPA2"}, {"password", keptPassword}});
    networks.append(QJsonObject{{"SSID", guest}, {"RSSI", "40"}, {"Encrypt", "NONE"}});
    networks.append(QJsonObject{{"SSID", other}, {"RSSI", "30"}, {"Encrypt", "NONE"}});
    return QJsonDocument(networks).toJson(QJsonDocument::Compact);
}

// What the menu shows, once the queued header update has run.
QString header(MenuController *c)
{
    QCoreApplication::sendPostedEvents();
    return c->statusView->text();
}

// The rows of the menu, top to bottom: what lies between the placeholder and the end of the list.
QList<LiFiView *> rowViews(MenuController *c)
{
    const QList<QAction *> actions = c->liFiMenu->actions();
    const qsizetype from = actions.indexOf(c->liFiListMenuItem.data());
    const qsizetype to = actions.indexOf(c->listEndMenuItem.data());
    QList<LiFiView *> views;
    for (QAction *action : actions.mid(from + 1, to - from - 1)) {
        auto *item = qobject_cast<ListMenuItem *>(action);
        views << (item ? qobject_cast<LiFiView *>(item->view()) : nullptr);
    }
    return views;
}

QStringList rows(MenuController *c)
{
    QStringList names;
    for (const LiFiView *row : rowViews(c))
        names << (row ? row->nameTextField->text() : QStringLiteral("(not a row)"));
    return names;
}

// The row that shows the check mark once the menu opens (a closed menu's rows take the last list
// as it opens).
QString checkedRow(MenuController *c)
{
    c->rows()->bringUpToDate();
    for (const LiFiView *row : rowViews(c)) {
        if (row && !row->checkImageView->isHidden())
            return row->nameTextField->text();
    }
    return QString();
}

bool errorShown(MenuController *c)
{
    return c->errorWindow && c->errorWindow->isWindowLoaded()
        && c->errorWindow->window()->isVisible();
}

bool passwordAsked(MenuController *c)
{
    return c->passWordWindow->isWindowLoaded() && c->passWordWindow->window()->isVisible();
}

// One tick, run to its end.
bool tick(MenuController *c)
{
    c->refreshListLiFi(c->timer);
    return TestSupport::settle(c);
}

qsizetype openFiles()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size();
}

// True once the process has exited (a zombie that nobody here can reap counts as gone).
bool gone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
}

// Keeps a login keyring that the probe's session cannot unlock, then opens it again with its
// password and prints what it still holds for the network.
const char *const lockedKeyringScript = R"sh(set -e
mkdir -m 700 "$XDG_RUNTIME_DIR/first" "$XDG_RUNTIME_DIR/second" "$XDG_RUNTIME_DIR/third"
XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR/first" dbus-run-session -- sh -c '
  printf %s first-login | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  printf %s "$3" | secret-tool store --label=earlier server "$1" user "$2"' sh "$1" "$2" "$3"
service=$1 name=$2
shift 3
XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR/second" dbus-run-session -- "$@"
XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR/third" dbus-run-session -- sh -c '
  printf %s first-login | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  printf "kept=%s\n" "$(secret-tool lookup server "$1" user "$2")"' sh "$service" "$name"
)sh";

// Makes the folder read-only for the command, root included (a read-only mount of its own).
const char *const readOnlyScript = R"sh(dir=$1
shift
chmod a-w "$dir" "$dir/lifi-menu"
[ "$(id -u)" -ne 0 ] && exec "$@"
unshare -m true 2>/dev/null || exit 77
unshare -m sh -c 'mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" || exit 77
exec "$@"' "$dir" "$@"
)sh";

// The child side: starts the program's interface against the simulator, ticks, then picks the
// protected network (or, without one, the other open network), and prints what the menu showed.
int runProbe(const QString &guarded)
{
    TestSupport::Sandbox sandbox;
    const QByteArray prefs = qgetenv("LIFI_FAULTS_PREFS");
    if (!prefs.isEmpty()) {
        qputenv("XDG_CONFIG_HOME", prefs);
        Preferences::reload();
    }
    sandbox.useScenario(scenario(guarded));
    const auto print = [](const char *key, const QString &value) {
        std::printf("%s=%s\n", key, qPrintable(value));
        std::fflush(stdout);
    };
    // The last connect command, "|"-joined.
    const auto lastConnect = [&sandbox] {
        const QList<QStringList> commands = sandbox.toolCommands();
        for (qsizetype i = commands.size() - 1; i >= 0; --i) {
            if (commands.at(i).value(0) == Key::Beamctl::k_connect)
                return commands.at(i).join(QLatin1Char('|'));
        }
        return QString();
    };
    MainInterface ui;
    MenuController *c = ui.controller();
    if (!TestSupport::settle(c, 120000))
        return 4;
    c->timer->stop();
    print("launch", lastConnect());
    if (!tick(c))
        return 4;
    print("header", header(c));
    print("rows", rows(c).join(QLatin1Char('|')));
    print("checked", checkedRow(c));

    const QString pick = guarded.isEmpty() ? other : guarded;
    for (LiFiView *row : rowViews(c)) {
        if (row && row->nameTextField->text() == pick) {
            row->connectButton->click();
            break;
        }
    }
    if (!TestSupport::settle(c, 120000))
        return 4;
    print("asked", passwordAsked(c) ? "yes" : "no");
    if (passwordAsked(c)) {
        // The user types the password and asks to keep it.
        c->passwordDidUpdate(keptPassword, guarded, true);
        c->closePassword();
        if (!TestSupport::settle(c, 120000))
            return 4;
    }
    print("joined", lastConnect());
    if (!tick(c))
        return 4;
    print("header", header(c));
    print("checked", checkedRow(c));
    return 0;
}

QMap<QString, QStringList> parseProbe(const QByteArray &out)
{
    QMap<QString, QStringList> values;
    for (const QByteArray &line : out.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            values[QString::fromUtf8(line.left(eq))] << QString::fromUtf8(line.mid(eq + 1));
    }
    return values;
}

} // namespace

class TestFaults : public QObject
{
    Q_OBJECT
    TestSupport::Sandbox sandbox;
    std::unique_ptr<MainInterface> ui;
    MenuController *c = nullptr;
    const QString guarded = guardedName();

    // A tool that misbehaves on one command and is the simulator otherwise.
    QString faultyTool(const QString &command, const QByteArray &fault)
    {
        return sandbox.writeScript(QStringLiteral("faulty-beamctl"),
                                   "#!/bin/sh\nif [ \"$1\" = " + command.toUtf8() + " ]; then\n"
                                       + fault + "\nexit 0\nfi\nexec '"
                                       + TestSupport::simulatorPath().toUtf8() + "' \"$@\"\n");
    }

    QString storedPassword() { return TestSupport::keptPassword(c, guarded); }

    // A child run of this suite in the given environment; gives what it printed, by key.
    QMap<QString, QStringList> probe(QProcess &child, const QString &program,
                                     const QStringList &arguments, QProcessEnvironment env)
    {
        env.remove("DISPLAY"); // an unlock prompt must fail, not wait for someone
        env.remove("WAYLAND_DISPLAY");
        child.setProgram(program);
        child.setArguments(arguments);
        child.setProcessEnvironment(env);
        child.start();
        if (!child.waitForFinished(120000))
            return {};
        const QByteArray out = child.readAllStandardOutput();
        const QByteArray err = child.readAllStandardError();
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            qWarning("probe failed: %s\n%s", out.constData(), err.constData());
        return parseProbe(out);
    }

    // Fresh folders for a child's session and keyring.
    static QProcessEnvironment sessionEnvironment(const QTemporaryDir &home)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *dir : {"XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
            const QString path = home.filePath(dir);
            QDir().mkdir(path);
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            env.insert(dir, path);
        }
        return env;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"),
                 "run inside a private D-Bus session with an unlocked keyring (./dev test)");
        sandbox.useScenario(scenario(guarded));
        MenuController helper;
        TestSupport::keepPassword(&helper, guarded, keptPassword);
        QCOMPARE(TestSupport::keptPassword(&helper, guarded), keptPassword);
    }
    void cleanupTestCase()
    {
        MenuController helper;
        TestSupport::forgetPassword(&helper, guarded);
    }

    void init()
    {
        sandbox.useTool(TestSupport::simulatorPath());
        QFile::remove(sandbox.statePath());
        TestSupport::captureOutput(1, [this] {
            ui = std::make_unique<MainInterface>();
            c = ui->controller();
            QVERIFY(TestSupport::settle(c));
            c->timer->stop();
            QVERIFY(tick(c));
        });
        // The launch joined the protected network with its kept password.
        QCOMPARE(sandbox.toolCommands().value(2), (QStringList{"-c", guarded, keptPassword}));
        QCOMPARE(header(c), Key::LiFiStates::k_On);
        QCOMPARE(rows(c), (QStringList{guarded, guest, other}));
    }
    void cleanup()
    {
        if (ui)
            TestSupport::settle(ui->controller());
        ui.reset();
        c = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void toolFaults_data()
    {
        QTest::addColumn<QString>("command"); // "" for every command
        QTest::addColumn<QByteArray>("fault"); // shell; "-x": not executable, "rm": removed
        QTest::addColumn<QString>("shownHeader");
        QTest::addColumn<QStringList>("shownRows");
        QTest::addColumn<bool>("errorDialog");

        const QString on = Key::LiFiStates::k_On, off = Key::LiFiStates::k_Off;
        const QStringList all{guarded, guest, other};
        const QByteArray flood = "yes '{\"SSID\":\"Flood\",\"RSSI\":\"1\"},' | head -c 50000000";

        QTest::newRow("status hangs")
            << "-s" << QByteArray("printf ASSOC; exec sleep 60") << off << all << false;
        QTest::newRow("status dies mid-output")
            << "-s" << QByteArray("printf DISASSOC; kill -9 $$") << off << all << false;
        QTest::newRow("list dies mid-output")
            << "-l" << QByteArray("printf '[{\"SSID\":\"Half\",\"RSS'; kill -9 $$") << on
            << QStringList() << false;
        QTest::newRow("status writes 50 MB") << "-s" << flood << off << all << false;
        QTest::newRow("list writes 50 MB")
            << "-l" << QByteArray("printf '['; ") + flood << on << QStringList() << false;
        QTest::newRow("status in invalid UTF-8")
            << "-s" << QByteArray("printf 'ASSOCIATED\\377\\n'") << off << all << false;
        QTest::newRow("list in invalid UTF-8")
            << "-l" << QByteArray(R"(printf '[{"SSID":"Caf\351 \300\257","RSSI":"50"}]')")
            << on
            // The bytes kept as they came (each drawn as U+FFFD): two such names never fold.
            << QStringList{QStringLiteral("Caf") + QChar(0xdce9) + QLatin1Char(' ') + QChar(0xdcc0)
                           + QChar(0xdcaf)}
            << false;
        QTest::newRow("tool not executable")
            << "" << QByteArray("-x") << off << QStringList() << false;
        QTest::newRow("tool removed while running")
            << "" << QByteArray("rm") << off << QStringList() << true;
    }
    void toolFaults()
    {
        QFETCH(QString, command);
        QFETCH(QByteArray, fault);
        QFETCH(QString, shownHeader);
        QFETCH(QStringList, shownRows);
        QFETCH(bool, errorDialog);

        // On the brink: one more "not connected" would forget the kept password.
        Preferences::setSelectedLiFi(guarded);
        c->session()->resumeAttempt(TestSupport::attemptUnderWay(guarded, true, true, 10));

        QString tool = faultyTool(command, fault);
        if (fault == "-x" || fault == "rm") {
            tool = QDir(sandbox.path()).filePath(QStringLiteral("beamctl-copy"));
            QFile::remove(tool);
            QVERIFY(QFile::copy(TestSupport::simulatorPath(), tool));
            if (fault == "rm")
                QVERIFY(QFile::remove(tool));
            else
                QVERIFY(QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner));
        }
        sandbox.useTool(tool);

        QElapsedTimer clock;
        qint64 returnedAfter = -1;
        const QByteArray printed = TestSupport::captureOutput(1, [&] {
            clock.start();
            c->refreshListLiFi(c->timer);
            returnedAfter = clock.elapsed();
            QVERIFY(TestSupport::settle(c));
        });
        // The tick only starts the work; a tool that hangs is stopped at the limit.
        QVERIFY2(returnedAfter < 1000, qPrintable(QString::number(returnedAfter)));
        QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(header(c), shownHeader);
        QCOMPARE(rows(c), shownRows);
        QCOMPARE(errorShown(c), errorDialog);
        QCOMPARE(c->timer.isNull(), errorDialog);
        QVERIFY2(printed.size() < 1024 * 1024, qPrintable(QString::number(printed.size())));
        QCOMPARE(storedPassword(), keptPassword);
        QCOMPARE(Preferences::selectedLiFi(), guarded);
        QTRY_COMPARE(ToolProcess::liveCount(), 0);
        QCOMPARE(TestSupport::zombieChildren(), 0);

        if (errorDialog)
            return; // polling has stopped for good; closing the notice ends the program
        // The program keeps ticking, and shows the adapter again once the tool answers.
        sandbox.useTool(TestSupport::simulatorPath());
        TestSupport::captureOutput(1, [this] {
            c->timer->start(20);
            QTRY_COMPARE(rows(c), (QStringList{guarded, guest, other}));
            QTRY_COMPARE(header(c), Key::LiFiStates::k_On);
            c->timer->stop();
            QVERIFY(TestSupport::settle(c));
        });
        QCOMPARE(storedPassword(), keptPassword);
    }

    // A tool whose output is done is answered at once, whatever it does next; one whose helper
    // keeps the output open is stopped at the limit, helper included. The program runs on
    // meanwhile, and nothing is left behind.
    void lingeringTools_data()
    {
        QTest::addColumn<QByteArray>("fault"); // for -s; writes the pid left running to "lingering"
        QTest::addColumn<int>("answeredAfter"); // ms, at least
        QTest::addColumn<int>("answeredWithin");
        QTest::addColumn<bool>("runningAtTheAnswer"); // else stopped with the answer
        const QByteArray pidFile = "'" + sandbox.path().toUtf8() + "/lingering'";
        QTest::newRow("closes its output and lingers")
            << "echo $$ > " + pidFile + "; printf 'AUTHENTICATED\\n'; exec >&-; exec sleep 30" << 0
            << 1000 << true;
        QTest::newRow("a helper holds the output")
            << "sleep 30 & echo $! > " + pidFile + "; printf 'AUTHENTICATED\\n'"
            << int(ToolQueue::k_timeLimit.count()) - 500
            << int(ToolQueue::k_timeLimit.count()) + 2500 << false;
    }
    void lingeringTools()
    {
        QFETCH(QByteArray, fault);
        QFETCH(int, answeredAfter);
        QFETCH(int, answeredWithin);
        QFETCH(bool, runningAtTheAnswer);
        const QString pidFile = QDir(sandbox.path()).filePath(QStringLiteral("lingering"));
        QFile::remove(pidFile);
        sandbox.useTool(faultyTool(Key::Beamctl::k_status, fault));

        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
        ticker.start(50);
        QElapsedTimer clock;
        clock.start();
        qint64 answeredAt = -1;
        bool running = false;
        qint64 lingering = 0;
        const QByteArray printed = TestSupport::captureOutput(1, [&] {
            c->getStatus([&] {
                answeredAt = clock.elapsed();
                QFile pid(pidFile);
                if (pid.open(QIODevice::ReadOnly))
                    lingering = pid.readAll().trimmed().toLongLong();
                running = lingering > 0 && !gone(lingering);
            });
            QVERIFY(TestSupport::waitFor([&] { return answeredAt >= 0; }));
        });
        QVERIFY2(answeredAt >= answeredAfter && answeredAt < answeredWithin,
                 qPrintable(QString::number(answeredAt)));
        QVERIFY2(ticks >= answeredAt / 50 / 2, qPrintable(QString::number(ticks)));
        // What it wrote before is its answer.
        QCOMPARE(printed, QByteArray("AUTHENTICATED\n\n"));
        QCOMPARE(header(c), Key::LiFiStates::k_Other);
        QVERIFY(lingering > 0);
        if (runningAtTheAnswer)
            QVERIFY(running);
        else
            QTRY_VERIFY_WITH_TIMEOUT(gone(lingering), 1000);

        // The next command does not wait for it either.
        bool listed = false;
        QElapsedTimer next;
        next.start();
        c->getList([&listed] { listed = true; });
        QVERIFY(TestSupport::waitFor([&listed] { return listed; }));
        QVERIFY2(next.elapsed() < 1000, qPrintable(QString::number(next.elapsed())));
        QCOMPARE(rows(c), (QStringList{guarded, guest, other}));
        QCOMPARE(gone(lingering), !runningAtTheAnswer);

        // Whatever still runs of it is stopped by the limit, counted from its start.
        QTRY_VERIFY_WITH_TIMEOUT(gone(lingering), 15000);
        QVERIFY2(clock.elapsed() >= ToolQueue::k_timeLimit.count() - 500,
                 qPrintable(QString::number(clock.elapsed())));
        QTRY_COMPARE(ToolProcess::liveCount(), 0);
        QCOMPARE(TestSupport::zombieChildren(), 0);
        QCOMPARE(storedPassword(), keptPassword);
    }

    void keyringFaults_data()
    {
        QTest::addColumn<bool>("locked"); // else no Secret Service at all
        QTest::newRow("no Secret Service") << false;
        QTest::newRow("locked keyring") << true;
    }
    void keyringFaults()
    {
        QFETCH(bool, locked);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment env = sessionEnvironment(home);
        const QString name = QStringLiteral("Faults-probe");
        const QStringList self{QCoreApplication::applicationFilePath(), probeFlag, name};
        QProcess child;
        QMap<QString, QStringList> seen;
        if (locked) {
            seen = probe(child, QStringLiteral("sh"),
                         QStringList{"-c", lockedKeyringScript, "sh", Key::Chain::k_service, name,
                                     olderPassword}
                             + self,
                         env);
        } else {
            env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.filePath("no-bus"));
            seen = probe(child, self.first(), self.mid(1), env);
        }
        QCOMPARE(child.exitCode(), 0);
        // The launch cannot read the kept password: it joins the open network instead.
        QCOMPARE(seen.value("launch"), QStringList{"-c|" + guest});
        QCOMPARE(seen.value("header"), (QStringList{Key::LiFiStates::k_On, Key::LiFiStates::k_On}));
        QCOMPARE(seen.value("rows"), (QStringList{QStringList{name, guest, other}.join('|')}));
        // Picking the protected network asks for its password, and joins with what is typed
        // although it cannot be kept.
        QCOMPARE(seen.value("asked"), QStringList{"yes"});
        QCOMPARE(seen.value("joined"), QStringList{"-c|" + name + "|" + keptPassword});
        QCOMPARE(seen.value("checked"), (QStringList{guest, name}));
        if (locked)
            QCOMPARE(seen.value("kept"), QStringList{olderPassword}); // untouched in the keyring
    }

    void readOnlyPreferences()
    {
        QTemporaryDir prefs;
        QVERIFY(prefs.isValid());
        QVERIFY(QDir(prefs.path()).mkdir("lifi-menu"));
        const QString file = prefs.filePath("lifi-menu/lifi-menu.conf");
        {
            QFile conf(file);
            QVERIFY(conf.open(QIODevice::WriteOnly));
            conf.write("[General]\nselectedLiFi=Earlier\n");
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LIFI_FAULTS_PREFS", prefs.path());
        QProcess child;
        const QMap<QString, QStringList> seen
            = probe(child, QStringLiteral("sh"),
                    QStringList{"-c", readOnlyScript, "sh", prefs.path(),
                                QCoreApplication::applicationFilePath(), probeFlag, ""},
                    env);
        for (const QString &dir : {prefs.path(), prefs.filePath("lifi-menu")})
            QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (child.exitCode() == 77)
            QSKIP("root may not mount here: no way to make a folder read-only for it");
        QCOMPARE(child.exitCode(), 0);
        // Nothing is written, yet the menu behaves as usual for the rest of the run.
        QCOMPARE(seen.value("launch"), QStringList{"-c|" + guest});
        QCOMPARE(seen.value("header"), (QStringList{Key::LiFiStates::k_On, Key::LiFiStates::k_On}));
        QCOMPARE(seen.value("rows"), QStringList{guest + "|" + other});
        QCOMPARE(seen.value("asked"), QStringList{"no"});
        QCOMPARE(seen.value("joined"), QStringList{"-c|" + other});
        QCOMPARE(seen.value("checked"), (QStringList{guest, other}));
        QFile conf(file);
        QVERIFY(conf.open(QIODevice::ReadOnly));
        QCOMPARE(conf.readAll(), QByteArray("[General]\nselectedLiFi=Earlier\n"));
    }

    void aThousandTicksLeaveNothingBehind()
    {
        sandbox.useTool(TestSupport::scriptedTool(sandbox));
        TestSupport::setReply(sandbox, Key::Beamctl::k_status, "DISASSOCIATED\n");
        TestSupport::setReply(sandbox, Key::Beamctl::k_list, scenario(QString()));
        TestSupport::captureOutput(1, [this] { QVERIFY(tick(c)); });
        QTRY_COMPARE(ToolProcess::liveCount(), 0);
        const qsizetype files = openFiles();
        const qsizetype objects = c->liFiMenu->findChildren<QObject *>().size();
        TestSupport::captureOutput(1, [this] {
            for (int i = 0; i < 1000; ++i)
                QVERIFY(tick(c));
        });
        QCOMPARE(rows(c), (QStringList{guest, other}));
        // Every run is reaped, and its pipe and process descriptor closed.
        QTRY_COMPARE(ToolProcess::liveCount(), 0);
        QCOMPARE(TestSupport::zombieChildren(), 0);
        QCOMPARE(openFiles(), files);
        // Every row view and menu item of the earlier builds is gone.
        QCOMPARE(c->liFiMenu->findChildren<QObject *>().size(), objects);
        QCOMPARE(storedPassword(), keptPassword);
    }
};

int main(int argc, char **argv)
{
    if (argc >= 3 && qstrcmp(argv[1], probeFlag) == 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        return runProbe(QString::fromLocal8Bit(argv[2]));
    }
    QApplication app(argc, argv);
    TestFaults suite;
    return QTest::qExec(&suite, argc, argv);
}

#include "test_faults.moc"
