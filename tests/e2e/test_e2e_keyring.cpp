// The password dialog and the desktop's keychain, on a real X display (the suite runs under
// xvfb-run) and a session bus that starts nothing by itself (bare-session.conf): first with no
// keychain at all, then with gnome-keyring, which the suite starts itself, then with a keychain
// that is showing a prompt of its own and has not answered yet.
//
// With no keychain the dialog does not offer to remember the password: the box is off, greyed
// and explained, and nothing is written. With one, the box is there and the password is kept in
// the form the tool is given it. While the keychain has not answered, the keychain's prompt
// keeps the focus: ours comes up without taking it, and not above it.
#include "app/MainInterface.h"
#include "support/NotificationServer.h"
#include "support/TestSupport.h"
#include "system/KeychainService.h"
#include "ui/MenuController.h"
#include "ui/window/PassWordWindow.h"

#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusVirtualObject>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
constexpr int kWaitMs = 30000;
const QString kSecrets = QStringLiteral("org.freedesktop.secrets");
// Three protected networks, one for each case: a link up on one would turn a click on it into
// the question whether to leave it.
QByteArray scenario()
{
    QJsonArray networks;
    const auto add = [&networks](const char *ssid, const char *rssi, const QString &password) {
        networks.append(QJsonObject{
            {"SSID", ssid}, {"RSSI", rssi}, {"Encrypt", "WPA2"}, {"password", password}});
    };
    add("Lab", "80", QStringLiteral("lab-password"));
    // As the tool is given it: the double quote escaped.
    add("Den", "70", QStringLiteral("den\\\"pass word"));
    add("Attic", "60", QStringLiteral("attic-password"));
    return QJsonDocument(networks).toJson();
}

// A Secret Service that takes every call and answers none: a keychain waiting on its user.
class SilentKeychain : public QDBusVirtualObject
{
public:
    static inline const QString k_connection = QStringLiteral("lifi-test-silent-keychain");

    bool start()
    {
        QDBusConnection bus
            = QDBusConnection::connectToBus(QDBusConnection::SessionBus, k_connection);
        return bus.isConnected()
            && bus.registerVirtualObject(QStringLiteral("/org/freedesktop/secrets"), this,
                                         QDBusConnection::SubPath)
            && bus.registerService(kSecrets);
    }
    // Gone from the bus: the calls it held get the bus's error.
    void stop() { QDBusConnection::disconnectFromBus(k_connection); }

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &, const QDBusConnection &) override
    {
        ++calls;
        return true;
    }
    int calls = 0;
};

QByteArray run(const QString &program, const QStringList &arguments, bool *ok = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    const bool ended = process.waitForFinished(kWaitMs);
    if (ok)
        *ok = ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return process.readAllStandardOutput().trimmed();
}

bool secretsOnTheBus()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(kSecrets);
}

// The title of the X window that has the keyboard focus.
QString focusedWindow()
{
    return QString::fromUtf8(
        run(QStringLiteral("xdotool"),
            {QStringLiteral("getwindowfocus"), QStringLiteral("getwindowname")}));
}
} // namespace

class TestE2eKeyring : public QObject
{
    Q_OBJECT
    TestSupport::Sandbox sandbox;
    std::unique_ptr<MainInterface> ui;
    MenuController *c = nullptr;
    QDir shots;

    PassWordWindow *dialog() const { return c->passWordWindow.get(); }
    bool dialogShown() const
    {
        return dialog()->isWindowLoaded() && dialog()->window()->isVisible();
    }

    // A click on a protected network's row, and the prompt that comes of it.
    void askFor(const QString &ssid)
    {
        QVERIFY(TestSupport::settle(c));
        c->session()->choose(ssid, false);
        QTRY_VERIFY_WITH_TIMEOUT(dialogShown(), kWaitMs);
        QCOMPARE(dialog()->title, ssid);
        // Long enough for the window to be mapped and for any activation to have been made.
        QTest::qWait(700);
    }

    void typeAndJoin(const QString &password)
    {
        dialog()->window()->activateWindow();
        QTest::keyClicks(dialog()->password, password);
        QVERIFY(dialog()->joinButton->isEnabled());
        dialog()->joinButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(!dialogShown(), kWaitMs);
        QVERIFY(TestSupport::settle(c));
    }

    void screenshot(const QString &name) const
    {
        run(QStringLiteral("import"),
            {QStringLiteral("-window"), QStringLiteral("root"), shots.filePath(name + ".png")});
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"),
                 "run under xvfb-run with QT_QPA_PLATFORM=xcb, as ctest does");
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "no session bus");
        QVERIFY2(!secretsOnTheBus()
                     && !QDBusConnection::sessionBus()
                             .interface()
                             ->activatableServiceNames()
                             .value()
                             .contains(kSecrets),
                 "this bus has a keychain already: run the suite on bare-session.conf, as "
                 "ctest does");
        shots.setPath(QStringLiteral(LIFI_BINARY_DIR "/e2e-screenshots"));
        QVERIFY(shots.mkpath("."));
        sandbox.useScenario(scenario());
        ui = std::make_unique<MainInterface>();
        c = ui->controller();
        QVERIFY(TestSupport::settle(c));
    }

    void cleanupTestCase()
    {
        ui.reset();
        KeychainService::setTimeLimit(KeychainService::k_defaultTimeLimit);
    }

    void withoutAKeychainTheBoxIsOffAndSaysWhy()
    {
        askFor(QStringLiteral("Lab"));
        screenshot(QStringLiteral("70-password-without-a-keychain"));
        QVERIFY(!dialog()->checkSavePswd->isEnabled());
        QVERIFY(!dialog()->checkSavePswd->isChecked());
        QVERIFY(dialog()->keepNote);
        QVERIFY(dialog()->keepNote->isVisible());
        QVERIFY(dialog()->keepNote->text().contains(QStringLiteral("no keychain")));
        // Nothing else prompts: the dialog has the keyboard.
        QCOMPARE(focusedWindow(), dialog()->window()->windowTitle());
        QVERIFY(dialog()->isFloating());

        sandbox.clearToolLog();
        typeAndJoin(QStringLiteral("lab-password"));
        QVERIFY(sandbox.toolCommands().contains(QStringList(
            {QStringLiteral("-c"), QStringLiteral("Lab"), QStringLiteral("lab-password")})));
    }

    // Kept all the same (a Join from a dialog opened before the keychain went): the refusal
    // is told once, in a notice of its own, never with the password.
    void aPasswordTheKeychainRefusedIsToldOnce()
    {
        NotificationServer notices;
        const QString unavailable = notices.start();
        QVERIFY2(unavailable.isEmpty(), qPrintable(unavailable));
        for (int attempt = 0; attempt < 2; ++attempt) {
            c->session()->givePassword(QStringLiteral("Lab"), QStringLiteral("lab-password"), true);
            QVERIFY(TestSupport::settle(c));
        }
        const QString told = QStringLiteral("The password of Lab was not kept");
        QTRY_VERIFY_WITH_TIMEOUT(notices.summaries().contains(told), kWaitMs);
        QTest::qWait(500);
        // (The joins themselves are told too, in the link's own notices.)
        QCOMPARE(notices.summaries().count(told), 1);
        const NotificationServer::Call call = notices.calls.at(notices.summaries().indexOf(told));
        QVERIFY2(call.body.startsWith(QStringLiteral("The keychain did not keep it")),
                 qPrintable(call.body));
        QVERIFY(!call.body.contains(QStringLiteral("lab-password")));
    }

    void withAKeychainTheBoxKeepsThePassword()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QDir(home.path()).mkpath(QStringLiteral("data"));
        QDir(home.path()).mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcess keyring;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
        keyring.setProcessEnvironment(env);
        keyring.start(QStringLiteral("gnome-keyring-daemon"),
                      {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                       QStringLiteral("--components=secrets")});
        auto stop = qScopeGuard([&keyring] {
            keyring.terminate();
            if (!keyring.waitForFinished(5000))
                keyring.kill();
            keyring.waitForFinished(5000);
        });
        QVERIFY2(keyring.waitForStarted(kWaitMs), "gnome-keyring-daemon did not start");
        keyring.write("lifi-test");
        keyring.closeWriteChannel();
        QTRY_VERIFY_WITH_TIMEOUT(secretsOnTheBus(), kWaitMs);

        askFor(QStringLiteral("Den"));
        screenshot(QStringLiteral("71-password-with-a-keychain"));
        QVERIFY(dialog()->checkSavePswd->isEnabled());
        QVERIFY(dialog()->checkSavePswd->isChecked());
        QVERIFY(!dialog()->keepNote || dialog()->keepNote->isHidden());
        QCOMPARE(focusedWindow(), dialog()->window()->windowTitle());

        // Kept as the tool is given it: each double quote escaped with a backslash.
        typeAndJoin(QStringLiteral("den\"pass word"));
        const QByteArray kept
            = run(QStringLiteral("secret-tool"),
                  {QStringLiteral("lookup"), QStringLiteral("user"), QStringLiteral("Den"),
                   QStringLiteral("server"), QStringLiteral("DidoDirurur")});
        QCOMPARE(kept, QByteArray("den\\\"pass word"));

        stop.dismiss();
        keyring.terminate();
        QVERIFY(keyring.waitForFinished(kWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(!secretsOnTheBus(), kWaitMs);
    }

    void aKeychainPromptKeepsTheFocus()
    {
        KeychainService::setTimeLimit(std::chrono::milliseconds(1500));
        SilentKeychain keychain;
        QVERIFY(keychain.start());
        const auto stop = qScopeGuard([&keychain] { keychain.stop(); });

        // The keychain's prompt, which the user is typing into.
        QProcess prompt;
        prompt.start(QStringLiteral("xmessage"),
                     {QStringLiteral("-title"), QStringLiteral("Unlock the keyring"),
                      QStringLiteral("-geometry"), QStringLiteral("400x120+300+300"),
                      QStringLiteral("The keyring wants its password")});
        const auto close = qScopeGuard([&prompt] {
            prompt.kill();
            prompt.waitForFinished(5000);
        });
        QVERIFY(prompt.waitForStarted(kWaitMs));
        bool found = false;
        const QByteArray ids = run(QStringLiteral("xdotool"),
                                   {QStringLiteral("search"), QStringLiteral("--sync"),
                                    QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                    QStringLiteral("Unlock the keyring")},
                                   &found);
        QVERIFY2(found, "the prompt's window never showed");
        const QByteArray promptWindow = ids.split('\n').first();
        run(QStringLiteral("xdotool"),
            {QStringLiteral("windowfocus"), QStringLiteral("--sync"),
             QString::fromLatin1(promptWindow)});
        const QString promptFocus = focusedWindow();
        QCOMPARE(promptFocus, QStringLiteral("Unlock the keyring"));

        askFor(QStringLiteral("Attic"));
        screenshot(QStringLiteral("72-password-beside-a-keyring-prompt"));
        QVERIFY(keychain.calls > 0);
        QCOMPARE(focusedWindow(), promptFocus);
        QVERIFY(!dialog()->isFloating());
        // The keychain is there: the box is offered.
        QVERIFY(dialog()->checkSavePswd->isEnabled());
    }
};

QTEST_MAIN(TestE2eKeyring)
#include "test_e2e_keyring.moc"
