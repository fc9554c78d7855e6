// KDE Plasma 5.27 on X11, as a user of a HiDPI screen has it: the suite starts Xvfb, KWin and
// Plasma's shell (software rendering, a scale of 2, HOME and the XDG folders in a temporary
// folder) on the session bus of its own that ctest gives it; Plasma owns the notification
// service and the tray's watcher there, and KWallet the Secret Service, as on a desktop.
// Then the real program runs on that desktop against the simulated adapter, and the suite works
// it as a user does: a click on our icon in Plasma's tray; a click on a row of the exported
// menu, sent as Plasma sends it when a row of the menu it draws (on a right click) is clicked;
// the wallet's own set-up dialog, left open as a user reading it would.
//
// What Plasma shows is read back from Plasma itself, as a screen reader reads it (its
// notification popups and tray icons are on the accessibility bus); where the windows are, from
// the X server. Pictures of the screen land in <build>/e2e-screenshots.
//
// Plasma must start: where it cannot, the suite fails and says why.
#include "e2e/AppRun.h"
#include "e2e/ExportedMenu.h"
#include "e2e/XSession.h"
#include "support/TestSupport.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <optional>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

namespace {
constexpr int kWaitMs = 60000;
// A screen of 800 x 600 logical pixels at a scale of 2, the desktop's and every program's.
const QSize kScreen(1600, 1200);
constexpr int kScale = 2;
const QString kPython = QStringLiteral("/usr/bin/python3");
const QString kReader = QStringLiteral(LIFI_SOURCE_DIR "/tests/e2e/atspi_shown.py");
const QString kNotifications = QStringLiteral("org.freedesktop.Notifications");
const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWalletTitle = QStringLiteral("KDE Wallet Service");
const QString kJoinTitle = QStringLiteral("Join LiFi network");

// Hall is joined at start; Lab asks for a password, Porch does not.
const QByteArray kScenario = R"([
  {"SSID": "Hall", "RSSI": "80", "Encrypt": "NONE"},
  {"SSID": "Lab", "RSSI": "60", "Encrypt": "WPA2", "password": "lab-password"},
  {"SSID": "Porch", "RSSI": "40", "Encrypt": "NONE"}
])";

// One thing an application shows on the screen, as a screen reader finds it.
struct Shown
{
    QString role;
    QString name;
    QRect extents; // logical pixels
};

// What the named application shows now.
QList<Shown> shownBy(const QString &application)
{
    QProcess reader;
    reader.start(kPython, {kReader, application});
    QList<Shown> shown;
    if (!reader.waitForFinished(30000)) {
        reader.kill();
        reader.waitForFinished(5000);
        return shown;
    }
    for (const QByteArray &line : reader.readAllStandardOutput().split('\n')) {
        const QJsonDocument record = QJsonDocument::fromJson(line);
        if (!record.isObject())
            continue;
        const QJsonArray box = record["extents"].toArray();
        shown.append({record["role"].toString(), record["name"].toString(),
                      box.size() == 4
                          ? QRect(box[0].toInt(), box[1].toInt(), box[2].toInt(), box[3].toInt())
                          : QRect()});
    }
    return shown;
}

std::optional<Shown> findShown(const QString &application, const QString &role, const QString &name)
{
    for (const Shown &thing : shownBy(application)) {
        if (thing.role == role && thing.name == name)
            return thing;
    }
    return std::nullopt;
}

// The process behind a name on the session bus (0: none).
uint ownerPid(const QString &name)
{
    const QDBusReply<uint> pid = QDBusConnection::sessionBus().interface()->servicePid(name);
    return pid.isValid() ? pid.value() : 0;
}

// Notices that Plasma has closed (expired or dismissed), by id.
class ClosedNotices : public QObject
{
    Q_OBJECT
public:
    QList<uint> ids;
public slots:
    void closed(uint id, uint) { ids << id; }
};

// KWin and Plasma's shell on an X display, for the session bus of this process. What the bus
// starts for them on demand (KWallet, the activity manager, the accessibility bus...) gets the
// desktop's environment through the bus's activation environment, and is known again at the end
// by the runtime folder that is this desktop's alone.
class Plasma
{
public:
    ~Plasma() { stop(); }

    QString start(const XSession &x)
    {
        if (!m_dir.isValid())
            return QStringLiteral("no temporary folder");
        for (const char *program : {"kwin_x11", "plasmashell", "kwalletd5"}) {
            if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty())
                return QStringLiteral("%1 is not installed (./dev installs it)").arg(program);
        }
        for (const char *sub : {"runtime", "home", "config", "data", "cache"})
            QDir(m_dir.path()).mkpath(QLatin1String(sub));
        QFile::setPermissions(
            runtimeDir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        m_env = x.environment();
        m_env.insert("HOME", m_dir.filePath("home"));
        m_env.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
        m_env.insert("XDG_DATA_HOME", m_dir.filePath("data"));
        m_env.insert("XDG_CACHE_HOME", m_dir.filePath("cache"));
        m_env.insert("XDG_RUNTIME_DIR", runtimeDir());
        m_env.insert("XDG_CURRENT_DESKTOP", "KDE");
        m_env.insert("XDG_SESSION_TYPE", "x11");
        m_env.insert("KDE_FULL_SESSION", "true");
        m_env.insert("KDE_SESSION_VERSION", "5");
        m_env.insert("QT_QUICK_BACKEND", "software");
        m_env.insert("LIBGL_ALWAYS_SOFTWARE", "1");
        m_env.insert("QT_SCALE_FACTOR", QString::number(kScale));
        m_env.remove("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
        m_env.remove("SESSION_MANAGER");

        // What the bus starts lives on this desktop too.
        qDBusRegisterMetaType<QMap<QString, QString>>();
        QMap<QString, QString> activation;
        for (const QString &key : m_env.keys())
            activation.insert(key, m_env.value(key));
        QDBusMessage update
            = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus", "UpdateActivationEnvironment");
        update << QVariant::fromValue(activation);
        const QDBusMessage updated = QDBusConnection::sessionBus().call(update);
        if (updated.type() != QDBusMessage::ReplyMessage)
            return "the bus keeps its activation environment: " + updated.errorMessage();

        // The window manager (no compositing: nothing here needs it, and it costs the CPU).
        QProcessEnvironment kwin = m_env;
        kwin.remove("QT_SCALE_FACTOR");
        kwin.insert("KWIN_COMPOSE", "N");
        QString error = startPart(m_kwin, "kwin_x11", kwin);
        if (!error.isEmpty())
            return error;
        QDeadlineTimer deadline(kWaitMs);
        while (!deadline.hasExpired() && m_kwin.state() == QProcess::Running
               && ownerPid("org.kde.KWin") != uint(m_kwin.processId()))
            QTest::qWait(200);
        if (ownerPid("org.kde.KWin") != uint(m_kwin.processId()))
            return "KWin did not come up; its log:\n" + tail("kwin_x11");

        // The wallet, as the desktop starts it at login: the Secret Service is KWallet's.
        QDBusMessage wallet
            = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus", "StartServiceByName");
        wallet << QStringLiteral("org.kde.kwalletd5") << 0u;
        const QDBusMessage started
            = QDBusConnection::sessionBus().call(wallet, QDBus::Block, kWaitMs);
        if (started.type() != QDBusMessage::ReplyMessage)
            return "KWallet did not start: " + started.errorMessage();
        deadline.setRemainingTime(kWaitMs);
        while (!deadline.hasExpired()
               && ownerPid("org.freedesktop.secrets") != ownerPid("org.kde.kwalletd5"))
            QTest::qWait(200);
        if (ownerPid("org.freedesktop.secrets") != ownerPid("org.kde.kwalletd5"))
            return QStringLiteral("KWallet does not serve the Secret Service");

        // The shell, which a screen reader can read.
        QProcessEnvironment shell = m_env;
        shell.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        error = startPart(m_shell, "plasmashell", shell);
        if (!error.isEmpty())
            return error;
        deadline.setRemainingTime(2 * kWaitMs);
        while (!deadline.hasExpired() && m_shell.state() == QProcess::Running) {
            // Its notification service, the tray's watcher and the tray itself on the panel.
            if (ownerPid(kNotifications) == uint(m_shell.processId()) && ownerPid(kWatcher) != 0
                && findShown("plasmashell", "push button", "Expand System Tray"))
                return QString();
            QTest::qWait(500);
        }
        return QStringLiteral("Plasma did not come up (%1); its log:\n%2")
            .arg(m_shell.state() == QProcess::Running ? QStringLiteral("still starting")
                                                      : QStringLiteral("it exited"),
                 tail("plasmashell"));
    }

    void stop()
    {
        for (QProcess *part : {&m_shell, &m_kwin}) {
            if (part->state() == QProcess::NotRunning)
                continue;
            const pid_t group = pid_t(part->processId());
            ::kill(-group, SIGTERM);
            if (!part->waitForFinished(10000)) {
                ::kill(-group, SIGKILL);
                part->waitForFinished(5000);
            }
            ::kill(-group, SIGKILL);
        }
        if (!m_dir.isValid())
            return;
        const QByteArray mine = "XDG_RUNTIME_DIR=" + runtimeDir().toLocal8Bit();
        const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
        for (const QString &pid : pids) {
            bool number = false;
            const pid_t id = pid_t(pid.toInt(&number));
            if (!number || id == ::getpid())
                continue;
            QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
            if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(mine))
                ::kill(id, SIGKILL);
        }
    }

    // The environment of a program started on this desktop.
    QProcessEnvironment environment() const { return m_env; }
    QString runtimeDir() const { return m_dir.filePath("runtime"); }

private:
    QString logPath(const QString &part) const { return m_dir.filePath(part + ".log"); }

    QString startPart(QProcess &process, const QString &program, const QProcessEnvironment &env)
    {
        process.setProcessEnvironment(env);
        process.setStandardOutputFile(logPath(program));
        process.setStandardErrorFile(logPath(program), QIODevice::Append);
        // Its own process group, so that what it starts goes with it; and it goes with the suite
        // should the suite be stopped before it can stop the desktop.
        process.setChildProcessModifier([] {
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        });
        process.start(program, {});
        return process.waitForStarted(10000) ? QString() : "cannot start " + program;
    }

    QString tail(const QString &part) const
    {
        QFile log(logPath(part));
        if (!log.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromLocal8Bit(log.readAll().right(6000));
    }

    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
    QProcess m_kwin;
    QProcess m_shell;
};
} // namespace

class TestE2ePlasma : public QObject
{
    Q_OBJECT
    TestSupport::Sandbox sandbox;
    XSession x;
    Plasma plasma;
    std::unique_ptr<AppRun> app;
    QString itemService;
    QString itemPath;
    QDir shots;

    QDBusMessage callItem(const QString &path, const QString &interface, const QString &method,
                          const QVariantList &arguments) const
    {
        QDBusMessage call = QDBusMessage::createMethodCall(itemService, path, interface, method);
        call.setArguments(arguments);
        return QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
    }

    QVariant itemProperty(const QString &name) const
    {
        const QDBusMessage reply = callItem(itemPath, "org.freedesktop.DBus.Properties", "Get",
                                            {QStringLiteral("org.kde.StatusNotifierItem"), name});
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }

    // The id of the exported menu's item with this label (0: none).
    int menuItem(const QString &label) const
    {
        const QString menu = itemProperty("Menu").value<QDBusObjectPath>().path();
        const QDBusMessage reply
            = callItem(menu, "com.canonical.dbusmenu", "GetLayout", {0, -1, QStringList()});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
            return 0;
        int found = 0;
        for (const Exported::Item &item :
             Exported::items(reply.arguments().at(1).value<QDBusArgument>())) {
            if (item.shownLabel() == label)
                found = item.id;
        }
        return found;
    }

    // A click on a row of the menu that Plasma draws from the exported one: the event Plasma
    // sends for it.
    bool clickRow(const QString &label) const
    {
        const int id = menuItem(label);
        if (id == 0)
            return false;
        const QString menu = itemProperty("Menu").value<QDBusObjectPath>().path();
        const QDBusMessage reply
            = callItem(menu, "com.canonical.dbusmenu", "Event",
                       {id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    // The title of the window that has the keyboard focus, and of the one the window manager
    // calls active (_NET_ACTIVE_WINDOW).
    QString focusedWindow() const
    {
        QByteArray out;
        x.runTool("xdotool", {"getwindowfocus", "getwindowname"}, &out);
        return QString::fromUtf8(out.trimmed());
    }
    QString activeWindow() const
    {
        QByteArray out;
        x.runTool("xdotool", {"getactivewindow", "getwindowname"}, &out);
        return QString::fromUtf8(out.trimmed());
    }

    std::optional<XSession::Window> window(const QString &name) const
    {
        // Under KWin a window is a child of its frame; Qt puts the program's name after the title.
        for (const XSession::Window &w : x.windows()) {
            if (w.name == name || w.name.startsWith(name + QStringLiteral(" \u2014 ")))
                return w;
        }
        return std::nullopt;
    }

    // Our menu, open.
    std::optional<XSession::Window> openMenu() const
    {
        for (const XSession::Window &w : x.windows("lifi-menu")) {
            if (w.topLevel && w.overrideRedirect && !w.hasType("_NET_WM_WINDOW_TYPE_TOOLTIP"))
                return w;
        }
        return std::nullopt;
    }

    void screenshot(const QString &name) const
    {
        x.screenshot(shots.filePath("plasma-" + name + ".png"));
    }

    static void simulator(const QStringList &arguments)
    {
        QCOMPARE(QProcess::execute(TestSupport::simulatorPath(), arguments), 0);
    }

    // A notice of ours in one of Plasma's popups.
    static bool plasmaShows(const QString &summary)
    {
        return findShown("plasmashell", "notification", summary).has_value();
    }

private slots:
    void initTestCase()
    {
        shots.setPath(QStringLiteral(LIFI_BINARY_DIR "/e2e-screenshots"));
        QVERIFY(shots.mkpath("."));
        QVERIFY2(QDBusConnection::sessionBus().isConnected(),
                 "no session bus: run the suite under dbus-run-session, as ctest does");
        QProcess probe;
        probe.start(kPython, {QStringLiteral("-c"), QStringLiteral("import pyatspi")});
        QVERIFY2(probe.waitForFinished(30000) && probe.exitCode() == 0,
                 "pyatspi is not installed (./dev test installs python3-pyatspi)");
        // Before the desktop takes its environment, which the program's will be.
        sandbox.useScenario(kScenario);
        QString error = x.start(kScreen);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        error = plasma.start(x);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        app = std::make_unique<AppRun>(plasma.environment());
        QVERIFY(app->start());
        // Our item in Plasma's tray.
        QTRY_VERIFY_WITH_TIMEOUT(
            [this] {
                QDBusMessage get = QDBusMessage::createMethodCall(
                    kWatcher, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get");
                get << kWatcher << QStringLiteral("RegisteredStatusNotifierItems");
                const QDBusMessage reply = QDBusConnection::sessionBus().call(get);
                const QStringList items
                    = reply.arguments().value(0).value<QDBusVariant>().variant().toStringList();
                for (const QString &item : items) {
                    const qsizetype slash = item.indexOf('/');
                    const QString service = item.left(slash);
                    if (ownerPid(service) == uint(app->processId())) {
                        itemService = service;
                        itemPath
                            = slash < 0 ? QStringLiteral("/StatusNotifierItem") : item.mid(slash);
                        return true;
                    }
                }
                return false;
            }(),
            kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(app->output().contains("ASSOCIATED"), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(menuItem("Porch") != 0, kWaitMs);
    }

    void cleanupTestCase()
    {
        app.reset();
        plasma.stop();
    }

    // A left click on our icon in Plasma's tray: Plasma asks the item to activate, in device
    // pixels, and our own menu opens at the icon, above the panel and clear of it.
    void aLeftClickInPlasmasTrayOpensOurMenuAtTheIcon()
    {
        const QString title = itemProperty("Title").toString();
        QVERIFY(!title.isEmpty());
        std::optional<Shown> icon;
        QTRY_VERIFY_WITH_TIMEOUT((icon = findShown("plasmashell", "push button", title)), kWaitMs);
        const QRect iconArea(icon->extents.topLeft() * kScale, icon->extents.size() * kScale);
        std::optional<XSession::Window> panel;
        for (const XSession::Window &w : x.windows("plasmashell")) {
            if (w.hasType("_NET_WM_WINDOW_TYPE_DOCK"))
                panel = w;
        }
        QVERIFY2(panel, qPrintable(x.tree()));
        qInfo("icon at %s, panel at %s", qPrintable(QDebug::toString(iconArea)),
              qPrintable(QDebug::toString(panel->geometry)));
        QVERIFY2(panel->geometry.contains(iconArea.center()), "the icon is not on the panel");

        QVERIFY(x.click(iconArea.center()));
        std::optional<XSession::Window> menu;
        QTRY_VERIFY_WITH_TIMEOUT((menu = openMenu()), kWaitMs);
        // Its full size, once laid out and drawn.
        QTest::qWait(1000);
        menu = openMenu();
        QVERIFY(menu);
        x.moveTo(menu->geometry.topLeft() - QPoint(40, 40));
        QTest::qWait(300);
        screenshot("menu-at-the-icon");
        qInfo("menu at %s", qPrintable(QDebug::toString(menu->geometry)));
        const QRect screen(QPoint(0, 0), kScreen);
        QVERIFY(screen.contains(menu->geometry));
        // Above the panel, against it, never over it.
        QVERIFY2(!menu->geometry.intersects(panel->geometry),
                 qPrintable(QDebug::toString(menu->geometry)));
        QVERIFY2(qAbs(menu->geometry.bottom() + 1 - panel->geometry.top()) <= kScale,
                 qPrintable(QDebug::toString(menu->geometry)));
        // Over the icon, or pushed in from the screen's edge.
        const int iconX = iconArea.center().x();
        QVERIFY2(menu->geometry.left() <= iconX
                     && menu->geometry.right() + kScale >= qMin(iconX, screen.right()),
                 qPrintable(QDebug::toString(menu->geometry)));

        QVERIFY(x.key(QStringLiteral("Escape")));
        QTRY_VERIFY_WITH_TIMEOUT(!openMenu(), kWaitMs);
    }

    // Three notices in a row, each shown by Plasma: the second replaces the first while that one
    // is still up; the third comes after Plasma has closed the second, and is a notice of its
    // own (Plasma shows nothing for a notice that replaces one it has closed).
    void threeNoticesInARowAreAllShownByPlasma()
    {
        ClosedNotices closed;
        QVERIFY(QDBusConnection::sessionBus().connect(
            kNotifications, "/org/freedesktop/Notifications", kNotifications, "NotificationClosed",
            &closed, SLOT(closed(uint, uint))));

        simulator({"-d"});
        QTRY_VERIFY_WITH_TIMEOUT(plasmaShows("Disconnected from Hall"), kWaitMs);
        screenshot("notice-1");

        QVERIFY(clickRow("Porch"));
        QTRY_VERIFY_WITH_TIMEOUT(plasmaShows("Connected to Porch"), kWaitMs);
        screenshot("notice-2");
        QVERIFY(!plasmaShows("Disconnected from Hall"));

        // Plasma closes it after a while.
        QTRY_VERIFY_WITH_TIMEOUT(!closed.ids.isEmpty(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!plasmaShows("Connected to Porch"), kWaitMs);

        simulator({"-d"});
        QTRY_VERIFY_WITH_TIMEOUT(plasmaShows("Disconnected from Porch"), kWaitMs);
        screenshot("notice-3");
    }

    // A join of a protected network looks for a kept password, which opens KWallet's set-up
    // dialog (this desktop has no wallet yet). KWallet answers the lookup only once the user is
    // done with it, and the bus gives up waiting first: our password dialog then comes up beside
    // the wallet's, without taking the focus from it.
    void aJoinBesideKWalletsDialogLeavesItTheFocus()
    {
        QVERIFY(clickRow("Lab"));
        std::optional<XSession::Window> wallet;
        QTRY_VERIFY_WITH_TIMEOUT((wallet = window(kWalletTitle)), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(focusedWindow(), kWalletTitle, kWaitMs);
        // The user reads it; meanwhile ours comes (once the wallet's answer is overdue).
        std::optional<XSession::Window> ours;
        QTRY_VERIFY_WITH_TIMEOUT((ours = window(kJoinTitle)), kWaitMs + kWaitMs / 2);
        QTest::qWait(1500);
        screenshot("password-beside-the-wallet");
        QCOMPARE(focusedWindow(), kWalletTitle);
        QCOMPARE(activeWindow(), kWalletTitle);

        QVERIFY(x.closeWindow(ours->id));
        QVERIFY(x.closeWindow(wallet->id));
        QTRY_VERIFY_WITH_TIMEOUT(!window(kJoinTitle) && !window(kWalletTitle), kWaitMs);
    }
};

QTEST_GUILESS_MAIN(TestE2ePlasma)
#include "test_e2e_plasma.moc"
