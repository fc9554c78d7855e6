// What the user's clicks do: the tool commands they run, the dialogs they open, the password kept.
#include "app/MainInterface.h"
#include "resources/KeyConstants.h"
#include "support/TestSupport.h"
#include "ui/MenuController.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace {
// Counts the password look-ups; everything else is the real controller.
class CountingController : public MenuController
{
public:
    int lookups = 0;
    QString getPassword(const QString &ssid) override
    {
        ++lookups;
        return MenuController::getPassword(ssid);
    }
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

    // A row's connect button: the network's name as its title, its protection as its tag.
    QObject *rowFor(const QString &name, int tag)
    {
        row.setText(name);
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
        MenuController::setSelectedLiFi(QString());
        c->lookups = 0;
        sandbox.clearToolLog();
    }
    void cleanup()
    {
        for (const QString net : {"Labo-Photon", "LiFi Guest", "Warehouse-Dim"})
            c->removePassword(net);
        ui.reset();
    }

    void theChosenNetworkAsksBeforeDisconnecting()
    {
        MenuController::setSelectedLiFi("LiFi Guest");
        c->connectLiFi(rowFor("LiFi Guest", 2));
        QVERIFY(shown(c->disconnectWindow.get()));
        QCOMPARE(labelText(c->disconnectWindow.get()),
                 QStringLiteral("Do you want to disconnect the LiFi network LiFi Guest ?"));
        QCOMPARE(sandbox.toolCommands(), Commands());
        QCOMPARE(MenuController::selectedLiFi(), QStringLiteral("LiFi Guest"));

        c->didDisconnect();
        QCOMPARE(sandbox.toolCommands(), (Commands{{"-d"}, {"-l"}}));
        QCOMPARE(MenuController::selectedLiFi(), QString());
        QVERIFY(!shown(c->disconnectWindow.get()));
    }

    void aStoredPasswordJoinsAtOnce()
    {
        const QString password = QStringLiteral("photon\\\"beam\\\"1");
        c->savePassword("Labo-Photon", password);
        sandbox.clearToolLog();
        c->connectLiFi(rowFor("Labo-Photon", 1));
        QCOMPARE(sandbox.toolCommands(),
                 (Commands{{"-l"}, {"-d"}, {"-c", "Labo-Photon", password}, {"-s"}}));
        QVERIFY(!shown(c->passWordWindow.get()));
        QCOMPARE(MenuController::selectedLiFi(), QStringLiteral("Labo-Photon"));
        QVERIFY(c->isConnectedAttempt && c->isSavedPassWord);
    }

    void noStoredPasswordAsksForOne()
    {
        c->connectLiFi(rowFor("Warehouse-Dim", 1));
        QVERIFY(shown(c->passWordWindow.get()));
        QCOMPARE(labelText(c->passWordWindow.get()),
                 QStringLiteral("The network (Warehouse-Dim) requires a password."));
        QCOMPARE(sandbox.toolCommands(), (Commands{{"-l"}}));
        QCOMPARE(MenuController::selectedLiFi(), QStringLiteral("Warehouse-Dim"));

        sandbox.clearToolLog();
        c->passwordDidUpdate("dimlight99", "Warehouse-Dim", false);
        c->closePassword();
        QCOMPARE(sandbox.toolCommands(),
                 (Commands{{"-d"}, {"-c", "Warehouse-Dim", "dimlight99"}, {"-s"}, {"-l"}}));
        QVERIFY(c->isSavedPassWord); // even though it was not kept
        QCOMPARE(c->getPassword("Warehouse-Dim"), QString());
        QVERIFY(!shown(c->passWordWindow.get()));
    }

    void anOpenNetworkJoinsWithoutTheStore()
    {
        c->savePassword("LiFi Guest", "never-used");
        c->lookups = 0;
        sandbox.clearToolLog();
        c->connectLiFi(rowFor("LiFi Guest", 2));
        QCOMPARE(sandbox.toolCommands(), (Commands{{"-l"}, {"-d"}, {"-c", "LiFi Guest"}}));
        QCOMPARE(c->lookups, 0);
        QVERIFY(c->isConnectedAttempt && !c->isSavedPassWord);
    }

    void thePlaceholderStartsNothing_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("asks");
        QTest::newRow("no choice") << QString() << false;
        QTest::newRow("another choice") << QStringLiteral("Atelier") << false;
        QTest::newRow("the choice is the placeholder's title") << QStringLiteral("...") << true;
    }
    void thePlaceholderStartsNothing()
    {
        QFETCH(QString, stored);
        QFETCH(bool, asks);
        MenuController::setSelectedLiFi(stored);
        c->connectLiFi(rowFor("...", 0));
        QCOMPARE(sandbox.toolCommands(), Commands());
        QCOMPARE(shown(c->disconnectWindow.get()), asks);
        QVERIFY(!shown(c->passWordWindow.get()));
        QCOMPARE(MenuController::selectedLiFi(), stored);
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
        c->savePassword("Labo-Photon", "photon\\\"beam\\\"1");
        c->connectLiFi(rowFor("Labo-Photon", 1));
        QVERIFY(c->isConnectedAttempt && c->isSavedPassWord);

        sandbox.clearToolLog();
        if (fromTheMenu)
            c->disconnectLiFi(c->disconnnectMenuItem);
        else
            c->didDisconnect();
        QCOMPARE(sandbox.toolCommands(), (Commands{{"-d"}, {"-l"}}));
        QVERIFY(!c->isConnectedAttempt && !c->isSavedPassWord);
        QCOMPARE(c->nbLiFiConnectStatus, 0);
        QCOMPARE(MenuController::selectedLiFi(), QString());

        for (int i = 0; i < 15; ++i)
            c->getStatus(); // the link is down: "DISASSOCIATED" every time
        QCOMPARE(c->getPassword("Labo-Photon"), QStringLiteral("photon\\\"beam\\\"1"));
    }
};

QTEST_MAIN(TestActions)
#include "test_actions.moc"
