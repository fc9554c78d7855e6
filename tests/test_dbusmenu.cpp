// The menu as a tray host reads it over D-Bus (com.canonical.dbusmenu), from connections of the
// suite's own on the session bus, as hosts are: every method answers for every id it is given,
// the root included, and skips the ones it does not know; a caller's sizes are bounded; the
// layout holds still while a host has the menu open, until it closes it, leaves the bus, or the
// time limit passes.
#include "desktop/DBusMenuExporter.h"
#include "desktop/DBusTypes.h"

#include <QAction>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QMenu>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

namespace {
const QString kPath = QStringLiteral("/MenuBar");
const QString kInterface = QStringLiteral("com.canonical.dbusmenu");
} // namespace

class TestDBusMenu : public QObject
{
    Q_OBJECT
    std::unique_ptr<QMenu> menu;
    std::unique_ptr<DBusMenuExporter> exporter;
    QAction *header = nullptr;
    QAction *disconnect = nullptr;
    QAction *hall = nullptr;
    QAction *quit = nullptr;
    int connections = 0;

    // A host: a connection of its own, so that each call crosses the bus.
    QDBusConnection host(const QString &name = QStringLiteral("host"))
    {
        const QString unique = QStringLiteral("%1-%2").arg(name).arg(++connections);
        return QDBusConnection::connectToBus(QDBusConnection::SessionBus, unique);
    }

    QDBusMessage call(QDBusConnection from, const QString &method, const QVariantList &arguments)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(
            QDBusConnection::sessionBus().baseService(), kPath, kInterface, method);
        message.setArguments(arguments);
        QDBusPendingCall pending = from.asyncCall(message, 10000);
        // The menu answers from this thread's event loop.
        QDeadlineTimer deadline(15000);
        while (!pending.isFinished() && !deadline.hasExpired())
            QTest::qWait(5);
        return pending.reply();
    }

    static QVariant event(int id, const QString &what)
    {
        return QVariant::fromValue(DBusTypes::MenuEvent{id, what, QDBusVariant(QVariant(0)), 0});
    }

    QList<DBusTypes::MenuItem> properties(const QDBusMessage &reply)
    {
        QList<DBusTypes::MenuItem> items;
        reply.arguments().value(0).value<QDBusArgument>() >> items;
        return items;
    }

    QList<int> layoutIds(QDBusConnection from)
    {
        const QDBusMessage reply = call(from, "GetLayout", {0, -1, QStringList()});
        DBusTypes::MenuLayout root;
        reply.arguments().value(1).value<QDBusArgument>() >> root;
        QList<int> ids;
        for (const DBusTypes::MenuLayout &child : std::as_const(root.children))
            ids << child.id;
        return ids;
    }

private slots:
    void initTestCase()
    {
        DBusTypes::registerAll();
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under a session bus");
    }

    void init()
    {
        menu = std::make_unique<QMenu>();
        header = menu->addAction(QStringLiteral("LiFi : On"));
        header->setEnabled(false);
        header->setProperty(DBusMenuExporter::k_inert, true);
        disconnect = menu->addAction(QStringLiteral("Disconnect"));
        disconnect->setVisible(false);
        hall = menu->addAction(QStringLiteral("Hall"));
        hall->setCheckable(true);
        menu->addSeparator();
        quit = menu->addAction(QStringLiteral("Quit"));
        exporter = std::make_unique<DBusMenuExporter>(menu.get());
        QVERIFY(exporter->registerOn(QDBusConnection::sessionBus(), kPath));
    }

    void cleanup()
    {
        exporter.reset();
        menu.reset();
    }

    void everyIdAnsweredOnceUnknownOnesSkipped()
    {
        QDBusConnection from = host();
        const int id = exporter->idOf(hall);
        const QDBusMessage reply
            = call(from, "GetGroupProperties",
                   {QVariant::fromValue(QList<int>{id, 999, id, 0, id, -4}),
                    QStringList{"label", "no-such-property", "children-display", "label"}});
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        const QList<DBusTypes::MenuItem> items = properties(reply);
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.at(0).id, id);
        QCOMPARE(items.at(0).properties, (QVariantMap{{"label", "Hall"}}));
        QCOMPARE(items.at(1).id, 0);
        QCOMPARE(items.at(1).properties, (QVariantMap{{"children-display", "submenu"}}));

        // No ids: every item the host can see, the root first; the hidden Disconnect is not
        // there.
        const QList<DBusTypes::MenuItem> all = properties(
            call(from, "GetGroupProperties", {QVariant::fromValue(QList<int>{}), QStringList()}));
        QCOMPARE(all.size(), 5);
        QCOMPARE(all.first().id, 0);
        QCOMPARE(layoutIds(from).size(), 4);
        QVERIFY(!layoutIds(from).contains(exporter->idOf(disconnect)));

        QCOMPARE(call(from, "GetProperty", {0, QStringLiteral("children-display")})
                     .arguments()
                     .value(0)
                     .value<QDBusVariant>()
                     .variant(),
                 QVariant("submenu"));
        QCOMPARE(call(from, "GetProperty", {999, QStringLiteral("label")}).errorName(),
                 QStringLiteral("com.canonical.dbusmenu.Error.UnknownId"));
        QCOMPARE(call(from, "AboutToShow", {999}).type(), QDBusMessage::ErrorMessage);
    }

    // The header is drawn enabled and does nothing; a group of clicks is one click.
    void clicksActOncePerItem()
    {
        QDBusConnection from = host();
        QSignalSpy hallClicks(hall, &QAction::triggered);
        QSignalSpy headerClicks(header, &QAction::triggered);
        const QVariantMap headerProperties = DBusMenuExporter::propertiesOf(header);
        QCOMPARE(headerProperties.value("enabled"), QVariant(true));

        QList<DBusTypes::MenuEvent> events;
        for (int i = 0; i < 3000; ++i) {
            events << event(exporter->idOf(i % 2 ? hall : header), "clicked")
                          .value<DBusTypes::MenuEvent>();
        }
        const QDBusMessage reply = call(from, "EventGroup", {QVariant::fromValue(events)});
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QTRY_COMPARE(hallClicks.size(), 1);
        QTest::qWait(100);
        QCOMPARE(hallClicks.size(), 1);
        QCOMPARE(headerClicks.size(), 0);
    }

    // GNOME Shell shows a label after taking out its first "_" that comes before another
    // character (once; "__" stays), where other hosts read "__" as "_" and "_x" as a mnemonic:
    // each is given the label that shows the item's words as they are.
    void eachHostShowsTheWordsAsTheyAre_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << "Hall"
                               << "Hall";
        QTest::newRow("one underscore") << "R_D"
                                        << "R_D";
        QTest::newRow("several, and one in front") << "_Under_score_net"
                                                   << "_Under_score_net";
        QTest::newRow("a run of them") << "a__b___c"
                                       << "a__b___c";
        QTest::newRow("at the end") << "end_"
                                    << "end_";
        QTest::newRow("underscores only") << "___"
                                          << "___";
        QTest::newRow("an ampersand") << "R&&D_2"
                                      << "R&D_2";
        QTest::newRow("a mnemonic") << "&Quit"
                                    << "Quit";
    }
    void eachHostShowsTheWordsAsTheyAre()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        hall->setText(text);
        const int id = exporter->idOf(hall);
        const auto labelFor = [&](QDBusConnection from) {
            const QList<DBusTypes::MenuItem> items
                = properties(call(from, "GetGroupProperties",
                                  {QVariant::fromValue(QList<int>{id}), QStringList{"label"}}));
            return items.value(0).properties.value("label").toString();
        };
        // A host that follows the protocol: "__" is "_", "_x" marks x.
        QString protocol = labelFor(host());
        protocol.replace(QRegularExpression("_(.)"), "\\1");
        QCOMPARE(protocol, shown);
        // GNOME Shell, by its name on the bus.
        QDBusConnection gnome = host("gnome");
        QVERIFY(gnome.registerService("org.gnome.Shell"));
        const auto leave = qScopeGuard([&] { gnome.unregisterService("org.gnome.Shell"); });
        const auto drawn = [&] {
            QString label = labelFor(gnome);
            // Once, as the extension does.
            const QRegularExpressionMatch mnemonic = QRegularExpression("_[^_]").match(label);
            if (mnemonic.hasMatch())
                label.remove(mnemonic.capturedStart(), 1);
            return label;
        };
        QTRY_COMPARE(drawn(), shown);
    }

    // GNOME's AppIndicator asks AboutToShow on the root as soon as the item registers, and
    // says nothing after it: that is no opening, and the layout goes on following the menu.
    void aboutToShowAloneHoldsNothing_data()
    {
        QTest::addColumn<QString>("method");
        QTest::newRow("AboutToShow") << "AboutToShow";
        QTest::newRow("AboutToShowGroup") << "AboutToShowGroup";
    }
    void aboutToShowAloneHoldsNothing()
    {
        QFETCH(QString, method);
        QDBusConnection from = host();
        QSignalSpy layouts(exporter.get(), &DBusMenuExporter::LayoutUpdated);
        const QVariant root
            = method == "AboutToShow" ? QVariant(0) : QVariant::fromValue(QList<int>{0});
        QCOMPARE(call(from, method, {root}).type(), QDBusMessage::ReplyMessage);
        QVERIFY(!exporter->isHeld());
        QAction *annex = new QAction(QStringLiteral("Annex"), menu.get());
        menu->insertAction(quit, annex);
        QTRY_COMPARE(layouts.size(), 1);
        QVERIFY(layoutIds(from).contains(exporter->idOf(annex)));
    }

    // Opened, then the menu changes: only in-place changes go out until the host lets go, by
    // closing it, by leaving the bus, or by saying nothing past the time limit.
    void theLayoutHoldsStillWhileAHostHasItOpen_data()
    {
        QTest::addColumn<QString>("letGo");
        QTest::newRow("closed") << "closed";
        QTest::newRow("the host leaves the bus") << "leaves";
        QTest::newRow("the time limit") << "limit";
    }
    void theLayoutHoldsStillWhileAHostHasItOpen()
    {
        QFETCH(QString, letGo);
        std::optional<QDBusConnection> from(host());
        exporter->setHoldLimit(letGo == "limit" ? std::chrono::milliseconds(500)
                                                : std::chrono::milliseconds(60000));
        QSignalSpy layouts(exporter.get(), &DBusMenuExporter::LayoutUpdated);
        QSignalSpy inPlace(exporter.get(), &DBusMenuExporter::ItemsPropertiesUpdated);
        const QList<int> before = layoutIds(*from);
        const uint revision = exporter->revision();

        QCOMPARE(
            call(*from, "Event", {0, "opened", QVariant::fromValue(QDBusVariant(0)), 0u}).type(),
            QDBusMessage::ReplyMessage);
        QVERIFY(exporter->isHeld());
        QAction *annex = new QAction(QStringLiteral("Annex"), menu.get());
        menu->insertAction(quit, annex);
        disconnect->setVisible(true);
        hall->setChecked(true);
        QTRY_COMPARE(inPlace.size(), 1);
        QTest::qWait(200);
        QCOMPARE(layouts.size(), 0);
        QCOMPARE(exporter->revision(), revision);
        QCOMPARE(layoutIds(*from), before);

        if (letGo == "closed") {
            call(*from, "Event", {0, "closed", QVariant::fromValue(QDBusVariant(0)), 0u});
        } else if (letGo == "leaves") {
            // The last reference gone, the connection closes.
            const QString name = from->name();
            from.reset();
            QDBusConnection::disconnectFromBus(name);
        }
        QTRY_COMPARE_WITH_TIMEOUT(layouts.size(), 1, 5000);
        QVERIFY(!exporter->isHeld());
        QVERIFY(exporter->revision() > revision);
        const QList<int> after = layoutIds(host());
        QVERIFY(after.contains(exporter->idOf(annex)));
        QVERIFY(after.contains(exporter->idOf(disconnect)));
    }
};

QTEST_MAIN(TestDBusMenu)
#include "test_dbusmenu.moc"
