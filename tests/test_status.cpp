// The status poll: header, disconnect item, the connection-attempt state machine, the error path.
#include "app/MainInterface.h"
#include "core/beamctl/Protocol.h"
#include "support/TestSupport.h"
#include "system/Preferences.h"
#include "ui/MenuController.h"
#include "ui/Texts.h"
#include "ui/view/StatusView.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtTest>

namespace {
// A snapshot of the controller's attempt, used both to set the state before a poll and to check it
// after: whether an attempt is under way, whether it uses a saved password, and how many failures
// it has counted.
struct Attempt
{
    bool attempt;
    bool saved;
    qint64 count;
};
} // namespace
// Needed so QFETCH can carry Attempt values through the data table.
Q_DECLARE_METATYPE(Attempt)

class TestStatus : public QObject
{
    Q_OBJECT
    TestSupport::Sandbox sandbox;
    // Rebuilt by init and destroyed by cleanup; c points into it and is only valid between those
    // two calls.
    std::unique_ptr<MainInterface> ui;
    MenuController *c = nullptr;

    // Scripts the next status reply, asks for the status and waits for the controller to finish. A
    // failed QVERIFY returns only from this helper; the calling test then goes on, but it is
    // already marked failed.
    void poll(const QByteArray &reply)
    {
        TestSupport::setReply(sandbox, Key::Beamctl::k_status, reply);
        c->getStatus();
        QVERIFY(TestSupport::settle(c));
    }
    QString header() const { return c->statusView->text(); }

private slots:
    void init()
    {
        // The replies are set before MainInterface is created, so its start-up list and status get
        // an empty list and no link.
        sandbox.useTool(TestSupport::scriptedTool(sandbox));
        TestSupport::setReply(sandbox, Key::Beamctl::k_list, "[]");
        TestSupport::setReply(sandbox, Key::Beamctl::k_status, "DISASSOCIATED\n");
        ui = std::make_unique<MainInterface>();
        c = ui->controller();
        QVERIFY(TestSupport::settle(c));
        // start() on a running timer restarts its full interval, so no tick fires during a short
        // test.
        c->timer->start(); // no tick within a test
        // Clears the log so each test sees only the commands it causes itself.
        sandbox.clearToolLog();
    }
    void cleanup() { ui.reset(); }

    void oneReply_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<Attempt>("before");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("image");
        QTest::addColumn<bool>("disconnectShown");
        QTest::addColumn<Attempt>("after");
        QTest::addColumn<QString>("selected"); // before: "Chosen"; SSIDtoConnect: "Joining"
        QTest::addColumn<bool>("polling");

        // pw is an attempt with a saved password and 3 failures so far; open has no saved
        // password; idle has no attempt; uncounted has a saved password but no attempt, as after a
        // join at launch.
        const Attempt pw{true, true, 3}, open{true, false, 0}, idle{false, false, 0},
            uncounted{false, true, 0};
        const QString on = Key::LiFiStates::k_On, off = Key::LiFiStates::k_Off,
                      other = Key::LiFiStates::k_Other;
        const QString green = Key::PictureName::k_roundGreen, red = Key::PictureName::k_roundRed,
                      orange = Key::PictureName::k_roundOrange;

        // Success ends the attempt, makes "Joining" the stored choice and empties SSIDtoConnect,
        // as checked below.
        QTest::newRow("associated commits the network and ends the attempt")
            << QByteArray("ASSOCIATED\n") << pw << on << green << true << idle << "Joining" << true;
        // A password attempt's failure count goes from 3 to 4.
        QTest::newRow("disassociated counts a password attempt")
            << QByteArray("DISASSOCIATED\n") << pw << off << red << false << Attempt{true, true, 4}
            << "Chosen" << true;
        QTest::newRow("disassociated leaves an open attempt alone")
            << QByteArray("DISASSOCIATED\n") << open << off << red << false << open << "Chosen"
            << true;
        QTest::newRow("disassociated leaves idle alone")
            << QByteArray("DISASSOCIATED\n") << idle << off << red << false << idle << "Chosen"
            << true;
        QTest::newRow("disassociated after a launch join clears the choice")
            << QByteArray("DISASSOCIATED\n") << uncounted << off << red << false << uncounted << ""
            << true;
        for (const char *word :
             {"AUTHENTICATED\n", "ASSOCIATION_REQUESTED\n", "AUTHENTICATION_REQUESTED\n"})
            QTest::addRow("in progress: %s", QByteArray(word).trimmed().constData())
                << QByteArray(word) << pw << other << orange << false << pw << "Chosen" << true;
        // Without the newline the reply is no state word: the header shows off, but unlike
        // DISASSOCIATED no failure is counted.
        QTest::newRow("ASSOCIATED without its newline is no state word")
            << QByteArray("ASSOCIATED") << pw << off << red << false << pw << "Chosen" << true;
        QTest::newRow("empty reply")
            << QByteArray() << pw << off << red << false << pw << "Chosen" << true;
        QTest::newRow("no adapter")
            << QByteArray("LiFi interface not found\n") << pw << Key::LiFiStates::k_NoAdapter << red
            << false << pw << "Chosen" << true;
        QTest::newRow("another launch error") << QByteArray("error : 13 -> Permission denied") << pw
                                              << off << red << false << pw << "Chosen" << true;
        // Error codes 4 and 41 stop polling and open the error window; code 13 leaves polling
        // running, as the last column of these rows shows.
        QTest::newRow("tool missing") << QByteArray("error : 4 -> No such file or directory") << pw
                                      << off << red << false << pw << "Chosen" << false;
        QTest::newRow("tool missing, longer code")
            << QByteArray("error : 41 -> something") << pw << off << red << false << pw << "Chosen"
            << false;
    }
    void oneReply()
    {
        QFETCH(QByteArray, reply);
        QFETCH(Attempt, before);
        QFETCH(QString, text);
        QFETCH(QString, image);
        QFETCH(bool, disconnectShown);
        QFETCH(Attempt, after);
        QFETCH(QString, selected);
        QFETCH(bool, polling);

        // The network being joined is in range: its failures count.
        TestSupport::setReply(sandbox, Key::Beamctl::k_list,
                              R"([{"SSID":"Joining","RSSI":"50","Encrypt":"WPA2"}])");
        c->getList();
        QVERIFY(TestSupport::settle(c));
        Preferences::setSelectedLiFi("Chosen");
        // Puts the controller into the row's "before" state, with "Joining" as the attempt's
        // network while "Chosen" is stored.
        c->session()->resumeAttempt(TestSupport::attemptUnderWay("Joining", before.attempt,
                                                                 before.saved, int(before.count)));
        // Checks that the before-state was taken up, so a wrong "after" count cannot come from a
        // bad setup.
        QCOMPARE(c->attempt().nbLiFiConnectStatus, before.count);
        // Shown first, so rows that expect it hidden show that the poll hid it.
        c->disconnnectMenuItem->setVisible(true);

        // Descriptor 1 is stdout; the poll must echo the raw reply followed by a newline.
        const QByteArray printed = TestSupport::captureOutput(1, [&] { poll(reply); });
        // (QtTest's own warnings may follow on the same stream.)
        QVERIFY2(printed.startsWith(reply + '\n'), printed.constData());

        QCOMPARE(c->disconnnectMenuItem->isVisible(), disconnectShown);
        QCOMPARE(c->attempt().isConnectedAttempt, after.attempt);
        QCOMPARE(c->attempt().isSavedPassWord, after.saved);
        QCOMPARE(c->attempt().nbLiFiConnectStatus, after.count);
        QCOMPARE(Preferences::selectedLiFi(), selected);
        // SSIDtoConnect is emptied only when the choice was committed to "Joining"; otherwise it
        // still names "Joining".
        QCOMPARE(c->attempt().SSIDtoConnect, QString(selected == "Joining" ? "" : "Joining"));
        // The timer pointer may be null once polling has stopped, so it is checked before
        // isActive.
        QCOMPARE(!c->timer.isNull() && c->timer->isActive(), polling);
        // The error window exists only when polling has stopped, and it must then be visible and
        // stay on top.
        QCOMPARE(c->errorWindow != nullptr, !polling);
        if (!polling) {
            QVERIFY(c->errorWindow->window()->isVisible());
            QVERIFY(c->errorWindow->window()->windowFlags() & Qt::WindowStaysOnTopHint);
        }

        QCOMPARE(c->statusView->imageName(), image);
        QCOMPARE(header(), text);
        // The tray's tooltip: the state, then the network it is about.
        QCOMPARE(c->liFiItem->toolTip().section(QLatin1Char('\n'), 0, 0), text);
        // Only on success must the tooltip's second line name the joined network.
        if (reply == "ASSOCIATED\n")
            QCOMPARE(c->liFiItem->toolTip(), text + QStringLiteral("\nJoining"));
    }

    void headerUpdatesApplyInOrder()
    {
        // Two polls in a row: the later state must win and stay, and no delayed update from the
        // first may overwrite it afterwards.
        poll("AUTHENTICATED\n");
        poll("ASSOCIATED\n");
        QTRY_COMPARE(header(), Key::LiFiStates::k_On);
        // Runs any still-queued events so a late update from the first poll would show here.
        QCoreApplication::processEvents();
        QCOMPARE(header(), Key::LiFiStates::k_On);
    }

    void noPollAfterTheToolIsMissing()
    {
        poll("error : 4 -> No such file or directory");
        sandbox.clearToolLog();
        // 2500 ms is more than one 2 s interval, so a tick that still ran would appear in the log.
        QTest::qWait(2500);
        QCOMPARE(sandbox.toolCommands(), QList<QStringList>());
    }

    // A tick that comes while an operation waits for the keychain (which may wait for the user)
    // runs beside it; the operation goes on once both the keychain and the tick are done, as if
    // the tick had come first.
    void aTickRunsWhileTheKeychainIsAsked()
    {
        const QString net = QStringLiteral("Status-Test-Busy");
        // Starts an operation that first looks up and writes the keychain, and a tick right after
        // it; the tick's -s and -l must come before the operation's disconnect, join and status.
        c->passwordDidUpdate("some-password", net, true); // a keychain look-up and write first
        c->refreshListLiFi(c->timer);
        QVERIFY(TestSupport::settle(c));
        QCOMPARE(
            sandbox.toolCommands(),
            (QList<QStringList>{{"-s"}, {"-l"}, {"-d"}, {"-c", net, "some-password"}, {"-s"}}));
        // The password was written; it is then removed from the real keychain so other tests do
        // not see it.
        QCOMPARE(TestSupport::keptPassword(c, net), QStringLiteral("some-password"));
        TestSupport::forgetPassword(c, net);
    }

    void aFailingPasswordIsForgottenOnTheEleventhFailure_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("withPassword");
        QTest::addColumn<bool>("chooseAnother");
        QTest::addColumn<bool>("kept");
        QTest::newRow("ten failures keep it") << 10 << true << false << true;
        QTest::newRow("the eleventh forgets it") << 11 << true << false << false;
        QTest::newRow("an open attempt never forgets") << 30 << false << false << true;
        // The user chose another network meanwhile: its password is not the failing one.
        QTest::newRow("the one being joined is forgotten, not the chosen one")
            << 11 << true << true << false;
    }
    void aFailingPasswordIsForgottenOnTheEleventhFailure()
    {
        QFETCH(int, failures);
        QFETCH(bool, withPassword);
        QFETCH(bool, chooseAnother);
        QFETCH(bool, kept);
        const QString net = QStringLiteral("Status-Test-Net");
        const QString other = QStringLiteral("Status-Test-Other");
        // The other network's password must survive every row.
        TestSupport::keepPassword(c, net, "failing-password");
        TestSupport::keepPassword(c, other, "other-password");
        QCOMPARE(TestSupport::keptPassword(c, net), QStringLiteral("failing-password"));
        Preferences::setSelectedLiFi(net);
        TestSupport::setReply(sandbox, Key::Beamctl::k_status, "DISASSOCIATED\n");
        // In range: its failures count.
        TestSupport::setReply(sandbox, Key::Beamctl::k_list,
                              R"([{"SSID":"Status-Test-Net","RSSI":"50","Encrypt":"WPA2"}])");
        c->getList();
        QVERIFY(TestSupport::settle(c));

        // A password join polls once at once; that failure counts too.
        if (withPassword)
            c->connectToLifi(net, "failing-password");
        else
            c->connectToLifi(net);
        QVERIFY(TestSupport::settle(c));
        if (chooseAnother)
            Preferences::setSelectedLiFi(other);
        // A password join has already polled once, so the loop makes one fewer poll: 11 failures
        // are 1 + 10 polls. An open join makes all 30.
        for (int i = withPassword ? 1 : 0; i < failures; ++i) {
            c->getStatus();
            QVERIFY(TestSupport::settle(c));
        }

        // After the eleventh failure the password is gone; with ten, or with no password at all,
        // it stays.
        QCOMPARE(TestSupport::keptPassword(c, net).isEmpty(), !kept);
        QCOMPARE(TestSupport::keptPassword(c, other), QStringLiteral("other-password"));
        // The stored choice is emptied whenever the password is forgotten, even when another
        // network was chosen in the meantime (last row); otherwise it still names net.
        QCOMPARE(Preferences::selectedLiFi(), kept ? net : QString());
        TestSupport::forgetPassword(c, net);
        TestSupport::forgetPassword(c, other);
    }
};

QTEST_MAIN(TestStatus)
#include "test_status.moc"
