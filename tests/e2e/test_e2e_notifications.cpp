// Notifications on a desktop: the real program on an X display with an XEmbed tray (trayer) and
// the simulated adapter. It joins by itself at start-up (which tells nothing), then the link goes
// down behind its back. With a notification service on the bus (the suite's stand-in) that is told
// there; with none, the tray icon shows it in a balloon of its own, never over the open menu. The
// suite runs on a session bus of its own (ctest starts it under dbus-run-session).
#include "core/beamctl/Protocol.h"
#include "e2e/AppRun.h"
#include "e2e/XSession.h"
#include "support/NotificationServer.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QtTest>

#include <functional>
#include <optional>

namespace {
constexpr int kWaitMs = 30000;
const QString kClass = QStringLiteral("lifi-menu");
const QByteArray kScenario = R"([{"SSID": "Hall", "RSSI": "80", "Encrypt": "NONE"}])";

using Window = XSession::Window;

bool isTrayIcon(const Window &w)
{
    return !w.topLevel;
}

// A popup placed by the program itself that is not a tooltip.
bool isMenu(const Window &w)
{
    return w.topLevel && w.overrideRedirect && !w.hasType("_NET_WM_WINDOW_TYPE_TOOLTIP");
}

// The tray's message: a tooltip-like window of the program's own, shown while nobody points at
// the icon (so it is not the icon's tooltip).
bool isBalloon(const Window &w)
{
    return w.topLevel && w.hasType("_NET_WM_WINDOW_TYPE_TOOLTIP");
}
} // namespace

class TestE2eNotifications : public QObject
{
    Q_OBJECT
    TestSupport::Sandbox sandbox;
    XSession x;
    NotificationServer server;
    QDir shots;

    QProcessEnvironment appEnvironment() const
    {
        QProcessEnvironment env = x.environment();
        const QString runtime = QDir(sandbox.path()).filePath(QStringLiteral("app-runtime"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert("XDG_RUNTIME_DIR", runtime);
        env.insert("BEAMCTL_PATH", TestSupport::simulatorPath());
        env.insert("BEAMCTL_SIM_CONNECT_MS", "0");
        return env;
    }

    std::optional<Window> findWindow(const std::function<bool(const Window &)> &match) const
    {
        for (const Window &w : x.windows(kClass))
            if (match(w))
                return w;
        return std::nullopt;
    }

    std::optional<Window> waitForWindow(const std::function<bool(const Window &)> &match,
                                        int ms = kWaitMs) const
    {
        std::optional<Window> found;
        const bool seen = QTest::qWaitFor([&] { return bool(found = findWindow(match)); }, ms);
        return seen ? found : std::nullopt;
    }

    static bool waitForLine(AppRun &app, qsizetype from, const QString &line)
    {
        return QTest::qWaitFor([&] { return app.lines(from).contains(line); }, kWaitMs);
    }

    // Starts the program and waits until its launch join has made the link and it has seen so.
    void startJoined(AppRun &app)
    {
        QFile::remove(sandbox.statePath());
        QVERIFY(x.moveTo(QPoint(40, 700))); // away from the tray icon: no tooltip
        QVERIFY(app.start());
        QVERIFY2(waitForWindow(isTrayIcon), qPrintable(x.tree()));
        QVERIFY(waitForLine(app, 0, QStringLiteral("ASSOCIATED")));
        QVERIFY(sandbox.toolCommands().contains(QStringList({"-c", "Hall"})));
    }

    // The adapter drops the link by itself; the program's next poll sees it.
    void dropTheLinkBehindItsBack(AppRun &app)
    {
        const qsizetype from = app.output().size();
        QCOMPARE(QProcess::execute(TestSupport::simulatorPath(), {Key::Beamctl::k_disconnect}), 0);
        QVERIFY(waitForLine(app, from, QStringLiteral("DISASSOCIATED")));
    }

private slots:
    void initTestCase()
    {
        shots.setPath(QStringLiteral(LIFI_BINARY_DIR "/e2e-screenshots"));
        QVERIFY(shots.mkpath("."));
        for (const QString &old : shots.entryList({"4*.png"}, QDir::Files))
            shots.remove(old);

        const QString unavailable = server.start();
        if (!unavailable.isEmpty())
            QSKIP(qPrintable(unavailable));
        const QString error = x.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString trayError = x.startTray();
        QVERIFY2(trayError.isEmpty(), qPrintable(trayError));
        sandbox.useScenario(kScenario);
    }

    // Each case starts with the service on the bus and nothing received.
    void init()
    {
        server.takeName();
        server.calls.clear();
    }

    void aServiceOnTheBusIsTold()
    {
        AppRun app(appEnvironment());
        startJoined(app);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(server.calls.isEmpty()); // the launch join that works tells nothing

        dropTheLinkBehindItsBack(app);
        QTRY_COMPARE_WITH_TIMEOUT(server.calls.size(), 1, kWaitMs);
        const NotificationServer::Call call = server.calls.first();
        QCOMPARE(call.appName, QStringLiteral("LiFi Menu"));
        QCOMPARE(call.summary, QStringLiteral("Disconnected from Hall"));
        QCOMPARE(call.hints.value("desktop-entry").toString(),
                 QStringLiteral("org.lifi_menu.LiFiMenu"));
        QCOMPARE(call.replacesId, 0u);
        // The service took it: the tray shows nothing of its own.
        QTest::qWait(1500);
        QVERIFY2(!findWindow(isBalloon), qPrintable(x.tree()));
        x.screenshot(shots.filePath("40-notification-sent-to-the-service.png"));
    }

    // The balloon points at the icon, where the program's menu opens: while the menu is open,
    // it waits until the menu closes.
    void withoutAServiceTheTrayShowsIt_data()
    {
        QTest::addColumn<bool>("menuOpen");
        QTest::addColumn<QString>("shot");
        QTest::newRow("at once") << false << "41-notification-on-the-tray";
        QTest::newRow("once the menu closes") << true << "43-notification-after-the-menu";
    }
    void withoutAServiceTheTrayShowsIt()
    {
        QFETCH(bool, menuOpen);
        QFETCH(QString, shot);
        if (NotificationServer::busCanStartOne())
            QSKIP("this bus starts a notification service of its own on demand");
        QVERIFY(server.releaseName());

        AppRun app(appEnvironment());
        startJoined(app);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!findWindow(isBalloon));
        const std::optional<Window> icon = findWindow(isTrayIcon);
        QVERIFY(icon);

        std::optional<Window> menu;
        if (menuOpen) {
            QVERIFY(x.click(icon->geometry.center()));
            menu = waitForWindow(isMenu);
            QVERIFY2(menu, qPrintable(x.tree()));
            QVERIFY(x.moveTo(QPoint(40, 700))); // no tooltip once it closes
        }
        dropTheLinkBehindItsBack(app);
        if (menuOpen) {
            // The bus says at once that no service is there; the balloon would show by now.
            QTest::qWait(2000);
            x.screenshot(shots.filePath("42-menu-open-no-balloon.png"));
            QVERIFY(findWindow([&](const Window &w) { return w.id == menu->id; }));
            QVERIFY2(!findWindow(isBalloon), qPrintable(x.tree()));
            QVERIFY(x.key(QStringLiteral("Escape")));
        }
        const std::optional<Window> balloon = waitForWindow(isBalloon, 10000);
        x.screenshot(shots.filePath(shot + ".png"));
        QVERIFY2(balloon, qPrintable(x.tree()));
        QVERIFY(!findWindow(isMenu));
        // It points at the icon, in the tray at the top right.
        qInfo("balloon at %s, icon at %s", qPrintable(QDebug::toString(balloon->geometry)),
              qPrintable(QDebug::toString(icon->geometry)));
        QVERIFY(balloon->geometry.width() > icon->geometry.width());
        QVERIFY(balloon->geometry.adjusted(-40, -40, 40, 40).intersects(icon->geometry));
        QVERIFY(server.calls.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestE2eNotifications)
#include "test_e2e_notifications.moc"
