// Where the program's own menu opens on a real X display (Xvfb) when a StatusNotifierItem host
// calls Activate(x, y) over D-Bus: this suite is the host (and the tray's watcher) on a session
// bus of its own, and reserves a panel's strip on the screen as a window manager does
// (_NET_WORKAREA). The program runs at a scale of 1 and of 2, and the host sends its point the
// ways real ones do: KDE Plasma's in device pixels, MATE's (0, 25) relative to the icon. The menu
// must open at the icon, beside the panel and never over it.
#include "e2e/AppRun.h"
#include "e2e/StatusNotifierWatcher.h"
#include "e2e/XSession.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QtTest>

#include <memory>

namespace {
constexpr int kWaitMs = 30000;
const QByteArray kScenario = R"([
  {"SSID": "Hall", "RSSI": "80", "Encrypt": "NONE"},
  {"SSID": "Desk", "RSSI": "40", "Encrypt": "NONE"}
])";
// The display XSession makes, in device pixels.
const QRect kScreen(0, 0, 1024, 768);
} // namespace

class TestE2ePlacement : public QObject
{
    Q_OBJECT
    TestSupport::Sandbox sandbox;
    XSession x;
    StatusNotifierWatcher watcher;
    QDir shots;

    QString item() const { return watcher.registeredStatusNotifierItems().value(0); }

    bool setWorkArea(const QRect &free) const
    {
        return x.runTool(QStringLiteral("xprop"),
                         {QStringLiteral("-root"), QStringLiteral("-f"),
                          QStringLiteral("_NET_WORKAREA"), QStringLiteral("32c"),
                          QStringLiteral("-set"), QStringLiteral("_NET_WORKAREA"),
                          QStringLiteral("%1,%2,%3,%4")
                              .arg(free.x())
                              .arg(free.y())
                              .arg(free.width())
                              .arg(free.height())});
    }

private slots:
    void initTestCase()
    {
        shots.setPath(QStringLiteral(LIFI_BINARY_DIR "/e2e-screenshots"));
        QVERIFY(shots.mkpath("."));
        const QString error = x.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(watcher.registerOnSessionBus(),
                 "cannot own org.kde.StatusNotifierWatcher: run the suite under "
                 "dbus-run-session, as ctest does");
        sandbox.useScenario(kScenario);
    }

    void theMenuOpensAtTheIconBesideThePanel_data()
    {
        QTest::addColumn<QString>("scale");
        QTest::addColumn<QRect>("free"); // what the panel leaves, device pixels
        QTest::addColumn<QPoint>("pointer"); // device pixels
        QTest::addColumn<QPoint>("host"); // as the host sends it
        QTest::addColumn<int>("iconX"); // device pixels

        const QRect bottomPanel(0, 0, 1024, 724);
        const QRect topPanel(0, 24, 1024, 744);
        QTest::newRow("Plasma at a scale of 2: device pixels")
            << "2" << bottomPanel << QPoint(900, 746) << QPoint(896, 740) << 900;
        QTest::newRow("Plasma at a scale of 2, from the keyboard")
            << "2" << bottomPanel << QPoint(300, 300) << QPoint(896, 740) << 896;
        QTest::newRow("Plasma at a scale of 1")
            << "1" << bottomPanel << QPoint(600, 746) << QPoint(596, 730) << 600;
        QTest::newRow("MATE: (0,25)") << "1" << topPanel << QPoint(980, 12) << QPoint(0, 25) << 980;
        QTest::newRow("MATE at a scale of 2: (0,25)")
            << "2" << topPanel << QPoint(500, 12) << QPoint(0, 25) << 500;
    }
    void theMenuOpensAtTheIconBesideThePanel()
    {
        QFETCH(QString, scale);
        QFETCH(QRect, free);
        QFETCH(QPoint, pointer);
        QFETCH(QPoint, host);
        QFETCH(int, iconX);
        // The strip is reserved before the program starts, as a panel's is at login.
        QVERIFY(setWorkArea(free));
        QVERIFY(x.moveTo(pointer));

        QProcessEnvironment env = x.environment();
        env.insert("XDG_RUNTIME_DIR", sandbox.path());
        env.insert("QT_SCALE_FACTOR", scale);
        AppRun app(env);
        QVERIFY(app.start());
        QTRY_VERIFY_WITH_TIMEOUT(!item().isEmpty(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(app.output().contains("ASSOCIATED"), kWaitMs);
        // The list that follows the join, so that the menu has all its rows.
        const qsizetype polled = app.lines().size();
        QTRY_VERIFY_WITH_TIMEOUT(app.lines().size() >= polled + 2, kWaitMs);

        QDBusMessage activate = QDBusMessage::createMethodCall(
            StatusNotifierWatcher::serviceOf(item()), StatusNotifierWatcher::pathOf(item()),
            QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
        activate.setArguments({host.x(), host.y()});
        const QDBusMessage reply = QDBusConnection::sessionBus().call(activate, QDBus::Block, 5000);
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));

        QList<XSession::Window> shown;
        QTRY_VERIFY_WITH_TIMEOUT(!(shown = x.windows("lifi-menu")).isEmpty(), kWaitMs);
        // Its full size, once laid out.
        QTest::qWait(300);
        shown = x.windows("lifi-menu");
        const QRect menu = shown.last().geometry;
        x.screenshot(shots.filePath(
            QStringLiteral("80-menu-%1.png")
                .arg(QString::fromLatin1(QTest::currentDataTag())
                         .replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")),
                                  QStringLiteral("-")))));
        qInfo("menu at %s", qPrintable(QDebug::toString(menu)));
        // On the screen, clear of the panel, against the panel's inner edge.
        QVERIFY2(free.contains(menu), qPrintable(QDebug::toString(menu)));
        const int slack = scale.toInt(); // a logical pixel's rounding
        if (free.top() > 0)
            QVERIFY(qAbs(menu.top() - free.top()) <= slack);
        else
            QVERIFY(qAbs(menu.bottom() + 1 - (free.bottom() + 1)) <= slack);
        // At the icon: above or below it, or pushed in from the screen's edge.
        QVERIFY2(menu.left() <= iconX && menu.right() + slack >= qMin(iconX, kScreen.right()),
                 qPrintable(QDebug::toString(menu)));

        QVERIFY(x.key(QStringLiteral("Escape")));
        QTRY_VERIFY_WITH_TIMEOUT(x.windows("lifi-menu").isEmpty(), kWaitMs);
    }
};

QTEST_GUILESS_MAIN(TestE2ePlacement)
#include "test_e2e_placement.moc"
