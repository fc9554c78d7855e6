// A StatusNotifierItem tray, the kind KDE Plasma and GNOME's AppIndicator extension are: this
// suite is the tray's watcher on a session bus of its own (ctest starts it under dbus-run-session)
// and starts the real program on an X display without any XEmbed tray. The program must register
// its item there, its tooltip must follow the header, and the host's Activate and ContextMenu calls
// must open the program's own menu, with its network rows, at the pointer.
#include "e2e/AppRun.h"
#include "e2e/ScreenPicture.h"
#include "e2e/StatusNotifierWatcher.h"
#include "e2e/XSession.h"
#include "resources/KeyConstants.h"
#include "support/TestSupport.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QtTest>

#include <algorithm>
#include <optional>

namespace {
constexpr int kWaitMs = 30000;
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
// Open networks first: the launch join needs no keyring, and there is none on this bus.
const QByteArray kScenario = R"([
  {"SSID": "Hall", "RSSI": "80", "Encrypt": "NONE"},
  {"SSID": "Lab", "RSSI": "55", "Encrypt": "WPA2", "password": "lab-password"},
  {"SSID": "Desk", "RSSI": "20", "Encrypt": "NONE"}
])";
const int kRowCount = 3;

using Window = XSession::Window;

bool isMenu(const Window &w)
{
    // A popup placed by the program itself that is not a tooltip.
    return w.topLevel && w.overrideRedirect && !w.hasType("_NET_WM_WINDOW_TYPE_TOOLTIP");
}
} // namespace

class TestE2eStatusNotifier : public QObject
{
    Q_OBJECT
    TestSupport::Sandbox sandbox;
    XSession x;
    StatusNotifierWatcher watcher;
    std::unique_ptr<AppRun> app;
    QDir shots;

    QString item() const { return watcher.registeredStatusNotifierItems().value(0); }

    QDBusMessage itemCall(const QString &interface, const QString &method,
                          const QVariantList &arguments) const
    {
        QDBusMessage call = QDBusMessage::createMethodCall(StatusNotifierWatcher::serviceOf(item()),
                                                           StatusNotifierWatcher::pathOf(item()),
                                                           interface, method);
        call.setArguments(arguments);
        return call;
    }

    // The title part of the item's ToolTip property, a (icon name, icon pixmaps, title,
    // description) structure.
    QString tooltipTitle() const
    {
        const QDBusReply<QDBusVariant> reply = QDBusConnection::sessionBus().call(
            itemCall("org.freedesktop.DBus.Properties", "Get", {kItemInterface, "ToolTip"}),
            QDBus::Block, 5000);
        if (!reply.isValid())
            return QString();
        const QDBusArgument argument = reply.value().variant().value<QDBusArgument>();
        QString iconName, title, description;
        argument.beginStructure();
        argument >> iconName;
        argument.beginArray();
        while (!argument.atEnd()) {
            int width = 0, height = 0;
            QByteArray pixels;
            argument.beginStructure();
            argument >> width >> height >> pixels;
            argument.endStructure();
        }
        argument.endArray();
        argument >> title >> description;
        argument.endStructure();
        return title;
    }

    std::optional<Window> shownMenu() const
    {
        const QList<Window> all = x.windows("lifi-menu");
        const auto menu = std::find_if(all.begin(), all.end(), isMenu);
        return menu != all.end() ? std::optional<Window>(*menu) : std::nullopt;
    }

    std::optional<Window> waitForMenu() const
    {
        QDeadlineTimer deadline(kWaitMs);
        while (!shownMenu() && !deadline.hasExpired())
            QTest::qWait(100);
        if (!shownMenu())
            qWarning("the display holds:\n%s", qPrintable(x.tree()));
        return shownMenu();
    }

    bool waitForNoMenu() const
    {
        QDeadlineTimer deadline(kWaitMs);
        while (shownMenu() && !deadline.hasExpired())
            QTest::qWait(100);
        return !shownMenu();
    }

private slots:
    void initTestCase()
    {
        shots.setPath(QStringLiteral(LIFI_BINARY_DIR "/e2e-screenshots"));
        QVERIFY(shots.mkpath("."));
        for (const QString &old : shots.entryList({"2*.png"}, QDir::Files))
            shots.remove(old);

        // The watcher first: the program looks for a tray host once, when it starts.
        QVERIFY2(watcher.registerOnSessionBus(),
                 "cannot own org.kde.StatusNotifierWatcher: run the suite under dbus-run-session, "
                 "as ctest does");
        const QString error = x.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(!x.hasTrayHost());

        sandbox.useScenario(kScenario);
        QProcessEnvironment env = x.environment();
        env.insert("XDG_RUNTIME_DIR", sandbox.path());
        app = std::make_unique<AppRun>(env);
        QVERIFY(app->start());
    }

    void cleanupTestCase() { app.reset(); }

    void registersItsItem()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!item().isEmpty(), kWaitMs);
        qInfo("item %s", qPrintable(item()));
        QCOMPARE(watcher.registeredStatusNotifierItems().size(), 1);
        // The launch join makes the link; the tooltip says so, as the header does, and names the
        // network.
        QTRY_COMPARE_WITH_TIMEOUT(tooltipTitle(), Key::LiFiStates::k_On + QStringLiteral("\nHall"),
                                  kWaitMs);
    }

    void hostCallsOpenTheMenu_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<QString>("shot");
        QTest::newRow("Activate") << "Activate" << QPoint(900, 6) << "20-sni-activate";
        QTest::newRow("ContextMenu") << "ContextMenu" << QPoint(300, 8) << "21-sni-contextmenu";
        QTest::newRow("SecondaryActivate")
            << "SecondaryActivate" << QPoint(1010, 400) << "22-sni-secondaryactivate";
    }

    void hostCallsOpenTheMenu()
    {
        QFETCH(QString, method);
        QFETCH(QPoint, pointer);
        QFETCH(QString, shot);
        QVERIFY(!item().isEmpty());
        QVERIFY(waitForNoMenu());

        // Where the user clicked; hosts send a position too, which need not be the pointer's.
        QVERIFY(x.moveTo(pointer));
        QDBusConnection::sessionBus().asyncCall(
            itemCall(kItemInterface, method, {pointer.x() + 5, pointer.y() + 5}));
        const std::optional<Window> menu = waitForMenu();
        QVERIFY2(menu, qPrintable(method + " opened no menu"));
        const QRect shape = menu->geometry;
        QVERIFY2(shape.width() >= 150 && shape.height() >= 26 * (kRowCount + 2),
                 qPrintable(QDebug::toString(shape)));
        QVERIFY2(QRect(0, 0, 1024, 768).contains(shape), qPrintable(QDebug::toString(shape)));
        QVERIFY2(shape.adjusted(-2, -2, 2, 2).contains(pointer),
                 qPrintable(QDebug::toString(shape) + " is not at the pointer"));

        const ScreenPicture picture(x.screenshot(shots.filePath(shot + ".png")));
        QVERIFY(!picture.isNull());
        // Our own rows, which a menu drawn by the host would not carry.
        const QList<int> rows = picture.menuRows(shape);
        QCOMPARE(rows.size(), kRowCount);
        QCOMPARE(picture.checkedRows(shape, rows), QList<int>{0});
        QCOMPARE(picture.headerDot(shape), ScreenPicture::Dot::Green);

        // Away from the menu, a click closes it.
        QVERIFY(x.click(QPoint(shape.left() > 200 ? 40 : 1000, 700)));
        QVERIFY(waitForNoMenu());
    }

    // The menu opened over D-Bus is the whole menu: its last item, Quit, ends the program.
    void quitFromTheMenu()
    {
        QVERIFY(x.moveTo(QPoint(600, 6)));
        QDBusConnection::sessionBus().asyncCall(itemCall(kItemInterface, "Activate", {600, 6}));
        const std::optional<Window> menu = waitForMenu();
        QVERIFY(menu);
        const QList<int> rows = ScreenPicture(x.screenshot(shots.filePath("23-sni-quit.png")))
                                    .menuRows(menu->geometry);
        QCOMPARE(rows.size(), kRowCount);
        QVERIFY(x.click(QPoint(menu->geometry.left() + menu->geometry.width() / 3,
                               (rows.last() + 13 + menu->geometry.bottom()) / 2 + 2)));
        QVERIFY2(app->waitForExit(kWaitMs), "Quit did not end the program");
        QCOMPARE(app->exitStatus(), QProcess::NormalExit);
        QCOMPARE(app->exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestE2eStatusNotifier)
#include "test_e2e_statusnotifier.moc"
