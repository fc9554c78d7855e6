// The network rows kept by name and updated in place, and an open menu that holds still while
// the list changes under it.
#include "app/MainInterface.h"
#include "system/Preferences.h"
#include "ui/nib/NibLoader.h"
#include "core/beamctl/Protocol.h"
#include "ui/Texts.h"
#include "support/TestSupport.h"
#include "ui/MenuController.h"
#include "ui/NetworkRows.h"
#include "ui/view/ConnectButton.h"
#include "ui/view/ImageView.h"
#include "ui/view/LiFiView.h"
#include "ui/view/ListMenuItem.h"
#include "ui/view/NameLabel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QTimer>
#include <QSignalSpy>
#include <QWheelEvent>
#include <QtTest>

namespace {
// Records the joins that clicks ask for; everything else is the real controller.
class CountingController : public MenuController
{
public:
    QStringList joins;
    void connectLiFi(QObject *sender) override
    {
        if (const auto *button = qobject_cast<ConnectButton *>(sender))
            joins << button->text();
    }
};

QJsonObject record(const QString &ssid, const QString &rssi, const QString &encrypt = "WPA2")
{
    return QJsonObject{{"SSID", ssid}, {"RSSI", rssi}, {"Encrypt", encrypt}};
}

QJsonArray named(const QStringList &names, const QString &rssi = "50")
{
    QJsonArray list;
    for (const QString &name : names)
        list.append(record(name, rssi));
    return list;
}

// What a row shows, as far as its record and the stored choice decide it.
QString looks(const LiFiView *row)
{
    return QStringLiteral("%1 tag=%2 padlock=%3 check=%4 signal=%5 tip=%6")
        .arg(row->nameTextField->text(), QString::number(row->connectButton->tag()),
             row->padlockImageView->isHidden() ? "hidden" : "shown",
             row->checkImageView->isHidden() ? "hidden" : "shown",
             row->signalImageView->imageName(), row->connectButton->toolTip());
}
} // namespace

class TestRows : public QObject
{
    Q_OBJECT
    TestSupport::Sandbox sandbox;
    std::unique_ptr<MainInterface> ui;
    CountingController *c = nullptr;

    QMenu *menu() const { return c->liFiMenu; }
    LiFiView *row(const QString &name) const { return c->rows()->row(name); }
    QAction *item(const QString &name) const { return c->rows()->item(name); }
    // The names of the rows the menu shows, top to bottom.
    QStringList shown() const
    {
        QStringList names;
        for (QAction *action : menu()->actions()) {
            auto *listItem = qobject_cast<ListMenuItem *>(action);
            if (auto *view = listItem ? qobject_cast<LiFiView *>(listItem->view()) : nullptr)
                names << view->connectButton->text();
        }
        return names;
    }
    void setList(const QJsonArray &records)
    {
        TestSupport::setReply(sandbox, Key::Beamctl::k_list,
                              QJsonDocument(records).toJson(QJsonDocument::Compact));
    }
    void build(const QJsonArray &records)
    {
        setList(records);
        c->getList();
        QVERIFY(TestSupport::settle(c));
    }
    void openMenu()
    {
        menu()->popup(QPoint(20, 20));
        QVERIFY(QTest::qWaitForWindowExposed(menu()));
    }
    void pressUntilActive(Qt::Key key, QAction *target)
    {
        for (int press = 0; press < 80 && menu()->activeAction() != target; ++press)
            QTest::keyClick(menu()->windowHandle(), key);
        QCOMPARE(menu()->activeAction(), target);
    }
    void closeMenu()
    {
        menu()->hide();
        QVERIFY(TestSupport::waitFor([this] { return !c->rows()->isHeldBack(); }));
    }

private slots:
    void init()
    {
        sandbox.useTool(TestSupport::scriptedTool(sandbox));
        TestSupport::setReply(sandbox, Key::Beamctl::k_list, "[]");
        TestSupport::setReply(sandbox, Key::Beamctl::k_status, "DISASSOCIATED\n");
        ui = std::make_unique<MainInterface>([this] { return c = new CountingController(); });
        QVERIFY(TestSupport::settle(c));
        c->timer->stop();
        Preferences::setSelectedLiFi(QString());
    }
    void cleanup()
    {
        if (menu())
            menu()->hide();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ui.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A row brought up to date in place shows exactly what a freshly loaded row shows, and a
    // network that stays keeps its row.
    void aRowUpdatedInPlaceLooksLikeANewOne()
    {
        // Every row changes what it shows: protection, check mark, strength band.
        const QJsonArray first{record("Alpha", "90", "WPA2"), record("Beta", "20", "NONE"),
                               record("Gamma", "50", "WPA2")};
        const QJsonArray second{record("Delta", "5", "NONE"), record("Alpha", "70", "NONE"),
                                record("Gamma", "99", "NONE"), record("Beta", "40", "WPA2")};
        Preferences::setSelectedLiFi("Alpha");
        build(first);
        const QPointer<LiFiView> alpha = row("Alpha"), beta = row("Beta");
        Preferences::setSelectedLiFi("Beta");
        build(second);
        QCOMPARE(c->nbLiFiDisplay, 4);
        QCOMPARE(shown(), (QStringList{"Delta", "Alpha", "Gamma", "Beta"}));
        QCOMPARE(row("Alpha"), alpha.data());
        QCOMPARE(row("Beta"), beta.data());

        const NetworkList records = *NetworkRecord::listFromOutput(
            QString::fromUtf8(QJsonDocument(second).toJson(QJsonDocument::Compact)));
        for (const NetworkRecord &record : records) {
            const QString &name = record.ssid;
            std::unique_ptr<LiFiView> loaded(
                NibLoader::view<LiFiView>(QStringLiteral("LiFiView"), c, c->bundle));
            loaded->bindOutlets();
            loaded->adaptView(record, name == Preferences::selectedLiFi());
            QCOMPARE(looks(row(name)), looks(loaded.get()));
        }
    }

    void oneClickOneJoin()
    {
        const QJsonArray list{record("Alpha", "90", "WPA2"), record("Beta", "20", "NONE")};
        for (int round = 0; round < 5; ++round)
            build(list);
        row("Beta")->connectButton->click();
        QCOMPARE(c->joins, QStringList{"Beta"});
    }

    // The keyboard is on Charlie; a network above it leaves and Charlie's strength changes: the
    // open menu keeps its rows, updates Charlie in place, and Enter joins Charlie. The network
    // that left goes once the menu closes.
    void theHighlightStaysOnItsNetwork()
    {
        build(named({"Alpha", "Bravo", "Charlie", "Delta"}));
        openMenu();
        pressUntilActive(Qt::Key_Down, item("Charlie"));
        const QPointer<LiFiView> charlie = row("Charlie");

        QJsonArray after = named({"Alpha", "Charlie", "Delta"});
        after[1] = record("Charlie", "95");
        build(after);
        QVERIFY(menu()->isVisible());
        QCOMPARE(shown(), (QStringList{"Alpha", "Bravo", "Charlie", "Delta"}));
        QCOMPARE(row("Charlie"), charlie.data());
        QCOMPARE(row("Charlie")->signalImageView->imageName(), Key::PictureName::k_Wifi_100);
        QCOMPARE(menu()->activeAction(), item("Charlie"));
        QVERIFY(row("Charlie")->connectButton->isHighlighted());

        QTest::keyClick(menu()->windowHandle(), Qt::Key_Return);
        QCOMPARE(c->joins, QStringList{"Charlie"});
        closeMenu();
        QCOMPARE(shown(), (QStringList{"Alpha", "Charlie", "Delta"}));
        QCOMPARE(c->nbLiFiDisplay, 3);
    }

    // A press held across a refresh is released on the same row, which joins its network.
    void aPressHeldAcrossARefreshJoinsThePressedNetwork()
    {
        build(named({"Alpha", "Bravo", "Charlie"}));
        openMenu();
        ConnectButton *bravo = row("Bravo")->connectButton;
        QTest::mousePress(bravo, Qt::LeftButton);
        QVERIFY(bravo->isDown());

        build(named({"Charlie", "Bravo"}, "80"));
        QCOMPARE(row("Bravo")->connectButton.data(), bravo);
        QVERIFY(bravo->isDown());
        QTest::mouseRelease(bravo, Qt::LeftButton);
        QCOMPARE(c->joins, QStringList{"Bravo"});
    }

    // Fifty networks, scrolled with the keys and the wheel, under refreshes that change every
    // strength: the menu stays open, on the same row, at the same scroll position.
    void aLongOpenMenuKeepsItsPlace()
    {
        QStringList names;
        for (int i = 0; i < 50; ++i)
            names << QStringLiteral("Net-%1").arg(i, 2, 10, QLatin1Char('0'));
        build(named(names));
        openMenu();
        const QRect screen = menu()->screen()->availableGeometry();
        QVERIFY(menu()->height() <= screen.height());
        pressUntilActive(Qt::Key_Down, item("Net-40"));
        QWheelEvent wheel(QPointF(20, 20), menu()->mapToGlobal(QPointF(20, 20)), QPoint(),
                          QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(menu(), &wheel);
        const QRect place = menu()->actionGeometry(item("Net-40"));
        const QPoint rowAt = row("Net-40")->mapTo(menu(), QPoint());
        // A changed item would make the open menu lay itself out again: only the rows' own
        // widgets may change.
        QSignalSpy itemChanges(item("Net-40"), &QAction::changed);

        c->timer->start(20);
        for (int round = 0; round < 10; ++round) {
            setList(named(names, QString::number(5 + 10 * (round % 10))));
            QTest::qWait(60);
            QVERIFY(menu()->isVisible());
        }
        c->timer->stop();
        QVERIFY(TestSupport::settle(c));
        QVERIFY(menu()->isVisible());
        QCOMPARE(menu()->activeAction(), item("Net-40"));
        QCOMPARE(menu()->actionGeometry(item("Net-40")), place);
        QCOMPARE(row("Net-40")->mapTo(menu(), QPoint()), rowAt);
        QCOMPARE(itemChanges.count(), 0);
    }

    // In a long open menu only the rows in sight follow each list at once; a row scrolled out
    // of sight shows the last list as soon as it comes into sight.
    void rowsOutOfSightCatchUpAsTheyScrollIn()
    {
        QStringList names;
        for (int i = 0; i < 60; ++i)
            names << QStringLiteral("Net-%1").arg(i, 2, 10, QLatin1Char('0'));
        build(named(names, "95"));
        openMenu();
        // The views themselves: asking the rows for one would bring it up to date.
        QHash<QString, LiFiView *> views;
        for (QAction *action : menu()->actions()) {
            auto *listItem = qobject_cast<ListMenuItem *>(action);
            if (auto *view = listItem ? qobject_cast<LiFiView *>(listItem->view()) : nullptr)
                views.insert(view->connectButton->text(), view);
        }
        const auto band = [](const QString &rssi) {
            NetworkRecord weak;
            weak.strength = rssi.toInt();
            return LiFiView::signalImageName(weak.band());
        };
        QVERIFY(band("95") != band("5"));
        auto *first = qobject_cast<ListMenuItem *>(item("Net-00"));
        auto *last = qobject_cast<ListMenuItem *>(item("Net-59"));
        QVERIFY(first->isInSight());
        QVERIFY(!last->isInSight());

        build(named(names, "5"));
        QCOMPARE(views.value("Net-00")->signalImageView->imageName(), band("5"));
        QCOMPARE(views.value("Net-59")->signalImageView->imageName(), band("95"));

        pressUntilActive(Qt::Key_Down, last);
        QVERIFY(last->isInSight());
        QCOMPARE(views.value("Net-59")->signalImageView->imageName(), band("5"));
        QVERIFY(menu()->isVisible());
    }

    // A row's picture that changes in an open menu repaints alone, drawing the menu and the
    // row's highlight beneath itself: the menu looks exactly as if every layer had been drawn
    // again, on the highlighted row and on the others.
    void aPictureRepaintedAloneLooksLikeTheMenuDrawnAgain()
    {
        const QStringList names{"Alpha", "Bravo", "Charlie"};
        Preferences::setSelectedLiFi("Charlie");
        build(named(names, "90"));
        openMenu();
        pressUntilActive(Qt::Key_Down, item("Bravo"));
        QVERIFY(row("Bravo")->signalImageView->testAttribute(Qt::WA_OpaquePaintEvent));
        const auto shownMenu = [this] {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            return menu()->screen()->grabWindow(menu()->winId()).toImage();
        };
        shownMenu();

        build(named(names, "20"));
        const QImage alone = shownMenu();
        for (const QString &name : names) {
            for (ImageView *picture : {row(name)->checkImageView.data(),
                                       row(name)->padlockImageView.data(),
                                       row(name)->signalImageView.data()})
                picture->setDrawsMenuBeneath(false);
        }
        menu()->repaint();
        const QImage layered = shownMenu();
        QVERIFY(!alone.isNull());
        QCOMPARE(alone, layered);
    }

    // The Disconnect item appearing would push every row down: it waits for the menu to close.
    void theDisconnectItemWaitsForTheMenuToClose()
    {
        build(named({"Alpha", "Bravo"}));
        openMenu();
        const QRect place = menu()->actionGeometry(item("Bravo"));
        TestSupport::setReply(sandbox, Key::Beamctl::k_status, "ASSOCIATED\n");
        c->getStatus();
        QVERIFY(TestSupport::settle(c));
        QVERIFY(!c->disconnnectMenuItem->isVisible());
        QCOMPARE(menu()->actionGeometry(item("Bravo")), place);
        menu()->hide();
        QTRY_VERIFY(c->disconnnectMenuItem->isVisible());
    }
};

QTEST_MAIN(TestRows)
#include "test_rows.moc"
