// What the user's clicks do: the tool commands they run, the dialogs they open, the password kept.
#include "app/MainInterface.h"
#include "system/Preferences.h"
#include "system/SystemLink.h"

#include "support/TestSupport.h"
#include "ui/MenuController.h"
#include "ui/NetworkRows.h"
#include "ui/view/ConnectButton.h"
#include "ui/view/ImageView.h"
#include "ui/view/LiFiView.h"
#include "ui/window/PassWordWindow.h"
#include <QLineEdit>

#include <QAccessible>
#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace {
// Counts the password look-ups; everything else is the real session and the real keychain.
class CountingSession : public LinkSession
{
public:
    CountingSession()
        : LinkSession(SystemLink::parts())
    { }
    int lookups = 0;
    void getPassword(const QString &ssid, std::function<void(const QString &)> then) override
    {
        ++lookups;
        LinkSession::getPassword(ssid, std::move(then));
    }
};

class CountingController : public MenuController
{
public:
    CountingController()
        : MenuController(new CountingSession)
    { }
    CountingSession *counting() const { return static_cast<CountingSession *>(session()); }
};

QString labelText(WindowController *dialog)
{
    auto *label = dialog->window()->findChild<QLabel *>(QStringLiteral("titleTextField"));
    return label ? label->text() : QString();
}

bool shown(WindowController *dialog)
{
    return dialog->isWindowLoaded() && dialog->window()->isVisible();
}

using Commands = QList<QStringList>;
} // namespace

class TestActions : public QObject
{
    Q_OBJECT
    TestSupport::Sandbox sandbox;
    std::unique_ptr<MainInterface> ui;
    CountingController *c = nullptr;
    QPushButton row;

    // A row's connect button: it carries the network's name and its protection as its tag.
    QObject *rowFor(const QString &name, int tag)
    {
        row.setText(name);
        row.setProperty("network", name);
        row.setProperty("tag", tag);
        return &row;
    }

private slots:
    void init()
    {
        sandbox.useTool(TestSupport::simulatorPath());
        QFile::remove(sandbox.statePath());
        qputenv("BEAMCTL_SIM_CONNECT_MS", "600000"); // joins stay in progress
        ui = std::make_unique<MainInterface>([this] { return c = new CountingController(); });
        QVERIFY(TestSupport::settle(c));
        c->timer->stop();
        Preferences::setSelectedLiFi(QString());
        c->counting()->lookups = 0;
        sandbox.clearToolLog();
    }
    void cleanup()
    {
        for (const QString net : {"Labo-Photon", "LiFi Guest", "Warehouse-Dim"})
            TestSupport::forgetPassword(c, net);
        ui.reset();
    }

    // Joins a network through the test's own tool and has the link come up on it.
    void joinWithLinkUp(const QString &name)
    {
        TestSupport::setReply(sandbox, "-s", "ASSOCIATED\n");
        c->connectLiFi(rowFor(name, 2));
        QVERIFY(TestSupport::settle(c));
        c->getStatus();
        QVERIFY(TestSupport::settle(c));
        QCOMPARE(Preferences::selectedLiFi(), name);
    }

    // Clicking the chosen network asks whether to drop the link only while the link is up on it;
    // once it has dropped, the click joins it again.
    void clickingTheChosenNetwork_data()
    {
        QTest::addColumn<bool>("linkUp");
        QTest::addColumn<Commands>("commands");
        QTest::newRow("joined: asks") << true << Commands();
        QTest::newRow("the link dropped: joins")
            << false << Commands{{"-l"}, {"-d"}, {"-c", "Atelier"}};
    }
    void clickingTheChosenNetwork()
    {
        QFETCH(bool, linkUp);
        QFETCH(Commands, commands);
        sandbox.useTool(TestSupport::scriptedTool(sandbox));
        TestSupport::setReply(sandbox, "-l",
                              R"([{"SSID":"Atelier","RSSI":"25","Encrypt":"NONE"}])");
        joinWithLinkUp("Atelier");
        if (!linkUp) {
            TestSupport::setReply(sandbox, "-s", "DISASSOCIATED\n");
            c->getStatus();
            QVERIFY(TestSupport::settle(c));
        }
        sandbox.clearToolLog();
        c->connectLiFi(rowFor("Atelier", 2));
        QVERIFY(TestSupport::settle(c));
        QCOMPARE(shown(c->disconnectWindow.get()), linkUp);
        QCOMPARE(sandbox.toolCommands(), commands);
        QCOMPARE(Preferences::selectedLiFi(), QStringLiteral("Atelier"));
        if (!linkUp)
            return;
        QCOMPARE(labelText(c->disconnectWindow.get()),
                 QStringLiteral("Do you want to disconnect the LiFi network Atelier ?"));
        c->didDisconnect();
        QVERIFY(TestSupport::settle(c));
        QCOMPARE(sandbox.toolCommands(), (Commands{{"-d"}, {"-l"}}));
        QCOMPARE(Preferences::selectedLiFi(), QString());
        QVERIFY(!shown(c->disconnectWindow.get()));
    }

    // Cancelling a password prompt: the network asked for was never joined. The choice from
    // before the click comes back while the link is still up on it, and is cleared otherwise.
    void cancellingAPrompt_data()
    {
        QTest::addColumn<bool>("linkUp");
        QTest::addColumn<bool>("fromTheTitleBar");
        QTest::addColumn<QString>("choice");
        QTest::newRow("still joined elsewhere, Cancel") << true << false << "Atelier";
        QTest::newRow("still joined elsewhere, title bar") << true << true << "Atelier";
        QTest::newRow("the earlier link dropped") << false << false << "";
    }
    void cancellingAPrompt()
    {
        QFETCH(bool, linkUp);
        QFETCH(bool, fromTheTitleBar);
        QFETCH(QString, choice);
        sandbox.useTool(TestSupport::scriptedTool(sandbox));
        TestSupport::setReply(sandbox, "-l",
                              R"([{"SSID":"Atelier","RSSI":"25","Encrypt":"NONE"},)"
                              R"({"SSID":"Warehouse-Dim","RSSI":"5","Encrypt":"WPA2"}])");
        joinWithLinkUp("Atelier");
        if (!linkUp) {
            TestSupport::setReply(sandbox, "-s", "DISASSOCIATED\n");
            c->getStatus();
        }
        c->connectLiFi(rowFor("Warehouse-Dim", 1));
        QVERIFY(TestSupport::settle(c));
        QVERIFY(shown(c->passWordWindow.get()));
        QCOMPARE(Preferences::selectedLiFi(), QStringLiteral("Warehouse-Dim"));
        sandbox.clearToolLog();

        if (fromTheTitleBar)
            c->passWordWindow->window()->close(); // what the window manager's close does
        else
            c->passWordWindow->closeWindow();
        QVERIFY(!shown(c->passWordWindow.get()));
        QVERIFY(TestSupport::settle(c));
        QCOMPARE(Preferences::selectedLiFi(), choice);
        QCOMPARE(sandbox.toolCommands(), (Commands{{"-l"}}));
        QCOMPARE(c->rows()->row("Atelier")->checkImageView->isHidden(), !linkUp);
    }

    void aStoredPasswordJoinsAtOnce()
    {
        const QString password = QStringLiteral("photon\\\"beam\\\"1");
        TestSupport::keepPassword(c, "Labo-Photon", password);
        sandbox.clearToolLog();
        c->connectLiFi(rowFor("Labo-Photon", 1));
        QVERIFY(TestSupport::settle(c));
        QCOMPARE(sandbox.toolCommands(),
                 (Commands{{"-l"}, {"-d"}, {"-c", "Labo-Photon", password}, {"-s"}}));
        QVERIFY(!shown(c->passWordWindow.get()));
        QCOMPARE(Preferences::selectedLiFi(), QStringLiteral("Labo-Photon"));
        QVERIFY(c->attempt().isConnectedAttempt && c->attempt().isSavedPassWord);
    }

    void noStoredPasswordAsksForOne()
    {
        c->connectLiFi(rowFor("Warehouse-Dim", 1));
        QVERIFY(TestSupport::settle(c));
        QVERIFY(shown(c->passWordWindow.get()));
        QCOMPARE(labelText(c->passWordWindow.get()),
                 QStringLiteral("The network (Warehouse-Dim) requires a password."));
        QCOMPARE(sandbox.toolCommands(), (Commands{{"-l"}}));
        QCOMPARE(Preferences::selectedLiFi(), QStringLiteral("Warehouse-Dim"));

        sandbox.clearToolLog();
        c->passwordDidUpdate("dimlight99", "Warehouse-Dim", false);
        c->closePassword();
        QVERIFY(TestSupport::settle(c));
        QCOMPARE(sandbox.toolCommands(),
                 (Commands{{"-d"}, {"-c", "Warehouse-Dim", "dimlight99"}, {"-s"}, {"-l"}}));
        QVERIFY(c->attempt().isSavedPassWord); // even though it was not kept
        QCOMPARE(TestSupport::keptPassword(c, "Warehouse-Dim"), QString());
        QVERIFY(!shown(c->passWordWindow.get()));
    }

    void anOpenNetworkJoinsWithoutTheStore()
    {
        TestSupport::keepPassword(c, "LiFi Guest", "never-used");
        c->counting()->lookups = 0;
        sandbox.clearToolLog();
        c->connectLiFi(rowFor("LiFi Guest", 2));
        QVERIFY(TestSupport::settle(c));
        QCOMPARE(sandbox.toolCommands(), (Commands{{"-l"}, {"-d"}, {"-c", "LiFi Guest"}}));
        QCOMPARE(c->counting()->lookups, 0);
        QVERIFY(c->attempt().isConnectedAttempt && !c->attempt().isSavedPassWord);
    }

    // The placeholder is known as itself, not by its title: it starts nothing, whatever the
    // choice, and a network that happens to be named "..." is joined like any other.
    void thePlaceholderStartsNothing_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("no choice") << QString();
        QTest::newRow("another choice") << QStringLiteral("Atelier");
        QTest::newRow("the choice is the placeholder's title") << QStringLiteral("...");
    }
    void thePlaceholderStartsNothing()
    {
        QFETCH(QString, stored);
        Preferences::setSelectedLiFi(stored);
        c->connectLiFi(c->liFiListMenuItem);
        c->liFiListMenuItem->trigger();
        QVERIFY(TestSupport::settle(c));
        QCOMPARE(sandbox.toolCommands(), Commands());
        QVERIFY(!shown(c->disconnectWindow.get()));
        QVERIFY(!shown(c->passWordWindow.get()));
        QCOMPARE(Preferences::selectedLiFi(), stored);
    }
    void aNetworkNamedLikeThePlaceholderJoins()
    {
        c->connectLiFi(rowFor("...", 2));
        QVERIFY(TestSupport::settle(c));
        QCOMPARE(sandbox.toolCommands(), (Commands{{"-l"}, {"-d"}, {"-c", "..."}}));
        QCOMPARE(Preferences::selectedLiFi(), QStringLiteral("..."));
    }

    // Leaving a network on purpose during a password join must not cost its saved password.
    void disconnectingDuringAPasswordJoinKeepsThePassword_data()
    {
        QTest::addColumn<bool>("fromTheMenu");
        QTest::newRow("the disconnect item") << true;
        QTest::newRow("the confirmation dialog") << false;
    }
    void disconnectingDuringAPasswordJoinKeepsThePassword()
    {
        QFETCH(bool, fromTheMenu);
        TestSupport::keepPassword(c, "Labo-Photon", "photon\\\"beam\\\"1");
        c->connectLiFi(rowFor("Labo-Photon", 1));
        QVERIFY(TestSupport::settle(c));
        QVERIFY(c->attempt().isConnectedAttempt && c->attempt().isSavedPassWord);

        sandbox.clearToolLog();
        if (fromTheMenu)
            c->disconnectLiFi(c->disconnnectMenuItem);
        else
            c->didDisconnect();
        QVERIFY(TestSupport::settle(c));
        QCOMPARE(sandbox.toolCommands(), (Commands{{"-d"}, {"-l"}}));
        QVERIFY(!c->attempt().isConnectedAttempt && !c->attempt().isSavedPassWord);
        QCOMPARE(c->attempt().nbLiFiConnectStatus, 0);
        QCOMPARE(Preferences::selectedLiFi(), QString());

        for (int i = 0; i < 15; ++i)
            c->getStatus(); // the link is down: "DISASSOCIATED" every time
        QVERIFY(TestSupport::settle(c));
        QCOMPARE(TestSupport::keptPassword(c, "Labo-Photon"),
                 QStringLiteral("photon\\\"beam\\\"1"));
    }

    // Closing the password dialog from its title bar is the same answer as Cancel: the network
    // that was never joined is no longer the chosen one.
    void closingThePasswordDialogFromItsTitleBarCancels()
    {
        c->connectLiFi(rowFor("Warehouse-Dim", 1));
        QVERIFY(TestSupport::settle(c));
        QCOMPARE(Preferences::selectedLiFi(), QStringLiteral("Warehouse-Dim"));
        sandbox.clearToolLog();

        c->passWordWindow->window()->close(); // what the window manager's close does
        QVERIFY(TestSupport::settle(c));
        QCOMPARE(Preferences::selectedLiFi(), QString());
        QCOMPARE(sandbox.toolCommands(), (Commands{{"-l"}}));
        QVERIFY(!shown(c->passWordWindow.get()));

        // So a click on it asks for the password again, rather than whether to disconnect.
        c->connectLiFi(rowFor("Warehouse-Dim", 1));
        QVERIFY(TestSupport::settle(c));
        QVERIFY(shown(c->passWordWindow.get()));
        QVERIFY(!shown(c->disconnectWindow.get()));
    }

    // A name holding a zero character would reach the keychain cut short, as another network's
    // name: it is never looked up, kept or forgotten there, and its row says it cannot be joined.
    void aNameWithANulNeverReachesTheKeychain()
    {
        const QString name = QStringLiteral("Home") + QChar(u'\0') + QStringLiteral("Evil");
        sandbox.useTool(TestSupport::scriptedTool(sandbox));
        TestSupport::setReply(sandbox, "-s", "DISASSOCIATED\n");
        TestSupport::setReply(sandbox, "-l",
                              R"([{"SSID":"Home\u0000Evil","RSSI":"60","Encrypt":"WPA2"},)"
                              R"({"SSID":"Home","RSSI":"50","Encrypt":"WPA2"}])");
        TestSupport::keepPassword(c, "Home", "home-secret-1");
        c->getList();
        QVERIFY(TestSupport::settle(c));
        QVERIFY(c->rows()->row(name));
        // What a screen reader reads of the row.
        QAccessible::setActive(true);
        const bool rowSaysIt
            = c->rows()->row(name)->connectButton->accessibleDescription().contains(
                "cannot be joined");
        const bool otherRowSaysIt
            = c->rows()->row("Home")->connectButton->accessibleDescription().contains("cannot");
        QAccessible::setActive(false);
        QVERIFY(rowSaysIt);
        QVERIFY(!otherRowSaysIt);
        // What a tray host reads of the item says it too.
        c->rows()->setItemsExported(true);
        QVERIFY(c->rows()->item(name)->statusTip().contains("cannot be joined"));
        QVERIFY(!c->rows()->item("Home")->statusTip().contains("cannot"));
        // The name as the row shows it, whole (a zero character would end it on the bus), and
        // the item greyed: a click on it could do nothing.
        auto *bad = c->rows()->item(name);
        QCOMPARE(bad->text(), QStringLiteral("Home\uFFFDEvil"));
        QVERIFY(bad->statusTip().startsWith(QStringLiteral("Home\uFFFDEvil, ")));
        QVERIFY(!bad->isEnabled());
        QVERIFY(c->rows()->item("Home")->isEnabled());
        c->rows()->setItemsExported(false);
        QVERIFY(bad->isEnabled());

        sandbox.clearToolLog();
        c->counting()->lookups = 0;
        c->connectLiFi(rowFor(name, 1));
        QVERIFY(TestSupport::settle(c));
        QCOMPARE(c->counting()->lookups, 0);
        QVERIFY(!shown(c->passWordWindow.get()));
        QCOMPARE(sandbox.toolCommands(), Commands());
        QCOMPARE(Preferences::selectedLiFi(), QString());

        // Nor through the store's own operations.
        bool saved = false, removed = false;
        c->savePassword(name, "typed-for-evil", [&saved] { saved = true; });
        QVERIFY(TestSupport::waitFor([&saved] { return saved; }));
        c->removePassword(name, [&removed] { removed = true; });
        QVERIFY(TestSupport::waitFor([&removed] { return removed; }));
        QCOMPARE(TestSupport::keptPassword(c, "Home"), QStringLiteral("home-secret-1"));
        QCOMPARE(TestSupport::keptPassword(c, name), QString());
        TestSupport::forgetPassword(c, "Home");
    }

    // The dialogs' answers and a row click take the dialogs away at once, though the work they
    // start waits its turn behind a tool that takes its time.
    void dialogsGoAtOnce()
    {
        const QString tool = TestSupport::scriptedTool(sandbox);
        sandbox.useTool(sandbox.writeScript(
            "slow-tool",
            QStringLiteral("#!/bin/sh\nsleep 1\nexec '%1' \"$@\"\n").arg(tool).toUtf8()));
        TestSupport::setReply(sandbox, "-s", "DISASSOCIATED\n");
        TestSupport::setReply(sandbox, "-l",
                              R"([{"SSID":"Warehouse-Dim","RSSI":"5","Encrypt":"WPA2"}])");
        c->connectLiFi(rowFor("Warehouse-Dim", 1));
        QVERIFY(TestSupport::settle(c));
        PassWordWindow *prompt = c->passWordWindow.get();
        QVERIFY(shown(prompt));

        prompt->password->setText("dimlight99");
        prompt->joinButton->click();
        QVERIFY(!shown(prompt));
        QVERIFY(prompt->password->text().isEmpty());
        QVERIFY(!c->isIdle());
        QVERIFY(TestSupport::settle(c));

        c->disconnectWindow->title = "Warehouse-Dim";
        c->disconnectWindow->showWindow();
        c->refreshListLiFi(c->timer); // the tool is busy again
        c->disconnectWindow->closeWindow();
        QVERIFY(!shown(c->disconnectWindow.get()));
        c->disconnectWindow->showWindow();
        c->connectLiFi(rowFor("Warehouse-Dim", 1));
        QVERIFY(!shown(c->disconnectWindow.get()));
        QVERIFY(TestSupport::settle(c));
    }

    // Clicks that come while the tool is busy wait their turn, and the menu never waits; only the
    // user's last wish matters: a join that has not started yet is replaced by the leave clicked
    // after it.
    void actionsTakeTheirTurnWhileTheToolWorks()
    {
        const QString tool = TestSupport::scriptedTool(sandbox);
        sandbox.useTool(sandbox.writeScript(
            "slow-tool",
            QStringLiteral("#!/bin/sh\nsleep 0.3\nexec '%1' \"$@\"\n").arg(tool).toUtf8()));
        TestSupport::setReply(sandbox, "-s", "DISASSOCIATED\n");
        TestSupport::setReply(sandbox, "-l",
                              R"([{"SSID":"Atelier","RSSI":"25","Encrypt":"NONE"}])");

        QElapsedTimer clock;
        clock.start();
        c->refreshListLiFi(c->timer);
        c->connectLiFi(rowFor("Atelier", 2));
        c->disconnectLiFi(c->disconnnectMenuItem);
        QVERIFY2(clock.elapsed() < 250, "an action waited for the tool");
        QVERIFY(!c->isIdle());
        QVERIFY(TestSupport::settle(c));
        QCOMPARE(sandbox.toolCommands(), (Commands{{"-s"}, {"-l"}, {"-d"}, {"-l"}}));
        QCOMPARE(Preferences::selectedLiFi(), QString());
    }
};

QTEST_MAIN(TestActions)
#include "test_actions.moc"
