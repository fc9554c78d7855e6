// The real program on a real X display with a real XEmbed tray (trayer), the simulated adapter
// and a real keyring, used the way a person uses it: pointer and keyboard through xdotool. What
// happened is read back from what the program and the simulator expose (the simulator's command
// log, the program's standard output, the keyring, the preference file, the windows on the
// display); the screenshots of every step land in <build>/e2e-screenshots. The suite runs on a
// session bus of its own (ctest starts it under dbus-run-session) and starts its own keyring.
#include "e2e/AppRun.h"
#include "e2e/ScreenPicture.h"
#include "e2e/XSession.h"
#include "resources/KeyConstants.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QRegularExpression>
#include <QSettings>
#include <QElapsedTimer>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <optional>

namespace {
constexpr int kWaitMs = 30000;
const QString kClass = QStringLiteral("lifi-menu");
// The simulator's networks in range, one row each, in the tool's order.
const QStringList kRows = {QStringLiteral("LiFi-Office"), QStringLiteral("LiFi Guest"),
                           QStringLiteral("Labo-Photon"), QStringLiteral("Café Lumière"),
                           QStringLiteral("Atelier"),     QStringLiteral("Warehouse-Dim")};
const QString kLabo = QStringLiteral("Labo-Photon");
const int kLaboRow = 2;
const QString kTyped = QStringLiteral(R"(photon"beam"1)");
// What reaches the tool: each double quote escaped.
const QString kSent = QStringLiteral(R"(photon\"beam\"1)");

using Window = XSession::Window;

bool isMenu(const Window &w)
{
    // A popup placed by the program itself that is not a tooltip.
    return w.topLevel && w.overrideRedirect && !w.hasType("_NET_WM_WINDOW_TYPE_TOOLTIP");
}

bool isTooltip(const Window &w)
{
    return w.topLevel && w.hasType("_NET_WM_WINDOW_TYPE_TOOLTIP");
}

// The adapter commands among the tool runs: the tick's -s and -l left out.
QList<QStringList> actions(const QList<QStringList> &commands)
{
    QList<QStringList> kept;
    for (const QStringList &c : commands)
        if (c.value(0) != Key::Beamctl::k_status && c.value(0) != Key::Beamctl::k_list)
            kept << c;
    return kept;
}
} // namespace

class TestE2eJourney : public QObject
{
    Q_OBJECT
    TestSupport::Sandbox sandbox;
    XSession x;
    QProcess keyring;
    QDir shots;

    QProcessEnvironment appEnvironment(const QString &tool = QString()) const
    {
        QProcessEnvironment env = x.environment();
        env.insert("XDG_RUNTIME_DIR", privateDir("app-runtime"));
        env.insert("BEAMCTL_PATH", tool.isEmpty() ? TestSupport::simulatorPath() : tool);
        // Long enough to see the in-progress state, short enough for the suite.
        env.insert("BEAMCTL_SIM_CONNECT_MS", "1000");
        return env;
    }

    QString privateDir(const char *name) const
    {
        const QString path = QDir(sandbox.path()).filePath(QLatin1String(name));
        QDir().mkpath(path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    QImage shot(const QString &name) const
    {
        const QString path = shots.filePath(name + QStringLiteral(".png"));
        const QImage image = x.screenshot(path);
        qInfo("screenshot %s", qPrintable(path));
        return image;
    }

    QString storedChoice() const
    {
        QSettings stored(sandbox.settingsFile(), QSettings::IniFormat);
        return stored.value(Key::Value::k_selectedLiFi).toString();
    }

    std::optional<Window> findWindow(const std::function<bool(const Window &)> &match) const
    {
        for (const Window &w : x.windows(kClass))
            if (match(w))
                return w;
        return std::nullopt;
    }

    std::optional<Window> waitForWindow(const std::function<bool(const Window &)> &match) const
    {
        QDeadlineTimer deadline(kWaitMs);
        std::optional<Window> found = findWindow(match);
        while (!found && !deadline.hasExpired()) {
            QTest::qWait(100);
            found = findWindow(match);
        }
        if (!found)
            qWarning("no such window; the display holds:\n%s", qPrintable(x.tree()));
        return found;
    }

    bool waitUntilGone(quint32 id, int ms = kWaitMs) const
    {
        QDeadlineTimer deadline(ms);
        const auto shown = [&] {
            const QList<Window> all = x.windows(kClass);
            return std::any_of(all.begin(), all.end(),
                               [id](const Window &w) { return w.id == id; });
        };
        while (shown() && !deadline.hasExpired())
            QTest::qWait(100);
        return !shown();
    }

    static bool isTrayIcon(const Window &w) { return !w.topLevel; }

    // A click on the tray icon, as the user does; gives the menu that opens.
    std::optional<Window> openMenu() const
    {
        const std::optional<Window> icon = waitForWindow(isTrayIcon);
        if (!icon || !x.click(icon->geometry.center()))
            return std::nullopt;
        const std::optional<Window> menu = waitForWindow(isMenu);
        return menu ? settled(*menu) : menu;
    }

    // The menu once its window has kept its geometry for a moment: a tick that rebuilds the rows
    // while the menu is open resizes it on the way, and a picture taken then is cut short.
    std::optional<Window> settled(const Window &menu) const
    {
        Window last = menu;
        QElapsedTimer steady;
        steady.start();
        QDeadlineTimer deadline(kWaitMs);
        while (!deadline.hasExpired()) {
            QTest::qWait(100);
            const std::optional<Window> now
                = waitForWindow([&](const Window &w) { return w.id == menu.id; });
            if (!now)
                return now;
            if (now->geometry != last.geometry) {
                last = *now;
                steady.restart();
            } else if (steady.elapsed() >= 500) {
                return now;
            }
        }
        return last;
    }

    // A screenshot of the open menu taken while it held still; the menu's geometry is brought up
    // to date. A tick that lands on the picture shrinks and regrows the open menu on the way (its
    // rows are taken out and put back), so a picture without all the rows is taken again.
    ScreenPicture menuShot(Window &menu, const QString &name) const
    {
        for (int attempt = 0;; ++attempt) {
            ScreenPicture picture(shot(name));
            const std::optional<Window> after = settled(menu);
            const bool moved = after && after->geometry != menu.geometry;
            if (after)
                menu = *after;
            if (attempt == 5
                || (!moved && picture.menuRows(menu.geometry).size() == kRows.size()))
                return picture;
            QTest::qWait(300);
        }
    }

    bool closeMenu(const Window &menu) const
    {
        x.key(QStringLiteral("Escape"));
        if (waitUntilGone(menu.id, 5000))
            return true;
        x.click(QPoint(40, 700));
        return waitUntilGone(menu.id);
    }

    bool waitForCommands(qsizetype before, const QList<QStringList> &expected) const
    {
        QDeadlineTimer deadline(kWaitMs);
        while (actions(sandbox.toolCommands().mid(before)).size() < expected.size()
               && !deadline.hasExpired())
            QTest::qWait(100);
        const QList<QStringList> seen = actions(sandbox.toolCommands().mid(before));
        if (seen != expected)
            qWarning("adapter commands: %s", qPrintable(QDebug::toString(seen)));
        return seen == expected;
    }

    static bool waitForLine(AppRun &app, qsizetype from, const QString &line)
    {
        QDeadlineTimer deadline(kWaitMs);
        while (!app.lines(from).contains(line) && !deadline.hasExpired())
            QTest::qWait(100);
        return app.lines(from).contains(line);
    }

    // The keyring's items for a network (count), and whether the first one holds `secret`.
    QPair<int, bool> keyringItem(const QString &name, const QString &secret) const
    {
        QProcess search;
        search.setProcessChannelMode(QProcess::MergedChannels);
        search.start("secret-tool",
                     {"search", "--all", "server", Key::Chain::k_service, "user", name});
        search.waitForFinished(kWaitMs);
        // The output names the secret too: it is only counted here, never printed.
        const QStringList lines = QString::fromUtf8(search.readAll()).split('\n');
        const int items = int(lines.filter(QRegularExpression("^attribute.user = ")).size());
        QProcess lookup;
        lookup.start("secret-tool", {"lookup", "server", Key::Chain::k_service, "user", name});
        lookup.waitForFinished(kWaitMs);
        return {items, QString::fromUtf8(lookup.readAllStandardOutput()) == secret};
    }

private slots:
    void initTestCase()
    {
        shots.setPath(QStringLiteral(LIFI_BINARY_DIR "/e2e-screenshots"));
        QVERIFY(shots.mkpath("."));
        for (const QString &old : shots.entryList({"0*.png", "1*.png"}, QDir::Files))
            shots.remove(old);

        // A keyring of its own, on this suite's own session bus.
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        QVERIFY2(bus, "no session bus: run it under dbus-run-session, as ctest does");
        if (bus->isServiceRegistered("org.freedesktop.secrets"))
            QSKIP("this bus already has a keyring: run the suite under dbus-run-session, as "
                  "ctest does, so that it never touches a real one");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", privateDir("keyring-runtime"));
        env.insert("XDG_DATA_HOME", privateDir("keyring-data"));
        keyring.setProcessEnvironment(env);
        keyring.setStandardOutputFile(QProcess::nullDevice());
        keyring.start("gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"});
        QVERIFY2(keyring.waitForStarted(kWaitMs), qPrintable(keyring.errorString()));
        keyring.write("lifi-e2e");
        keyring.closeWriteChannel();
        QTRY_VERIFY_WITH_TIMEOUT(bus->isServiceRegistered("org.freedesktop.secrets"), kWaitMs);

        const QString error = x.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString trayError = x.startTray();
        QVERIFY2(trayError.isEmpty(), qPrintable(trayError));
    }

    void cleanupTestCase()
    {
        if (keyring.state() != QProcess::NotRunning) {
            keyring.terminate();
            if (!keyring.waitForFinished(5000))
                keyring.kill();
            keyring.waitForFinished(5000);
        }
    }

    void journey()
    {
        sandbox.clearToolLog();
        AppRun app(appEnvironment());
        QVERIFY(app.start());

        // The icon lands in the tray; the program has dropped any link and joined the first
        // open network by itself.
        const std::optional<Window> icon = waitForWindow(isTrayIcon);
        QVERIFY2(icon, "the icon never reached the tray");
        QVERIFY2(icon->geometry.width() >= 16 && icon->geometry.height() >= 16,
                 qPrintable(QDebug::toString(icon->geometry)));
        shot("01-tray-icon");
        QTRY_VERIFY_WITH_TIMEOUT(sandbox.toolCommands().size() >= 3, kWaitMs);
        QCOMPARE(sandbox.toolCommands().mid(0, 3),
                 (QList<QStringList>{{"-d"}, {"-l"}, {"-c", "LiFi Guest"}}));
        QVERIFY2(waitForLine(app, 0, "ASSOCIATED"), app.output().constData());

        // The menu: header, disconnect item, the simulator's rows, the check on the joined one.
        std::optional<Window> menu = openMenu();
        QVERIFY2(menu, "a click on the tray icon opened no menu");
        const QRect screen(0, 0, 1024, 768);
        QVERIFY2(screen.contains(menu->geometry), qPrintable(QDebug::toString(menu->geometry)));
        QVERIFY2(menu->geometry.width() >= 150 && menu->geometry.height() >= 26 * 8,
                 qPrintable(QDebug::toString(menu->geometry)));
        ScreenPicture picture = menuShot(*menu, "02-menu");
        QList<int> rows = picture.menuRows(menu->geometry);
        QCOMPARE(rows.size(), kRows.size());
        QCOMPARE(picture.checkedRows(menu->geometry, rows), QList<int>{1});
        QCOMPARE(picture.headerDot(menu->geometry), ScreenPicture::Dot::Green);
        QCOMPARE(storedChoice(), QStringLiteral("LiFi Guest"));
        const int connectedMenuHeight = menu->geometry.height();

        // A protected network asks for its password, and nothing is sent before it is given.
        qsizetype before = sandbox.toolCommands().size();
        QVERIFY(
            x.click(QPoint(menu->geometry.left() + menu->geometry.width() / 3, rows.at(kLaboRow))));
        QVERIFY(waitUntilGone(menu->id));
        std::optional<Window> dialog = waitForWindow(
            [](const Window &w) { return w.topLevel && w.name.startsWith("Join LiFi network"); });
        QVERIFY2(dialog, "no password dialog");
        QVERIFY2(screen.contains(dialog->geometry), qPrintable(QDebug::toString(dialog->geometry)));
        QVERIFY2(x.isOnTop(dialog->id), "the password dialog is behind another window");
        QCOMPARE(storedChoice(), kLabo);
        shot("03-password-dialog");
        QVERIFY(actions(sandbox.toolCommands().mid(before)).isEmpty());

        // Typed as is, joined with Enter: the tool gets it with its quotes escaped.
        QVERIFY(x.type(kTyped));
        shot("04-password-typed");
        before = sandbox.toolCommands().size();
        qsizetype printed = app.output().size();
        QVERIFY(x.key("Return"));
        QVERIFY2(waitUntilGone(dialog->id), "the password dialog stayed open after joining");
        QVERIFY(waitForCommands(before, {{"-d"}, {"-c", kLabo, kSent}}));
        QVERIFY2(waitForLine(app, printed, "ASSOCIATED"), app.output().mid(printed).constData());
        QCOMPARE(storedChoice(), kLabo);
        const QPair<int, bool> kept = keyringItem(kLabo, kSent);
        QCOMPARE(kept.first, 1);
        QVERIFY2(kept.second, "the kept password is not the one the tool was given");

        // The tooltip follows the header. The pointer has to arrive for the hover to count.
        QVERIFY(x.moveTo(QPoint(400, 600)));
        QTest::qWait(200);
        QVERIFY(x.moveTo(icon->geometry.center()));
        const std::optional<Window> tooltip = waitForWindow(isTooltip);
        QVERIFY2(tooltip, "no tooltip over the tray icon");
        shot("05-tooltip");
        QVERIFY(x.moveTo(QPoint(400, 600)));
        QVERIFY(waitUntilGone(tooltip->id));

        menu = openMenu();
        QVERIFY(menu);
        picture = menuShot(*menu, "06-connected-menu");
        rows = picture.menuRows(menu->geometry);
        QCOMPARE(rows.size(), kRows.size());
        QCOMPARE(picture.checkedRows(menu->geometry, rows), QList<int>{kLaboRow});
        QCOMPARE(picture.headerDot(menu->geometry), ScreenPicture::Dot::Green);

        // The chosen network again: the program asks whether to disconnect; the user agrees.
        before = sandbox.toolCommands().size();
        QVERIFY(
            x.click(QPoint(menu->geometry.left() + menu->geometry.width() / 3, rows.at(kLaboRow))));
        QVERIFY(waitUntilGone(menu->id));
        dialog = waitForWindow([](const Window &w) {
            return w.topLevel && w.name.startsWith("Disconnect LiFi network");
        });
        QVERIFY2(dialog, "no disconnect dialog");
        QVERIFY2(screen.contains(dialog->geometry), qPrintable(QDebug::toString(dialog->geometry)));
        QVERIFY2(x.isOnTop(dialog->id), "the disconnect dialog is behind another window");
        picture = ScreenPicture(shot("07-disconnect-dialog"));
        const QList<QPoint> buttons = picture.dialogButtons(dialog->geometry);
        QCOMPARE(buttons.size(), 2); // Disconnect, Cancel
        QVERIFY(actions(sandbox.toolCommands().mid(before)).isEmpty());
        printed = app.output().size();
        QVERIFY(x.click(buttons.first()));
        QVERIFY2(waitUntilGone(dialog->id), "the disconnect dialog stayed open");
        QVERIFY(waitForCommands(before, {{"-d"}}));
        QCOMPARE(storedChoice(), QString());
        QVERIFY2(waitForLine(app, printed, "DISASSOCIATED"), app.output().mid(printed).constData());

        menu = openMenu();
        QVERIFY(menu);
        picture = menuShot(*menu, "08-disconnected-menu");
        rows = picture.menuRows(menu->geometry);
        QCOMPARE(rows.size(), kRows.size());
        QCOMPARE(picture.checkedRows(menu->geometry, rows), QList<int>{});
        QCOMPARE(picture.headerDot(menu->geometry), ScreenPicture::Dot::Red);
        QVERIFY2(menu->geometry.height() < connectedMenuHeight,
                 "the disconnect item is still shown");

        // Joining again takes the kept password: no dialog this time.
        before = sandbox.toolCommands().size();
        printed = app.output().size();
        QVERIFY(
            x.click(QPoint(menu->geometry.left() + menu->geometry.width() / 3, rows.at(kLaboRow))));
        QVERIFY(waitUntilGone(menu->id));
        QVERIFY(waitForCommands(before, {{"-d"}, {"-c", kLabo, kSent}}));
        QVERIFY2(waitForLine(app, printed, "ASSOCIATED"), app.output().mid(printed).constData());
        QVERIFY(
            !findWindow([](const Window &w) { return w.topLevel && w.name.startsWith("Join"); }));
        QCOMPARE(storedChoice(), kLabo);

        menu = openMenu();
        QVERIFY(menu);
        picture = menuShot(*menu, "09-joined-again-menu");
        rows = picture.menuRows(menu->geometry);
        QCOMPARE(rows.size(), kRows.size());
        QCOMPARE(picture.checkedRows(menu->geometry, rows), QList<int>{kLaboRow});
        QCOMPARE(picture.headerDot(menu->geometry), ScreenPicture::Dot::Green);

        // The disconnect item sits between the header and the first row.
        before = sandbox.toolCommands().size();
        printed = app.output().size();
        const int headerBottom = menu->geometry.top() + 27;
        const int firstRowTop = rows.first() - 13;
        QVERIFY(x.click(QPoint(menu->geometry.left() + menu->geometry.width() / 3,
                               (headerBottom + firstRowTop) / 2)));
        QVERIFY(waitUntilGone(menu->id));
        QVERIFY(waitForCommands(before, {{"-d"}}));
        QCOMPARE(storedChoice(), QString());
        QVERIFY2(waitForLine(app, printed, "DISASSOCIATED"), app.output().mid(printed).constData());
        QCOMPARE(keyringItem(kLabo, kSent).first, 1); // leaving keeps the password

        menu = openMenu();
        QVERIFY(menu);
        picture = menuShot(*menu, "10-after-disconnect-item");
        rows = picture.menuRows(menu->geometry);
        QCOMPARE(picture.checkedRows(menu->geometry, rows), QList<int>{});
        QCOMPARE(picture.headerDot(menu->geometry), ScreenPicture::Dot::Red);

        // Quit, the last item, below the separator.
        QVERIFY(x.click(QPoint(menu->geometry.left() + menu->geometry.width() / 3,
                               (rows.last() + 13 + menu->geometry.bottom()) / 2 + 2)));
        QVERIFY2(app.waitForExit(kWaitMs), "Quit did not end the program");
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
    }

    void missingTool_data()
    {
        QTest::addColumn<bool>("byQuitButton");
        QTest::newRow("quit-button") << true;
        QTest::newRow("window-close") << false;
    }

    // Without the tool the program says where it looked; closing that notice ends it.
    void missingTool()
    {
        QFETCH(bool, byQuitButton);
        AppRun app(appEnvironment(QDir(sandbox.path()).filePath("nowhere/beamctl")));
        QVERIFY(app.start());
        const std::optional<Window> notice = waitForWindow([](const Window &w) {
            return w.topLevel && !isMenu(w) && !isTooltip(w) && w.name == "LiFi Menu"
                && w.geometry.width() > 100;
        });
        QVERIFY2(notice, "no error dialog");
        QVERIFY2(x.isOnTop(notice->id), "the error dialog is behind another window");
        QVERIFY2(QRect(0, 0, 1024, 768).contains(notice->geometry),
                 qPrintable(QDebug::toString(notice->geometry)));
        const ScreenPicture picture(
            shot(QStringLiteral("11-error-dialog-") + QTest::currentDataTag()));
        QVERIFY2(app.lines().filter(QRegularExpression("^error : 4")).size() >= 1,
                 app.output().constData());

        if (byQuitButton) {
            const QList<QPoint> buttons = picture.dialogButtons(notice->geometry);
            QCOMPARE(buttons.size(), 1);
            QVERIFY(x.click(buttons.first()));
        } else {
            QVERIFY(x.closeWindow(notice->id));
        }
        QVERIFY2(app.waitForExit(kWaitMs), "closing the notice did not end the program");
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
    }

    // A panel that starts after the program still gets the icon.
    void lateTray()
    {
        x.stopTray();
        QVERIFY(!x.hasTrayHost());
        sandbox.clearToolLog();
        AppRun app(appEnvironment());
        QVERIFY(app.start());
        QTRY_VERIFY_WITH_TIMEOUT(sandbox.toolCommands().contains(QStringList{"-s"}), kWaitMs);
        QVERIFY(!findWindow(isTrayIcon));
        shot("12-no-tray-yet");

        const QString error = x.startTray();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const std::optional<Window> icon = waitForWindow(isTrayIcon);
        QVERIFY2(icon, "the tray that came later never got the icon");
        shot("13-late-tray");
        qInfo("%s", qPrintable(x.tree()));

        std::optional<Window> menu = openMenu();
        QVERIFY2(menu, "the late icon opens no menu");
        const ScreenPicture picture = menuShot(*menu, "14-late-tray-menu");
        QCOMPARE(picture.menuRows(menu->geometry).size(), kRows.size());
        QVERIFY(closeMenu(*menu));
    }
};

QTEST_GUILESS_MAIN(TestE2eJourney)
#include "test_e2e_journey.moc"
