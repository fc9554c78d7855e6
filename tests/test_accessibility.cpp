// What a screen reader hears: the rows, the header and the password dialog's fields, read
// through Qt's accessibility interfaces; and the keyboard, which passes the header by.
#include "app/MainInterface.h"
#include "core/beamctl/Protocol.h"
#include "support/TestSupport.h"
#include "system/Preferences.h"
#include "ui/MenuController.h"
#include "ui/NetworkRows.h"
#include "ui/Texts.h"
#include "ui/view/ConnectButton.h"
#include "ui/view/LiFiView.h"
#include "ui/view/ListMenuItem.h"
#include "ui/view/StatusView.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QWidgetAction>
#include <QtTest>

class TestAccessibility : public QObject
{
    Q_OBJECT
    TestSupport::Sandbox sandbox;
    std::unique_ptr<MainInterface> ui;
    MenuController *c = nullptr;

    // The menu's accessible item for an action.
    QAccessibleInterface *menuItem(QAction *action) const
    {
        QAccessibleInterface *menu = QAccessible::queryAccessibleInterface(c->liFiMenu.data());
        for (int i = 0; menu && i < menu->childCount(); ++i) {
            QAccessibleInterface *child = menu->child(i);
            if (child && child->object() == action)
                return child;
        }
        return nullptr;
    }

    // A row's button and item as a screen reader finds them: in the menu, without asking the
    // rows (which would bring them up to date first).
    ConnectButton *buttonInMenu(const QString &network) const
    {
        for (ConnectButton *button : c->liFiMenu->findChildren<ConnectButton *>()) {
            if (button->text() == network)
                return button;
        }
        return nullptr;
    }
    QAction *itemInMenu(const QString &network) const
    {
        ConnectButton *button = buttonInMenu(network);
        for (QAction *action : c->liFiMenu->actions()) {
            auto *item = qobject_cast<ListMenuItem *>(action);
            if (button && item && item->view() && item->view()->isAncestorOf(button))
                return action;
        }
        return nullptr;
    }

private slots:
    void init()
    {
        sandbox.useTool(TestSupport::scriptedTool(sandbox));
        TestSupport::setReply(sandbox, Key::Beamctl::k_status, "ASSOCIATED\n");
        TestSupport::setReply(
            sandbox, Key::Beamctl::k_list,
            R"([{"SSID":"Labo & Co","RSSI":"70","Encrypt":"WPA2"},)"
            R"({"SSID":"Hall","RSSI":"90","Encrypt":"NONE"},{"SSID":"Far","RSSI":"5","Encrypt":"NONE"}])");
        ui = std::make_unique<MainInterface>();
        c = ui->controller();
        QVERIFY(TestSupport::settle(c));
        c->timer->stop();
        Preferences::setSelectedLiFi("Hall");
        c->getStatus();
        c->getList();
        QVERIFY(TestSupport::settle(c));
        // A screen reader starts while the program runs.
        QAccessible::setActive(true);
    }
    void cleanup()
    {
        QAccessible::setActive(false);
        if (c && c->liFiMenu)
            c->liFiMenu->hide();
        ui.reset();
    }

    void eachRowSaysWhatItShows_data()
    {
        QTest::addColumn<QString>("network");
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("checked");
        QTest::newRow("protected") << "Labo & Co"
                                   << "Protected network, signal good" << false;
        QTest::newRow("open and chosen") << "Hall"
                                         << "Open network, signal excellent, connected" << true;
        QTest::newRow("weakest band") << "Far"
                                      << "Open network, signal very weak" << false;
    }
    void eachRowSaysWhatItShows()
    {
        QFETCH(QString, network);
        QFETCH(QString, description);
        QFETCH(bool, checked);
        // The screen reader started after the rows were made: they have their words already.
        QAccessibleInterface *button = QAccessible::queryAccessibleInterface(buttonInMenu(network));
        QVERIFY(button);
        QCOMPARE(button->text(QAccessible::Name), network);
        QCOMPARE(button->text(QAccessible::Description), description);
        QCOMPARE(button->role(), QAccessible::Button);

        // The menu's own item, which a screen reader meets when the keyboard reaches the row.
        QAccessibleInterface *item = menuItem(itemInMenu(network));
        QVERIFY(item);
        QCOMPARE(item->role(), QAccessible::MenuItem);
        QCOMPARE(item->text(QAccessible::Name), network); // "&" read as itself
        // The item is what takes the focus: it carries the description too.
        QCOMPARE(item->text(QAccessible::Description), description);
        QCOMPARE(item->state().checked, checked);
    }

    // "Connected" only while the link is up on the network: the chosen one is "chosen" once the
    // link is down.
    void theChosenNetworkIsConnectedOnlyWhileTheLinkIsUp()
    {
        TestSupport::setReply(sandbox, Key::Beamctl::k_status, "DISASSOCIATED\n");
        c->getStatus();
        c->getList();
        QVERIFY(TestSupport::settle(c));
        const QString description = QStringLiteral("Open network, signal excellent, chosen");
        QCOMPARE(menuItem(c->rows()->item("Hall"))->text(QAccessible::Description), description);
        QCOMPARE(QAccessible::queryAccessibleInterface(c->rows()->row("Hall")->connectButton.data())
                     ->text(QAccessible::Description),
                 description);
    }

    void theHeaderSaysTheState()
    {
        QAccessibleInterface *view = QAccessible::queryAccessibleInterface(c->statusView.data());
        QVERIFY(view);
        QCOMPARE(view->text(QAccessible::Name), Key::LiFiStates::k_On);
        QAccessibleInterface *item = menuItem(c->headerMenuItem.data());
        QVERIFY(item);
        QCOMPARE(item->text(QAccessible::Name), Key::LiFiStates::k_On);

        TestSupport::setReply(sandbox, Key::Beamctl::k_status, "AUTHENTICATED\n");
        c->getStatus();
        QVERIFY(TestSupport::settle(c));
        QCOMPARE(view->text(QAccessible::Name), Key::LiFiStates::k_Other);
        QCOMPARE(item->text(QAccessible::Name), Key::LiFiStates::k_Other);
    }

    // The keyboard starts below the header, which only tells; Enter on a row joins it.
    void theKeyboardPassesTheHeaderBy()
    {
        c->liFiMenu->popup(QPoint(20, 20));
        QVERIFY(QTest::qWaitForWindowExposed(c->liFiMenu));
        QTest::keyClick(c->liFiMenu->windowHandle(), Qt::Key_Down);
        QAction *first = c->liFiMenu->activeAction();
        QVERIFY(first);
        QVERIFY(first != c->headerMenuItem.data());
        QCOMPARE(first, c->disconnnectMenuItem.data()); // joined: Disconnect comes first
        for (int press = 0; press < 8; ++press) {
            QTest::keyClick(c->liFiMenu->windowHandle(), Qt::Key_Up);
            QVERIFY(c->liFiMenu->activeAction() != c->headerMenuItem.data());
        }
        // The header keeps its colours though its item is disabled.
        const QPalette colours = c->statusView->palette();
        QCOMPARE(colours.color(QPalette::Disabled, QPalette::WindowText),
                 colours.color(QPalette::Active, QPalette::WindowText));
    }

    void thePasswordDialogNamesItsFields()
    {
        PassWordWindow *dialog = c->passWordWindow.get();
        dialog->title = QStringLiteral("Labo & Co");
        dialog->showWindow();
        dialog->refreshWindow();
        const auto name = [](QWidget *widget) {
            QAccessibleInterface *face = QAccessible::queryAccessibleInterface(widget);
            return face ? face->text(QAccessible::Name) : QString();
        };
        QCOMPARE(name(dialog->password), QStringLiteral("Password"));
        QCOMPARE(name(dialog->showPassword), QStringLiteral("Password"));
        QCOMPARE(name(dialog->shwpswd), QStringLiteral("Show the password"));
        QCOMPARE(name(dialog->checkSavePswd), QStringLiteral("Remember this password"));
        QCOMPARE(QAccessible::queryAccessibleInterface(dialog->password.data())->role(),
                 QAccessible::EditableText);
        dialog->close();
    }
};

QTEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
