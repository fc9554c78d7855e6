// What a screen reader hears in the program's own menu, read the way one reads it: through
// AT-SPI (the accessibility bus that at-spi2-core starts on demand, and pyatspi as the client),
// on a private X display with an XEmbed tray and a session bus of its own. The keyboard moves
// through the open menu; each row it reaches must be read with its network's name and what the
// row shows, "connected" only on the network the link is up on. The client listens for focus
// changes, as screen readers do: a popup menu is not in an application's tree of windows.
#include "e2e/AppRun.h"
#include "e2e/XSession.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QtTest>

namespace {
constexpr int kWaitMs = 30000;
const QString kPython = QStringLiteral("/usr/bin/python3");
const QString kClient = QStringLiteral(LIFI_SOURCE_DIR "/tests/e2e/atspi_focused.py");
// Hall, open, is joined at start-up.
const QByteArray kScenario = R"([
  {"SSID": "Hall", "RSSI": "80", "Encrypt": "NONE"},
  {"SSID": "Vault", "RSSI": "50", "Encrypt": "WPA2", "password": "vault-password"}
])";
} // namespace

class TestE2eAccessibility : public QObject
{
    Q_OBJECT
    TestSupport::Sandbox sandbox;
    XSession x;
    std::unique_ptr<AppRun> app;
    QProcess client;
    QStringList heard;

    // Waits for the next line the client prints.
    QString next()
    {
        QDeadlineTimer deadline(kWaitMs);
        while (!client.canReadLine() && !deadline.hasExpired()
               && client.state() == QProcess::Running)
            QTest::qWait(50);
        const QString line = QString::fromUtf8(client.readLine()).chopped(1);
        heard << line;
        return line;
    }

private slots:
    void initTestCase()
    {
        QProcess probe;
        probe.start(kPython, {QStringLiteral("-c"), QStringLiteral("import pyatspi")});
        if (!probe.waitForFinished(kWaitMs) || probe.exitCode() != 0)
            QSKIP("pyatspi is not installed (./dev test installs python3-pyatspi)");
        QString error = x.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        error = x.startTray();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The accessibility bus, as a desktop with a screen reader has it running: Qt joins it
        // as it starts.
        const QDBusMessage address = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"),
                                           QStringLiteral("/org/a11y/bus"),
                                           QStringLiteral("org.a11y.Bus"),
                                           QStringLiteral("GetAddress")),
            QDBus::Block, kWaitMs);
        QVERIFY2(address.type() == QDBusMessage::ReplyMessage, qPrintable(address.errorMessage()));

        sandbox.useScenario(kScenario);
        QProcessEnvironment env = x.environment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), sandbox.path());
        // As with a screen reader running: Qt offers its accessibility tree on the AT-SPI bus.
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        app = std::make_unique<AppRun>(env);
        QVERIFY(app->start());
        QTRY_VERIFY_WITH_TIMEOUT(app->output().contains("ASSOCIATED"), kWaitMs);

        client.setProcessEnvironment(x.environment());
        client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        client.start(kPython, {kClient, QString::number(kWaitMs * 4 / 1000)});
        QVERIFY(client.waitForStarted(kWaitMs));
        QCOMPARE(next(), QStringLiteral("ready"));
    }

    void cleanupTestCase()
    {
        if (client.state() != QProcess::NotRunning) {
            client.kill();
            client.waitForFinished();
        }
        app.reset();
    }

    // Down from the top: Disconnect (the link is up), then the rows; the header is passed by.
    void theFocusedRowIsReadWithItsNetwork()
    {
        QList<XSession::Window> icons;
        QTRY_VERIFY_WITH_TIMEOUT(
            !(icons = x.windows(QStringLiteral("lifi-menu"))).isEmpty() && !icons.first().topLevel,
            kWaitMs);
        QVERIFY(x.click(icons.first().geometry.center()));
        QTRY_VERIFY_WITH_TIMEOUT(x.windows(QStringLiteral("lifi-menu")).size() > 1, kWaitMs);

        const QStringList expected{QStringLiteral("Disconnect\t"),
                                   QStringLiteral("Hall\tOpen network, signal good, connected"),
                                   QStringLiteral("Vault\tProtected network, signal fair")};
        for (const QString &line : expected) {
            QVERIFY(x.key(QStringLiteral("Down")));
            QCOMPARE(next(), line);
        }
        QVERIFY(x.key(QStringLiteral("Escape")));
    }
};

QTEST_GUILESS_MAIN(TestE2eAccessibility)
#include "test_e2e_accessibility.moc"
