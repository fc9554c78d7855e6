// A real panel that comes after the program, as at login: Xfce's panel (its notification area
// is a StatusNotifierItem host and watcher, and an XEmbed tray) on a private X display and a
// session bus of its own (ctest starts the suite under dbus-run-session). The program starts
// first, with no tray anywhere; once the panel is up its icon must show there, one icon only; the
// panel killed and started again must show it again. The icon is found on the screen by its
// colour, and quitting the program takes it away, which shows that it was the program's.
#include "e2e/AppRun.h"
#include "e2e/XSession.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QStandardPaths>
#include <QtTest>

namespace {
constexpr int kWaitMs = 30000;
const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
// The blue of the program's icons while a link is up.
const QColor kIconBlue(0x1f, 0x6f, 0xd1);
const QByteArray kScenario = R"([{"SSID": "Hall", "RSSI": "80", "Encrypt": "NONE"}])";
} // namespace

class TestE2ePanel : public QObject
{
    Q_OBJECT
    TestSupport::Sandbox sandbox;
    XSession x;
    QProcess panel;
    std::unique_ptr<AppRun> app;
    QDir shots;
    int shot = 0;

    QString startPanel()
    {
        panel.setProcessEnvironment(x.environment());
        panel.setStandardOutputFile(QProcess::nullDevice());
        panel.setStandardErrorFile(QProcess::nullDevice());
        // No window manager on this display: the panel is told not to wait for one.
        panel.start(QStringLiteral("xfce4-panel"), {QStringLiteral("--disable-wm-check")});
        return panel.waitForStarted(kWaitMs) ? QString() : panel.errorString();
    }

    // The items the panel's watcher lists.
    QStringList panelItems() const
    {
        QDBusMessage get = QDBusMessage::createMethodCall(
            kWatcher, QStringLiteral("/StatusNotifierWatcher"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get.setArguments({kWatcher, QStringLiteral("RegisteredStatusNotifierItems")});
        get.setAutoStartService(false);
        const QDBusReply<QDBusVariant> reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 5000);
        return reply.isValid() ? reply.value().variant().toStringList() : QStringList();
    }

    // The program's item is the only one on this bus.
    bool programListed() const
    {
        const QStringList items = panelItems();
        return items.size() == 1 && items.first().endsWith(QLatin1String("/StatusNotifierItem"));
    }

    // Pixels of the icon's blue along the top of the screen, where the panel is.
    int iconPixels()
    {
        const QString path = shots.filePath(QStringLiteral("panel-%1.png").arg(++shot));
        const QImage screen = x.screenshot(path);
        int found = 0;
        for (int y = 0; y < qMin(40, screen.height()); ++y) {
            for (int column = 0; column < screen.width(); ++column) {
                const QColor c = screen.pixelColor(column, y);
                if (qAbs(c.red() - kIconBlue.red()) <= 12 && qAbs(c.green() - kIconBlue.green()) <= 12
                    && qAbs(c.blue() - kIconBlue.blue()) <= 12)
                    ++found;
            }
        }
        return found;
    }

    bool iconShows()
    {
        QDeadlineTimer deadline(kWaitMs);
        do {
            if (iconPixels() >= 30)
                return true;
            QTest::qWait(500);
        } while (!deadline.hasExpired());
        return false;
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xfce4-panel")).isEmpty())
            QSKIP("xfce4-panel is not installed (./dev test installs it)");
        shots.setPath(QStringLiteral(LIFI_BINARY_DIR "/e2e-screenshots"));
        QVERIFY(shots.mkpath(QStringLiteral(".")));
        const QString error = x.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(!x.hasTrayHost());
        sandbox.useScenario(kScenario);
        QProcessEnvironment env = x.environment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), sandbox.path());
        app = std::make_unique<AppRun>(env);
        QVERIFY(app->start());
        QTRY_VERIFY_WITH_TIMEOUT(app->output().contains("ASSOCIATED"), kWaitMs);
    }

    void cleanupTestCase()
    {
        app.reset();
        if (panel.state() != QProcess::NotRunning) {
            panel.kill();
            panel.waitForFinished(5000);
        }
    }

    void theIconShowsOnAPanelThatComesLater()
    {
        QCOMPARE(iconPixels(), 0);
        QVERIFY2(startPanel().isEmpty(), "xfce4-panel did not start");
        QTRY_VERIFY_WITH_TIMEOUT(programListed(), kWaitMs);
        QVERIFY2(iconShows(), "the icon never showed on the panel");
        // One icon: Qt's own, embedded in the panel's XEmbed tray, would be a second one.
        QTRY_VERIFY_WITH_TIMEOUT(x.windows(QStringLiteral("lifi-menu")).isEmpty(), kWaitMs);
    }

    void theIconComesBackWhenThePanelRestarts()
    {
        panel.kill();
        QVERIFY(panel.waitForFinished(kWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(
            !QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcher), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(iconPixels(), 0, kWaitMs);
        QVERIFY2(startPanel().isEmpty(), "xfce4-panel did not start again");
        QTRY_VERIFY_WITH_TIMEOUT(programListed(), kWaitMs);
        QVERIFY2(iconShows(), "the icon did not come back");
        QVERIFY(x.windows(QStringLiteral("lifi-menu")).isEmpty());
    }

    // What was found on the panel was the program's icon: it leaves with the program.
    void theIconLeavesWithTheProgram()
    {
        app.reset();
        QTRY_COMPARE_WITH_TIMEOUT(iconPixels(), 0, kWaitMs);
    }
};

QTEST_GUILESS_MAIN(TestE2ePanel)
#include "test_e2e_panel.moc"
