// The real program on a real X display with a real XEmbed tray (trayer), the simulated adapter
// and a real keyring, used the way a person uses it: pointer and keyboard through xdotool. What
// happened is read back from what the program and the simulator expose (the simulator's command
// log, the program's standard output, the keyring, the preference file, the windows on the
// display); the screenshots of every step land in <build>/e2e-screenshots. The suite runs on a
// session bus of its own (ctest starts it under dbus-run-session) and starts its own keyring.
#include "core/beamctl/Protocol.h"
#include "e2e/AppRun.h"
#include "e2e/ScreenPicture.h"
#include "e2e/XSession.h"
#include "support/TestSupport.h"
#include "system/StoredKeys.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSettings>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>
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

    // The dialog's buttons once it is drawn: a window is mapped before it is painted, and a
    // busy machine may show it black for a while.
    QList<QPoint> drawnDialogButtons(const QRect &dialog, qsizetype expected, const QString &name)
    {
        QList<QPoint> buttons;
        QElapsedTimer waited;
        waited.start();
        do {
            buttons = ScreenPicture(shot(name)).dialogButtons(dialog);
            if (buttons.size() == expected)
                break;
            QTest::qWait(100);
        } while (waited.elapsed() < kWaitMs);
        return buttons;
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
            if (attempt == 5 || (!moved && picture.menuRows(menu.geometry).size() == kRows.size()))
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

    // ---- a list that changes while the menu is open ----------------------------------------

    QString scenarioFile() const { return QDir(sandbox.path()).filePath("live-scenario.json"); }

    // The networks in range from now on, all open unless named in `locked`; strengths from
    // `strength` up. Written whole at once, so the simulator never reads half a file.
    void writeScenario(const QStringList &names, int strength = 50,
                       const QStringList &locked = {}) const
    {
        QJsonArray networks;
        for (qsizetype i = 0; i < names.size(); ++i) {
            const bool isLocked = locked.contains(names.at(i));
            networks.append(QJsonObject{{"SSID", names.at(i)},
                                        {"RSSI", QString::number((strength + int(i) * 7) % 100)},
                                        {"Encrypt", isLocked ? "WPA2" : "NONE"},
                                        {"password", isLocked ? "locked-pass1" : ""}});
        }
        QSaveFile file(scenarioFile());
        if (file.open(QIODevice::WriteOnly)) {
            file.write(QJsonDocument(networks).toJson(QJsonDocument::Compact));
            file.commit();
        }
    }

    QProcessEnvironment liveEnvironment(const QString &tool = QString()) const
    {
        QProcessEnvironment env = appEnvironment(tool);
        env.insert("BEAMCTL_SIM_SCENARIO", scenarioFile());
        env.insert("BEAMCTL_SIM_CONNECT_MS", "0");
        return env;
    }

    // Starts the program with these networks in range and waits until it has joined the first.
    std::unique_ptr<AppRun> startJoined(const QStringList &names, const QStringList &locked = {})
    {
        writeScenario(names, 50, locked);
        sandbox.clearToolLog();
        auto app = std::make_unique<AppRun>(liveEnvironment());
        if (!app->start() || !waitForLine(*app, 0, "ASSOCIATED"))
            return nullptr;
        return app;
    }

    // Waits until the program has asked for the list twice more, so that it has read an answer
    // given after this call.
    bool waitForRefresh() const
    {
        const auto lists
            = [this] { return sandbox.toolCommands().count(QStringList{Key::Beamctl::k_list}); };
        const qsizetype seen = lists();
        QDeadlineTimer deadline(kWaitMs);
        while (lists() < seen + 2 && !deadline.hasExpired())
            QTest::qWait(100);
        return lists() >= seen + 2;
    }

    // Moves the keyboard highlight down until it is on row `row` (an index into the rows).
    bool highlight(const Window &menu, int row) const
    {
        for (int press = 0; press < 60; ++press) {
            const ScreenPicture picture(x.screenshot(shots.filePath("highlight-probe.png")));
            const QList<int> rows = picture.menuRows(menu.geometry);
            if (picture.highlightedRow(menu.geometry, rows) == row)
                return true;
            x.key(QStringLiteral("Down"));
            QTest::qWait(120);
        }
        return false;
    }

    // The menu's picture without the signal column, whose bars follow the strengths.
    QImage menuWithoutSignals(const QImage &screen, const QRect &menu) const
    {
        return screen.copy(menu.adjusted(0, 0, -44, 0)).convertToFormat(QImage::Format_RGB32);
    }

    QPoint rowPoint(const Window &menu, int centre) const
    {
        return QPoint(menu.geometry.left() + menu.geometry.width() / 3, centre);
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
        // Once the tool and the keychain have it, no copy of the typed password is left in the
        // program's memory: not as typed, not as sent, in the program's own UTF-16 text.
        for (const QString &form : {kTyped, kSent}) {
            const QByteArray utf16(reinterpret_cast<const char *>(form.utf16()),
                                   form.size() * qsizetype(sizeof(char16_t)));
            const qsizetype copies = TestSupport::occurrencesInMemory(app.processId(), utf16);
            QVERIFY2(copies == 0,
                     qPrintable(QStringLiteral("%1 copies of %2").arg(copies).arg(form)));
        }

        // The tooltip follows the header. The pointer has to arrive for the hover to count.
        QVERIFY(x.moveTo(QPoint(400, 600)));
        QTest::qWait(200);
        QVERIFY(x.moveTo(icon->geometry.center()));
        const std::optional<Window> tooltip = waitForWindow(isTooltip);
        QVERIFY2(tooltip, "no tooltip over the tray icon");
        shot("05-tooltip");
        QVERIFY(x.moveTo(QPoint(400, 600)));
        QVERIFY(waitUntilGone(tooltip->id));

        // A poll after the tooltip's: the header shows the link as it is now.
        QVERIFY2(waitForLine(app, app.output().size(), "ASSOCIATED"), app.output().constData());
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
        const QList<QPoint> buttons
            = drawnDialogButtons(dialog->geometry, 2, QStringLiteral("07-disconnect-dialog"));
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

    // The keyboard is on Charlie; Bravo, above it, leaves; after a refresh, Enter joins Charlie.
    void theHighlightStaysOnItsNetwork()
    {
        const std::unique_ptr<AppRun> app = startJoined({"Alpha", "Bravo", "Charlie", "Delta"});
        QVERIFY2(app, "the program did not start and join");
        std::optional<Window> menu = openMenu();
        QVERIFY(menu);
        QVERIFY2(highlight(*menu, 2), "the arrow keys never reached Charlie");
        shot("20-charlie-highlighted");

        writeScenario({"Alpha", "Charlie", "Delta"}, 80);
        QVERIFY(waitForRefresh());
        const ScreenPicture picture(shot("21-bravo-left-while-open"));
        const QList<int> rows = picture.menuRows(menu->geometry);
        QCOMPARE(rows.size(), 4); // the open menu holds still
        QCOMPARE(picture.highlightedRow(menu->geometry, rows), 2);

        const qsizetype before = sandbox.toolCommands().size();
        QVERIFY(x.key("Return"));
        QVERIFY(waitUntilGone(menu->id));
        QVERIFY(waitForCommands(before, {{"-d"}, {"-c", "Charlie"}}));

        // Opened again, it shows the list as it is now.
        menu = openMenu();
        QVERIFY(menu);
        const ScreenPicture reopened(shot("22-reopened-without-bravo"));
        QCOMPARE(reopened.menuRows(menu->geometry).size(), 3);
        QVERIFY(closeMenu(*menu));
    }

    // A press held while the list changes joins the pressed network when it is released.
    void aPressHeldAcrossARefreshJoinsThePressedNetwork()
    {
        const std::unique_ptr<AppRun> app = startJoined({"Alpha", "Bravo", "Charlie", "Delta"});
        QVERIFY2(app, "the program did not start and join");
        std::optional<Window> menu = openMenu();
        QVERIFY(menu);
        const QList<int> rows = ScreenPicture(shot("23-before-press")).menuRows(menu->geometry);
        QCOMPARE(rows.size(), 4);

        QVERIFY(x.press(rowPoint(*menu, rows.at(3))));
        writeScenario({"Aardvark", "Alpha", "Bravo", "Charlie", "Delta"}, 20);
        QVERIFY(waitForRefresh());
        shot("24-pressed-across-a-refresh");
        const qsizetype before = sandbox.toolCommands().size();
        QVERIFY(x.release());
        QVERIFY(waitUntilGone(menu->id));
        QVERIFY(waitForCommands(before, {{"-d"}, {"-c", "Delta"}}));
    }

    // Fifty networks, scrolled with the wheel and the keys, under six seconds of refreshes that
    // change every strength: the menu stays open, fitted to the screen, at the same place.
    void aLongMenuScrollsAndHoldsStill()
    {
        QStringList names;
        for (int i = 0; i < 50; ++i)
            names << QStringLiteral("Net-%1").arg(i, 2, 10, QLatin1Char('0'));
        const std::unique_ptr<AppRun> app = startJoined(names);
        QVERIFY2(app, "the program did not start and join");
        std::optional<Window> menu = openMenu();
        QVERIFY(menu);
        QVERIFY2(QRect(0, 0, 1024, 768).contains(menu->geometry),
                 qPrintable(QDebug::toString(menu->geometry)));

        QVERIFY(x.moveTo(QPoint(menu->geometry.center().x(), menu->geometry.center().y())));
        QTest::qWait(200);
        QVERIFY(x.wheel(4));
        for (int press = 0; press < 25; ++press)
            QVERIFY(x.key("Down"));
        QTest::qWait(500);
        const QImage scrolled = menuWithoutSignals(shot("25-long-menu-scrolled"), menu->geometry);

        for (int second = 0; second < 6; ++second) {
            writeScenario(names, 10 + 15 * second);
            QTest::qWait(1000);
        }
        QVERIFY2(findWindow([&](const Window &w) { return w.id == menu->id; }),
                 "the menu closed by itself");
        const QImage later
            = menuWithoutSignals(shot("26-long-menu-six-seconds-later"), menu->geometry);
        QVERIFY2(later == scrolled, "the open menu moved under the user");
        QVERIFY(closeMenu(*menu));
    }

    // While the tool takes three seconds to scan, the menu opens and its highlight moves at once.
    void theMenuAnswersWhileTheToolScans()
    {
        writeScenario({"Alpha", "Bravo", "Charlie"});
        const QString started = QDir(sandbox.path()).filePath("scans-started");
        QFile::remove(started);
        const QString tool = sandbox.writeScript(
            "slow-scan",
            QStringLiteral("#!/bin/sh\n"
                           "if [ \"$1\" = -l ]; then echo >> '%1'; sleep 3; fi\n"
                           "exec '%2' \"$@\"\n")
                .arg(started, TestSupport::simulatorPath())
                .toUtf8());
        const auto scans = [&] {
            QFile file(started);
            return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
        };
        sandbox.clearToolLog();
        AppRun app(liveEnvironment(tool));
        QVERIFY(app.start());
        const std::optional<Window> icon = waitForWindow(isTrayIcon);
        QVERIFY(icon);
        QVERIFY(waitForLine(app, 0, "ASSOCIATED"));

        // Right after a scan has begun: it has three seconds to go. Two scans on, so that the rows
        // of the one before are in the menu (the join's own poll may have come before any list).
        const qsizetype before = scans() + 1;
        QTRY_VERIFY_WITH_TIMEOUT(scans() > before, kWaitMs);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(x.click(icon->geometry.center()));
        const std::optional<Window> menu = waitForWindow(isMenu);
        QVERIFY(menu);
        const qint64 opened = clock.elapsed();
        QVERIFY2(opened < 1500, qPrintable(QStringLiteral("the menu took %1 ms").arg(opened)));
        QVERIFY(x.key("Down"));
        QVERIFY(x.key("Down"));
        // Disconnect, then the first row: the highlight is on a row as soon as the keys are read.
        int highlighted = -1;
        while (highlighted < 0 && clock.elapsed() < 2500) {
            const ScreenPicture picture(shot("27-highlight-during-a-scan"));
            highlighted = picture.highlightedRow(menu->geometry, picture.menuRows(menu->geometry));
        }
        const qint64 moved = clock.elapsed();
        QVERIFY2(highlighted >= 0, "the highlight did not move");
        QVERIFY2(moved < 2500, qPrintable(QStringLiteral("the highlight took %1 ms").arg(moved)));
        QCOMPARE(scans(), before + 1); // all of it within one scan
        QVERIFY(closeMenu(*menu));
    }

    // The title bar's close of the password dialog is Cancel: the network asked for was never
    // joined, and the one still joined stays checked.
    void closingThePasswordDialogKeepsTheJoinedChoice()
    {
        const std::unique_ptr<AppRun> app = startJoined({"Alpha", "Locked"}, {"Locked"});
        QVERIFY2(app, "the program did not start and join");
        std::optional<Window> menu = openMenu();
        QVERIFY(menu);
        QList<int> rows = ScreenPicture(shot("28-before-locked")).menuRows(menu->geometry);
        QCOMPARE(rows.size(), 2);
        QVERIFY(x.click(rowPoint(*menu, rows.at(1))));
        const auto isPrompt
            = [](const Window &w) { return w.topLevel && w.name.startsWith("Join LiFi network"); };
        std::optional<Window> dialog = waitForWindow(isPrompt);
        QVERIFY2(dialog, "no password dialog");
        QTRY_COMPARE_WITH_TIMEOUT(storedChoice(), QStringLiteral("Locked"), kWaitMs);

        QVERIFY(x.closeWindow(dialog->id));
        QVERIFY(waitUntilGone(dialog->id));
        QTRY_COMPARE_WITH_TIMEOUT(storedChoice(), QStringLiteral("Alpha"), kWaitMs);
        menu = openMenu();
        QVERIFY(menu);
        const ScreenPicture picture(shot("29-after-closing-the-prompt"));
        rows = picture.menuRows(menu->geometry);
        QCOMPARE(picture.checkedRows(menu->geometry, rows), QList<int>{0});

        // So it asks for the password again, not whether to disconnect.
        QVERIFY(x.click(rowPoint(*menu, rows.at(1))));
        dialog = waitForWindow(isPrompt);
        QVERIFY2(dialog, "the second click did not ask for the password");
        QVERIFY(x.closeWindow(dialog->id));
        QVERIFY(waitUntilGone(dialog->id));
    }

    // Join takes the dialog away the moment it is pressed, though the adapter takes three seconds
    // to answer the join.
    void theDialogGoesAtOnceOnJoin()
    {
        const QString tool = sandbox.writeScript(
            "slow-join",
            QStringLiteral("#!/bin/sh\n[ \"$1\" = -c ] && sleep 3\nexec '%1' \"$@\"\n")
                .arg(TestSupport::simulatorPath())
                .toUtf8());
        writeScenario({"Alpha", "Locked"}, 50, {"Locked"});
        sandbox.clearToolLog();
        AppRun app(liveEnvironment(tool));
        QVERIFY(app.start());
        QVERIFY2(waitForLine(app, 0, "ASSOCIATED"), "the program did not start and join");
        std::optional<Window> menu = openMenu();
        QVERIFY(menu);
        const QList<int> rows
            = ScreenPicture(shot("29b-before-slow-join")).menuRows(menu->geometry);
        QCOMPARE(rows.size(), 2);
        QVERIFY(x.click(rowPoint(*menu, rows.at(1))));
        const std::optional<Window> dialog = waitForWindow(
            [](const Window &w) { return w.topLevel && w.name.startsWith("Join LiFi network"); });
        QVERIFY2(dialog, "no password dialog");
        QTest::qWait(300);
        const qsizetype before = sandbox.toolCommands().size();
        QVERIFY(x.type(QStringLiteral("locked-pass1")));
        QVERIFY(x.key(QStringLiteral("Return")));
        QElapsedTimer clock;
        clock.start();
        QVERIFY2(waitUntilGone(dialog->id, 1500), "the dialog stayed while the join ran");
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(waitForCommands(before, {{"-d"}, {"-c", "Locked", "locked-pass1"}}));
        QTRY_COMPARE_WITH_TIMEOUT(storedChoice(), QStringLiteral("Locked"), kWaitMs);
        // The password may have been kept: the later steps expect Locked to ask for it.
        QProcess::execute("secret-tool",
                          {"clear", "server", Key::Chain::k_service, "user", "Locked"});
    }

    // The tray icon tells the state: joining, joined, off all look different on the panel.
    void theTrayIconShowsTheState()
    {
        writeScenario({"Alpha", "Bravo"});
        sandbox.clearToolLog();
        QProcessEnvironment env = liveEnvironment();
        env.insert("BEAMCTL_SIM_CONNECT_MS", "4000"); // long enough to see the join under way
        AppRun app(env);
        QVERIFY(app.start());
        const std::optional<Window> icon = waitForWindow(isTrayIcon);
        QVERIFY(icon);
        const auto iconPicture = [&](const QString &name) {
            return x.screenshot(shots.filePath(name + QStringLiteral(".png")))
                .copy(icon->geometry)
                .convertToFormat(QImage::Format_RGB32);
        };
        QVERIFY2(waitForLine(app, 0, "AUTHENTICATED")
                     || waitForLine(app, 0, "ASSOCIATION_REQUESTED")
                     || waitForLine(app, 0, "AUTHENTICATION_REQUESTED"),
                 app.output().constData());
        QTest::qWait(300);
        const QImage joining = iconPicture("30-tray-joining");
        QVERIFY2(waitForLine(app, 0, "ASSOCIATED"), app.output().constData());
        QTest::qWait(300);
        const QImage joined = iconPicture("31-tray-joined");

        // The Disconnect item, first under the header, from the keyboard.
        std::optional<Window> menu = openMenu();
        QVERIFY(menu);
        const qsizetype printed = app.output().size();
        QVERIFY(x.key("Down"));
        QVERIFY(x.key("Return"));
        QVERIFY(waitUntilGone(menu->id));
        QVERIFY2(waitForLine(app, printed, "DISASSOCIATED"), app.output().mid(printed).constData());
        QTest::qWait(300);
        const QImage off = iconPicture("32-tray-off");

        QVERIFY2(joining != joined, "joining and joined look the same");
        QVERIFY2(joined != off, "joined and off look the same");
        QVERIFY2(joining != off, "joining and off look the same");
    }

    // In French, the program speaks French: its menu and its dialogs (read back by their window
    // titles; the pictures are for the eye).
    void speaksTheUsersLanguage()
    {
        // Nothing chosen and nothing kept from the tests before: Locked asks for its password.
        QProcess::execute("secret-tool",
                          {"clear", "server", Key::Chain::k_service, "user", "Locked"});
        QFile::remove(sandbox.settingsFile());
        writeScenario({"Alpha", "Locked"}, 50, {"Locked"});
        sandbox.clearToolLog();
        QProcessEnvironment env = liveEnvironment();
        env.insert("LANGUAGE", "fr");
        env.insert("LANG", "fr_FR.UTF-8");
        AppRun app(env);
        QVERIFY(app.start());
        QVERIFY2(waitForLine(app, 0, "ASSOCIATED"), app.output().constData());
        std::optional<Window> menu = openMenu();
        QVERIFY(menu);
        const QList<int> rows = ScreenPicture(shot("33-french-menu")).menuRows(menu->geometry);
        QCOMPARE(rows.size(), 2);
        // Alpha, the joined network, asks whether to leave it.
        QVERIFY(x.click(rowPoint(*menu, rows.at(0))));
        std::optional<Window> dialog = waitForWindow([](const Window &w) {
            return w.topLevel && w.name.startsWith("Déconnexion du réseau LiFi");
        });
        QVERIFY2(dialog, "no French disconnect dialog");
        shot("34-french-disconnect-dialog");
        QVERIFY(x.closeWindow(dialog->id));
        QVERIFY(waitUntilGone(dialog->id));

        // Locked asks for its password.
        menu = openMenu();
        QVERIFY(menu);
        QVERIFY(x.click(rowPoint(*menu, rows.at(1))));
        dialog = waitForWindow([](const Window &w) {
            return w.topLevel && w.name.startsWith("Connexion à un réseau LiFi");
        });
        QVERIFY2(dialog, "no French password dialog");
        shot("35-french-password-dialog");
        QVERIFY(x.closeWindow(dialog->id));
        QVERIFY(waitUntilGone(dialog->id));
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
        const QList<QPoint> buttons = drawnDialogButtons(
            notice->geometry, 1, QStringLiteral("11-error-dialog-") + QTest::currentDataTag());
        QVERIFY2(app.lines().filter(QRegularExpression("^error : 4")).size() >= 1,
                 app.output().constData());

        if (byQuitButton) {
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
