// Rows taken out of the menu are handed to the next build instead of being loaded again: a
// reused row must show exactly what a freshly loaded one shows, and start one join per click.
#include "app/MainInterface.h"
#include "extension/NibLoader.h"
#include "platform/MenuPositions.h"
#include "resources/KeyConstants.h"
#include "support/TestSupport.h"
#include "ui/MenuController.h"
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
#include <QtTest>

namespace {
class CountingController : public MenuController
{
public:
    QStringList joins;
    void connectLiFi(QObject *sender) override
    {
        // Clicks from anything other than a ConnectButton record nothing, so the list holds only
        // the button texts of the joins that clicks started.
        if (const auto *button = qobject_cast<ConnectButton *>(sender))
            joins << button->text();
    }
};

// The strength and the protection stay strings, as in the tool's reply; "NONE" marks an open
// network in the records below.
QJsonObject record(const QString &ssid, const QString &rssi, const QString &encrypt)
{
    return QJsonObject{{"SSID", ssid}, {"RSSI", rssi}, {"Encrypt", encrypt}};
}

// What a row shows, as far as its record and the stored choice decide it.
QString looks(const LiFiView *row)
{
    // Folds every visible field into one line, so that comparing two lists of these strings names
    // the row and the field that differ.
    return QStringLiteral("%1 tag=%2 padlock=%3 check=%4 signal=%5 tip=%6")
        .arg(row->nameTextField->text(), QString::number(row->connectButton->tag()),
             row->padlockImageView->isHidden() ? "hidden" : "shown",
             row->checkImageView->isHidden() ? "hidden" : "shown",
             row->signalImageView->imageName(), row->connectButton->toolTip());
}
} // namespace

class TestRowReuse : public QObject
{
    Q_OBJECT
    TestSupport::Sandbox sandbox;
    std::unique_ptr<MainInterface> ui;
    CountingController *c = nullptr;

    LiFiView *rowAt(int position) const
    {
        // Rows start at menu position 2: record i of a build sits at position 2 + i.
        auto *item = qobject_cast<ListMenuItem *>(MenuPositions::itemAt(c->liFiMenu, position));
        return item ? qobject_cast<LiFiView *>(item->view()) : nullptr;
    }
    // Serves the records as the tool's list reply, then has the controller fetch and rebuild from
    // it.
    void build(const QJsonArray &records)
    {
        TestSupport::setReply(sandbox, Key::Beamctl::k_list,
                              QJsonDocument(records).toJson(QJsonDocument::Compact));
        c->getList();
        // Runs pending deleteLater calls now, so rows dropped by this build are destroyed before
        // the checks and a QPointer to one reads null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private slots:
    void init()
    {
        sandbox.useTool(TestSupport::scriptedTool(sandbox));
        TestSupport::setReply(sandbox, Key::Beamctl::k_list, "[]");
        TestSupport::setReply(sandbox, Key::Beamctl::k_status, "DISASSOCIATED\n");
        // The factory stores the controller it creates in c, so the tests can reach it.
        ui = std::make_unique<MainInterface>([this] { return c = new CountingController(); });
        // Stops the controller's timer, so only explicit builds change the menu.
        c->timer->stop();
    }
    void cleanup()
    {
        // Flushes deferred deletions before the interface goes, so none of them runs after it is
        // destroyed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ui.reset();
    }

    void aReusedRowLooksLikeANewOne()
    {
        // Every row changes what it shows: protection, check mark, strength band, name.
        const QJsonArray first{record("Alpha", "90", "WPA2"), record("Beta", "20", "NONE"),
                               record("Gamma", "50", "WPA2")};
        const QJsonArray second{record("Delta", "5", "NONE"), record("Alpha", "70", "NONE"),
                                record("Epsilon", "40", "WPA2"), record("Zeta", "99", "NONE")};
        MenuController::setSelectedLiFi("Alpha");
        build(first);
        // Alpha's row from the first build; a QPointer, so it reads null if that row is deleted
        // rather than reused.
        const QPointer<LiFiView> earlier = rowAt(2);
        MenuController::setSelectedLiFi("Epsilon");
        build(second);
        QCOMPARE(c->nbLiFiDisplay, 4);

        QStringList reused, fresh;
        bool anyReused = false;
        for (int i = 0; i < second.size(); ++i) {
            LiFiView *row = rowAt(2 + i);
            anyReused = anyReused || row == earlier;
            reused << looks(row);
            // Each fresh row is deleted at the end of its iteration by the unique_ptr.
            std::unique_ptr<LiFiView> loaded(
                NibLoader::view<LiFiView>(QStringLiteral("LiFiView"), c, c->bundle));
            // A new load never comes from the rows on display.
            QVERIFY(loaded.get() != row);
            loaded->bindOutlets();
            loaded->adaptView(second.at(i).toObject());
            fresh << looks(loaded.get());
        }
        // At least one row of the second build must be an object kept from the first build, or the
        // comparison below would not test reuse at all.
        QVERIFY(anyReused);
        QCOMPARE(reused, fresh);
    }

    void oneClickOneJoin()
    {
        const QJsonArray list{record("Alpha", "90", "WPA2"), record("Beta", "20", "NONE")};
        // Five rebuilds of one list, then one click on Beta at position 3: exactly one join means
        // the reused button gained no extra click connection on any rebuild.
        for (int build = 0; build < 5; ++build)
            this->build(list);
        rowAt(3)->connectButton->click();
        QCOMPARE(c->joins, QStringList{"Beta"});
    }
};

QTEST_MAIN(TestRowReuse)
#include "test_rowreuse.moc"
