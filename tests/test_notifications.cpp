// Notifications: what the link did reaches the desktop's notification service, one notice per
// event, each replacing the last; none for a launch join that works, none for the user's own
// disconnect, none with the preference off; nothing sent while no service is on the bus.
//
// The service is a stand-in of the suite's own, on the session bus (./dev test runs every suite
// in a private one).
#include "app/MainInterface.h"
#include "app/Translations.h"
#include "core/LinkWatch.h"
#include "core/beamctl/Protocol.h"
#include "desktop/DesktopNotifier.h"
#include "support/NotificationServer.h"
#include "support/TestSupport.h"
#include "system/Preferences.h"
#include "ui/MenuController.h"
#include "ui/Texts.h"
#include "ui/pictures/Images.h"
#include "ui/view/StatusView.h"

#include <QAction>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QFileInfo>
#include <QSet>
#include <QTimer>
#include <QtTest>

#include <sys/stat.h>

namespace {
using Call = NotificationServer::Call;

const QByteArray kOn = "ASSOCIATED\n";
const QByteArray kOff = "DISASSOCIATED\n";
const QByteArray kHallInRange = R"([{"SSID":"Hall","RSSI":"80","Encrypt":"NONE"}])";
} // namespace

class TestNotifications : public QObject
{
    Q_OBJECT
    TestSupport::Sandbox sandbox;
    NotificationServer server;
    std::unique_ptr<MainInterface> ui;
    MenuController *c = nullptr;

    // A fresh program: its launch scans this list and polls this state.
    void launch(const QByteArray &list, const QByteArray &status,
                std::chrono::milliseconds joinTimeLimit = LinkWatch::k_joinTimeLimit)
    {
        ui.reset();
        TestSupport::setReply(sandbox, Key::Beamctl::k_list, list);
        TestSupport::setReply(sandbox, Key::Beamctl::k_status, status);
        ui = std::make_unique<MainInterface>();
        c = ui->controller();
        c->linkWatch()->setJoinTimeLimit(joinTimeLimit);
        QVERIFY(TestSupport::settle(c));
        c->timer->stop(); // the suite polls by itself
    }

    void poll(const QByteArray &reply)
    {
        TestSupport::setReply(sandbox, Key::Beamctl::k_status, reply);
        c->getStatus();
        QVERIFY(TestSupport::settle(c));
    }

    // A join the user asks for, that works.
    void joinThatWorks(const QString &ssid)
    {
        TestSupport::setReply(sandbox, Key::Beamctl::k_status, kOff);
        c->connectToLifi(ssid);
        QVERIFY(TestSupport::settle(c));
        poll("ASSOCIATION_REQUESTED\n");
        poll(kOn);
        poll(kOn);
    }

    // Ends a case with a notice of known text: anything sent before it reaches the service first,
    // so the list it ends is all that the case sent.
    QStringList summariesUpToMarker()
    {
        joinThatWorks(QStringLiteral("Marker"));
        const QString marker = QStringLiteral("Connected to Marker");
        if (!QTest::qWaitFor([this, marker] { return server.summaries().contains(marker); }, 10000))
            return {QStringLiteral("(the marker never came)")};
        QStringList all = server.summaries();
        all.removeLast();
        return all;
    }

    // Each notice replaces the one the service last gave an id for.
    void verifyChain()
    {
        for (qsizetype i = 0; i < server.calls.size(); ++i)
            QCOMPARE(server.calls.at(i).replacesId, i == 0 ? 0u : server.calls.at(i - 1).id);
    }

    // What the service has sent before now has reached the program's connection and its
    // handlers: a round trip to the service on that connection, then the event loop.
    bool signalsFromTheServiceArrived()
    {
        const QDBusPendingCall roundTrip
            = QDBusConnection::sessionBus().asyncCall(QDBusMessage::createMethodCall(
                NotificationServer::k_service, QStringLiteral("/org/freedesktop/Notifications"),
                NotificationServer::k_service, QStringLiteral("GetCapabilities")));
        if (!QTest::qWaitFor([&roundTrip] { return roundTrip.isFinished(); }, 10000))
            return false;
        QTest::qWait(50);
        return true;
    }

    // The notice carries the picture it names, drawn, as the protocol's image: a server that
    // cannot find the name (the program is not installed where it looks) shows that instead.
    static void verifyImage(const Call &call)
    {
        const int side = DesktopNotifier::k_imageSide;
        QVERIFY2(!call.image.isNull(), "no image-data hint of the protocol's form");
        QCOMPARE(call.image.size(), QSize(side, side));
        const QImage drawn = Images::pixmapNamed(call.appIcon, QSize(side, side), 1.0)
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGBA8888);
        QCOMPARE(call.image, drawn);
        // Something to see: its middle is opaque, its corner clear (the pictures are round).
        QCOMPARE(call.image.pixelColor(side / 2, side / 2).alpha(), 255);
        QCOMPARE(call.image.pixelColor(0, 0).alpha(), 0);
    }

    void writePreferences(const QByteArray &text)
    {
        const QString file = Preferences::fileName();
        QDir().mkpath(QFileInfo(file).path());
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

private slots:
    void initTestCase()
    {
        const QString unavailable = server.start();
        if (!unavailable.isEmpty())
            QSKIP(qPrintable(unavailable));
        sandbox.useTool(TestSupport::scriptedTool(sandbox));
    }

    void cleanupTestCase() { ui.reset(); }

    void init()
    {
        QFile::remove(Preferences::fileName());
        Preferences::reload();
        launch("[]", kOff);
        server.calls.clear();
    }

    void cleanup()
    {
        ui.reset();
        QFile::remove(Preferences::fileName());
        server.takeName(); // back after a case that let it go
    }

    void aJoinTheUserAskedForIsToldOnce_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("an open network") << QString();
        QTest::newRow("with a password") << QStringLiteral("lab-secret-42");
    }
    void aJoinTheUserAskedForIsToldOnce()
    {
        QFETCH(QString, password);
        const QString net = QStringLiteral("Lab");
        if (password.isEmpty())
            c->connectToLifi(net);
        else
            c->connectToLifi(net, password);
        QVERIFY(TestSupport::settle(c));
        poll("AUTHENTICATED\n");
        QVERIFY(server.calls.isEmpty()); // nothing until the link is up
        poll(kOn);
        poll(kOn);

        QTRY_COMPARE(server.calls.size(), 1);
        const Call call = server.calls.first();
        QCOMPARE(call.appName, QStringLiteral("LiFi Menu"));
        QCOMPARE(call.replacesId, 0u);
        QCOMPARE(call.summary, QStringLiteral("Connected to Lab"));
        QCOMPARE(call.body, QStringLiteral("The LiFi link is up."));
        QCOMPARE(call.appIcon, QStringLiteral("lifi-menu-signal-good"));
        QVERIFY(Images::exists(call.appIcon));
        verifyImage(call);
        QCOMPARE(call.hints.value("desktop-entry").toString(),
                 QStringLiteral("org.lifi_menu.LiFiMenu"));
        QCOMPARE(call.hints.value("category").toString(), QStringLiteral("network.connected"));
        QCOMPARE(call.expireTimeout, -1);
        QVERIFY(call.actions.isEmpty());
        // Told once: the polls that follow say nothing more.
        QCOMPARE(summariesUpToMarker(), QStringList{"Connected to Lab"});
        verifyChain();
        if (!password.isEmpty())
            TestSupport::forgetPassword(c, net);
    }

    void aFailedJoinIsToldInPlaceOfTheLastNotice_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("body");
        QTest::newRow("a password that keeps failing")
            << QStringLiteral("wrong-password-1")
            << "The password was not accepted. Choose the network in the menu to enter it again.";
        QTest::newRow("an open network that never links")
            << QString() << "The network did not answer. It may be out of reach.";
    }
    void aFailedJoinIsToldInPlaceOfTheLastNotice()
    {
        QFETCH(QString, password);
        QFETCH(QString, body);
        const QString net = QStringLiteral("Far");
        joinThatWorks(QStringLiteral("Hall"));
        QTRY_COMPARE(server.calls.size(), 1);

        TestSupport::setReply(sandbox, Key::Beamctl::k_status, kOff);
        if (password.isEmpty()) {
            c->linkWatch()->setJoinTimeLimit(std::chrono::milliseconds(300));
            c->connectToLifi(net);
            QVERIFY(TestSupport::settle(c));
            poll(kOff);
            QTest::qWait(400);
            poll(kOff);
        } else {
            // The join polls once by itself; the eleventh "not connected" gives the password up
            // (reports count while the network is in range).
            TestSupport::setReply(sandbox, Key::Beamctl::k_list,
                                  R"([{"SSID":"Far","RSSI":"40","Encrypt":"WPA2"}])");
            c->getList();
            QVERIFY(TestSupport::settle(c));
            c->connectToLifi(net, password);
            QVERIFY(TestSupport::settle(c));
            for (int i = 1; i < 10; ++i)
                poll(kOff);
            QTest::qWait(200);
            QCOMPARE(server.calls.size(), 1); // ten failures: still trying
            poll(kOff);
        }

        QTRY_COMPARE(server.calls.size(), 2);
        const Call call = server.calls.at(1);
        QCOMPARE(call.summary, QStringLiteral("Could not connect to Far"));
        QCOMPARE(call.body, body);
        QCOMPARE(call.replacesId, server.calls.at(0).id);
        QCOMPARE(call.appIcon, QStringLiteral("lifi-menu-offline"));
        QVERIFY(Images::exists(call.appIcon));
        verifyImage(call);
        QCOMPARE(call.hints.value("category").toString(), QStringLiteral("network.error"));
        for (const Call &any : std::as_const(server.calls)) {
            QVERIFY(password.isEmpty() || !any.summary.contains(password));
            QVERIFY(password.isEmpty() || !any.body.contains(password));
        }
        // The polls after the failure tell nothing more.
        poll(kOff);
        QCOMPARE(summariesUpToMarker(),
                 (QStringList{"Connected to Hall", "Could not connect to Far"}));
        verifyChain();
    }

    void aLinkThatGoesDown_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("told");
        QTest::newRow("by itself")
            << "itself" << QStringList{"Connected to Hall", "Disconnected from Hall"};
        QTest::newRow("the Disconnect item") << "item" << QStringList{"Connected to Hall"};
        QTest::newRow("the confirmation dialog") << "dialog" << QStringList{"Connected to Hall"};
    }
    void aLinkThatGoesDown()
    {
        QFETCH(QString, how);
        QFETCH(QStringList, told);
        joinThatWorks(QStringLiteral("Hall"));
        if (how == "item")
            c->disconnectLiFi(c->disconnnectMenuItem);
        else if (how == "dialog")
            c->didDisconnect();
        QVERIFY(TestSupport::settle(c));
        poll(kOff);
        poll(kOff);
        QCOMPARE(c->statusView->text(), Key::LiFiStates::k_Off);
        QCOMPARE(summariesUpToMarker(), told);
        verifyChain();
        if (how == "itself") {
            const Call call = server.calls.at(1);
            QCOMPARE(call.body,
                     QStringLiteral("The LiFi link went down. The network may be out of reach."));
            QCOMPARE(call.hints.value("category").toString(),
                     QStringLiteral("network.disconnected"));
            QVERIFY(Images::exists(call.appIcon));
        }
    }

    // The join the program makes by itself at start-up is told only when it fails.
    void theLaunchJoin_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QStringList>("told");
        // Once joined, a link that goes down by itself is told as usual.
        QTest::newRow("that works") << kOn << QStringList{"Disconnected from Hall"};
        QTest::newRow("that fails") << kOff << QStringList{"Could not connect to Hall"};
    }
    void theLaunchJoin()
    {
        QFETCH(QByteArray, status);
        QFETCH(QStringList, told);
        launch(kHallInRange, status, std::chrono::milliseconds(300));
        QVERIFY(sandbox.toolCommands().contains(QStringList({"-c", "Hall"})));
        poll(status);
        QTest::qWait(400);
        poll(status);
        poll(kOff);
        QCOMPARE(summariesUpToMarker(), told);
        verifyChain();
    }

    // Two events in a row, before the service has answered the first: the second still replaces
    // the first.
    void aNoticeWaitsForTheIdOfTheOneBefore()
    {
        LinkWatch *watch = c->linkWatch();
        watch->joinSent(QStringLiteral("Quick"), false);
        watch->polled(LinkStatus::classify(Key::LiFiStatus::k_ASSOCIATED), QStringLiteral("Quick"));
        watch->polled(LinkStatus::classify(Key::LiFiStatus::k_DISASSOCIATED), QString());
        QTRY_COMPARE(server.calls.size(), 2);
        QCOMPARE(server.summaries(),
                 (QStringList{"Connected to Quick", "Disconnected from Quick"}));
        verifyChain();
    }

    // A notice replaces the last one only while that one is still shown: the id of one that has
    // closed names nothing on the screen, and a service may take it and show nothing (KDE Plasma
    // does, as the suite's service does).
    void aNoticeReplacesOnlyOneStillShown_data()
    {
        QTest::addColumn<QString>("between"); // what happens between the two notices
        QTest::addColumn<bool>("replaces");
        QTest::newRow("nothing: it is still shown") << "nothing" << true;
        QTest::newRow("it expired") << "expired" << false;
        QTest::newRow("the user dismissed it") << "dismissed" << false;
        QTest::newRow("it was closed on request") << "closed" << false;
        QTest::newRow("another program's notice closed") << "other" << true;
        QTest::newRow("the service restarted") << "restart" << false;
    }
    void aNoticeReplacesOnlyOneStillShown()
    {
        QFETCH(QString, between);
        QFETCH(bool, replaces);
        ui.reset();
        DesktopNotifier notifier;
        QStringList onTray;
        notifier.setFallback(
            [&onTray](const DesktopNotifier::Notice &notice) { onTray << notice.summary; });
        notifier.notify({QStringLiteral("First"), QString(), QString(), QString(), QImage()});
        QTRY_COMPARE(server.calls.size(), 1);
        const uint first = server.calls.at(0).id;

        if (between == "expired")
            server.close(first, NotificationServer::Expired);
        else if (between == "dismissed")
            server.close(first, NotificationServer::Dismissed);
        else if (between == "closed")
            server.close(first, NotificationServer::Closed);
        else if (between == "other")
            server.close(server.Notify(QStringLiteral("Other"), 0, QString(), QStringLiteral("x"),
                                       QString(), {}, {}, -1),
                         NotificationServer::Expired);
        else if (between == "restart")
            QVERIFY(server.releaseName() && server.takeName());
        if (!replaces && between != "restart")
            QVERIFY(!server.isShown(first));
        QVERIFY(signalsFromTheServiceArrived());

        notifier.notify({QStringLiteral("Second"), QString(), QString(), QString(), QImage()});
        QTRY_COMPARE(server.summaries().last(), QStringLiteral("Second"));
        const Call second = server.calls.last();
        QCOMPARE(second.replacesId, replaces ? first : 0u);
        QVERIFY(second.shown);
        QCOMPARE(second.id == first, replaces);
        QVERIFY(onTray.isEmpty());
    }

    // Notices far apart, each one expired before the next comes: every one is shown, through
    // the program's own events.
    void everyNoticeIsShownWhenEachExpiresFirst()
    {
        server.expireAfterMs = 200;
        const auto restore = qScopeGuard([this] { server.expireAfterMs = 0; });
        for (const QString &net : {QStringLiteral("Hall"), QStringLiteral("Lab")}) {
            joinThatWorks(net);
            QTRY_VERIFY(!server.calls.isEmpty()
                        && server.calls.last().summary == QStringLiteral("Connected to ") + net);
            QTRY_VERIFY(!server.isShown(server.calls.last().id));
            QVERIFY(signalsFromTheServiceArrived());
            poll(kOff);
            QTRY_COMPARE(server.calls.last().summary, QStringLiteral("Disconnected from ") + net);
            QTRY_VERIFY(!server.isShown(server.calls.last().id));
            QVERIFY(signalsFromTheServiceArrived());
        }
        QCOMPARE(server.summaries(),
                 (QStringList{"Connected to Hall", "Disconnected from Hall", "Connected to Lab",
                              "Disconnected from Lab"}));
        QSet<uint> ids;
        for (const Call &call : std::as_const(server.calls)) {
            QVERIFY2(call.shown, qPrintable(call.summary));
            QCOMPARE(call.replacesId, 0u);
            ids.insert(call.id);
        }
        QCOMPARE(ids.size(), server.calls.size());
    }

    void thePreferenceTurnsThemOff_data()
    {
        QTest::addColumn<QByteArray>("file"); // "fifo": a FIFO in the file's place
        QTest::addColumn<bool>("shown");
        QTest::newRow("false") << QByteArray("[General]\nnotifications=false\n") << false;
        QTest::newRow("0") << QByteArray("[General]\nnotifications=0\n") << false;
        QTest::newRow("off") << QByteArray("[General]\nnotifications=off\n") << false;
        QTest::newRow("true") << QByteArray("[General]\nnotifications=true\n") << true;
        QTest::newRow("not set") << QByteArray("[General]\nselectedLiFi=\n") << true;
        QTest::newRow("no file") << QByteArray() << true;
        // Never opened (it would block): the default holds.
        QTest::newRow("a FIFO") << QByteArray("fifo") << true;
    }
    void thePreferenceTurnsThemOff()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, shown);
        if (file == "fifo") {
            QFile::remove(Preferences::fileName());
            QVERIFY(::mkfifo(QFile::encodeName(Preferences::fileName()).constData(), 0600) == 0);
        } else if (!file.isEmpty()) {
            writePreferences(file);
        }
        // A join that works, a failed join, a link that goes down by itself.
        joinThatWorks(QStringLiteral("Hall"));
        poll(kOff);
        c->linkWatch()->setJoinTimeLimit(std::chrono::milliseconds(300));
        c->connectToLifi(QStringLiteral("Far"));
        QVERIFY(TestSupport::settle(c));
        poll(kOff);
        QTest::qWait(400);
        poll(kOff);

        // Turned on again, the next one is told at once.
        QFile::remove(Preferences::fileName());
        const QStringList all{"Connected to Hall", "Disconnected from Hall",
                              "Could not connect to Far"};
        QCOMPARE(summariesUpToMarker(), shown ? all : QStringList());
        verifyChain();
        // The program's own writes keep the user's line.
        if (!shown) {
            writePreferences(file);
            Preferences::setSelectedLiFi(QStringLiteral("Hall"));
            QVERIFY(!Preferences::notifications());
        }
    }

    // The notices speak the user's language, the network's name kept as it is.
    void theNoticesSpeakTheUsersLanguage_data()
    {
        QTest::addColumn<QStringList>("languages");
        QTest::addColumn<QStringList>("told");
        QTest::newRow("French") << QStringList{"fr-FR", "fr"}
                                << QStringList{
                                       QStringLiteral("Connecté à «\u00a0Hall\u00a0»"),
                                       QStringLiteral("La liaison LiFi est établie."),
                                       QStringLiteral("Déconnecté de «\u00a0Hall\u00a0»"),
                                       QStringLiteral("La liaison LiFi a été perdue. Le "
                                                      "réseau est peut-être hors de portée.")};
        QTest::newRow("English") << QStringList{"en-GB", "fr"}
                                 << QStringList{"Connected to Hall", "The LiFi link is up.",
                                                "Disconnected from Hall",
                                                "The LiFi link went down. The network may be out "
                                                "of reach."};
    }
    void theNoticesSpeakTheUsersLanguage()
    {
        QFETCH(QStringList, languages);
        QFETCH(QStringList, told);
        Translations::install(*qApp, languages);
        joinThatWorks(QStringLiteral("Hall"));
        poll(kOff);
        const bool both = QTest::qWaitFor([this] { return server.calls.size() == 2; }, 10000);
        Translations::install(*qApp, {QStringLiteral("C")});
        QVERIFY(both);
        QStringList texts;
        for (const Call &call : std::as_const(server.calls))
            texts << call.summary << call.body;
        QCOMPARE(texts, told);
    }

    // With no service on the bus, notices go to the tray icon (nothing to see offscreen): nothing
    // reaches the bus, the program carries on, and a service that comes back gets the next notice
    // as a new one.
    void withoutAServiceNothingIsSent()
    {
        if (NotificationServer::busCanStartOne())
            QSKIP("this bus starts a notification service of its own on demand");
        joinThatWorks(QStringLiteral("Hall"));
        QTRY_COMPARE(server.calls.size(), 1);

        QVERIFY(server.releaseName());
        QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(
            NotificationServer::k_service));
        poll(kOff);
        c->linkWatch()->setJoinTimeLimit(std::chrono::milliseconds(300));
        c->connectToLifi(QStringLiteral("Far"));
        QVERIFY(TestSupport::settle(c));
        poll(kOff);
        QTest::qWait(400);
        poll(kOff);
        QCOMPARE(c->statusView->text(), Key::LiFiStates::k_Off);
        // The bus answers "no such service" at once; a notice still waiting after this would
        // reach the service once it is back, and fail the comparison below.
        QTest::qWait(1000);

        QVERIFY(server.takeName());
        QCOMPARE(summariesUpToMarker(), QStringList{"Connected to Hall"});
        QCOMPARE(server.calls.last().replacesId, 0u);
    }

    // A service that takes calls and never answers: one call at a time, the newest notice in
    // place of those that could not go, and none shown late once something newer has come.
    void aServiceThatNeverAnswersQueuesNothing()
    {
        server.silent = true;
        const auto restore = qScopeGuard([this] { server.silent = false; });
        const qsizetype before = server.calls.size();
        DesktopNotifier notifier;
        notifier.setAnswerTimeout(1000);
        QStringList onTray;
        notifier.setFallback(
            [&onTray](const DesktopNotifier::Notice &notice) { onTray << notice.summary; });
        for (int event = 1; event <= 30; ++event)
            notifier.notify(
                {QStringLiteral("Event %1").arg(event), QString(), QString(), QString(), QImage()});
        QTRY_COMPARE(server.calls.size(), before + 1);
        QCOMPARE(server.calls.last().summary, QStringLiteral("Event 1"));
        // Past the limit the newest goes, alone; the first, unanswered, is older than it.
        QTRY_COMPARE_WITH_TIMEOUT(server.calls.size(), before + 2, 10000);
        QCOMPARE(server.calls.last().summary, QStringLiteral("Event 30"));
        QTRY_COMPARE_WITH_TIMEOUT(onTray, QStringList{"Event 30"}, 10000);
        QCOMPARE(server.calls.size(), before + 2);
    }
};

QTEST_MAIN(TestNotifications)
#include "test_notifications.moc"
