// The join at start: which network it picks, with what, and what it leaves behind.
#include "app/MainInterface.h"
#include "core/beamctl/Protocol.h"
#include "desktop/TrayItem.h"
#include "support/TestSupport.h"
#include "system/Preferences.h"
#include "ui/MenuController.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <QtTest>
#include <optional>

namespace {
using Commands = QList<QStringList>;

// Starts with the flag up, so that a stop that must lower it is seen doing so.
class FlaggedController : public MenuController
{
public:
    // The controller is built with the attempt that TestSupport::attemptUnderWay makes for
    // "Earlier" already resumed, before MainInterface can run any start-up command; noListNoJoin
    // launches with this class so that the later check on isSavedPassWord means something.
    FlaggedController()
    {
        session()->resumeAttempt(TestSupport::attemptUnderWay("Earlier", false, true));
    }
};

// Builds one record of the tool's JSON by plain concatenation, with every member written as a
// string, so an RSSI of 50 appears as "50" in quotes; nothing is escaped, so the arguments must
// not hold quotes or backslashes.
QByteArray net(const char *ssid, const char *rssi, const char *encrypt)
{
    return QByteArray("{\"SSID\":\"") + ssid + "\",\"RSSI\":\"" + rssi + "\",\"Encrypt\":\""
        + encrypt + "\"}";
}
// Joins the records with commas inside brackets; an empty initializer list gives "[]".
QByteArray list(std::initializer_list<QByteArray> records)
{
    return '[' + QList<QByteArray>(records).join(',') + ']';
}
// Puts the text in an object under "raw", escaped by QJsonDocument, so the scenario carries the
// tool's output as a string whatever it holds; raw("[]") gives {"raw":"[]"}, while a plain list is
// passed as the array itself.
QByteArray raw(const QByteArray &text)
{
    return QJsonDocument(QJsonObject{{"raw", QString::fromUtf8(text)}})
        .toJson(QJsonDocument::Compact);
}
} // namespace

class TestLaunch : public QObject
{
    Q_OBJECT
    TestSupport::Sandbox sandbox;
    // The password stored for each network in keptFor; it holds quotes and a non-ASCII letter, and
    // the leak checks search printed output and the settings for its UTF-8 bytes.
    const QString kept = QStringLiteral("Kept \"secret\" pässword");
    // Every SSID given a password by keep(), so that cleanup() can forget each one after the test
    // function.
    QStringList cleanupNames;

    // Starts the program's interface with a scenario and gives what was printed on stdout.
    QByteArray launch(std::unique_ptr<MainInterface> &ui, const QByteArray &scenario,
                      bool flagged = false)
    {
        // The scenario and an empty tool log are set before the interface exists, because the
        // start-up commands run while MainInterface is built and settled inside the capture below.
        sandbox.useScenario(scenario);
        sandbox.clearToolLog();
        // The 1 selects stdout, as the 2 in noPasswordLeaks selects stderr; the interface is built
        // inside the capture so that everything the start-up prints lands in the returned bytes.
        QByteArray printed = TestSupport::captureOutput(1, [&] {
            // The factory decides which controller class MainInterface gets, so a flagged launch
            // starts from FlaggedController and any other launch from a plain MenuController.
            ui = std::make_unique<MainInterface>([flagged]() -> MenuController * {
                return flagged ? new FlaggedController() : new MenuController();
            });
            // QVERIFY inside the lambda returns only from the lambda, so a failed settle is
            // recorded but launch still returns what was printed.
            QVERIFY(TestSupport::settle(ui->controller()));
            // Stopping the timer after the start-up keeps later polls from adding tool commands to
            // the log that the tests compare exactly.
            ui->controller()->timer->stop();
        });
        return printed;
    }
    // A throwaway MenuController is enough to store the password; the name is recorded so that
    // cleanup() removes it before the next test function.
    void keep(const QString &ssid)
    {
        MenuController helper;
        TestSupport::keepPassword(&helper, ssid, kept);
        cleanupNames << ssid;
    }

private slots:
    // Each test function starts with the simulator as the tool; a row of noListNoJoin may replace
    // it.
    void init() { sandbox.useTool(TestSupport::simulatorPath()); }
    void cleanup()
    {
        MenuController helper;
        // Forgets, through a fresh controller, every password this test function stored, so that a
        // kept password cannot change which network a later test joins.
        for (const QString &ssid : std::as_const(cleanupNames))
            TestSupport::forgetPassword(&helper, ssid);
        cleanupNames.clear();
    }

    void joinsTheFirstUsableNetwork_data()
    {
        // Each row gives the tool's list, the SSIDs that get a kept password, the exact connect
        // command expected (empty when there is none), whether the join used a kept password, and
        // how many keychain lookups failed; in the second row Launch-A has no password, which
        // prints one failure line, and the walk goes on to the open Launch-B.
        QTest::addColumn<QByteArray>("scenario");
        QTest::addColumn<QStringList>("keptFor");
        QTest::addColumn<QStringList>("connect"); // empty: no connect
        QTest::addColumn<bool>("savedPassword");
        QTest::addColumn<int>("notFoundLines");

        QTest::newRow("kept password first, open second")
            << list({net("Launch-A", "50", "WPA2"), net("Launch-B", "50", "NONE")})
            << QStringList{"Launch-A"} << QStringList{"-c", "Launch-A", kept} << true << 0;
        QTest::newRow("no password first, open second")
            << list({net("Launch-A", "50", "WPA2"), net("Launch-B", "50", "NONE")}) << QStringList()
            << QStringList{"-c", "Launch-B"} << false << 1;
        // Neither network is open and neither has a password, so each one is looked up and fails:
        // two lines in all, and no connect.
        QTest::newRow("only protected networks without passwords")
            << list({net("Launch-A", "50", "WPA2"), net("Launch-C", "60", "WEP")}) << QStringList()
            << QStringList() << false << 2;
        // The open test is case-sensitive: "none" does not count as open, so the only network
        // needs a password, prints one failure line and is not joined.
        QTest::newRow("'none' in lower case is protected")
            << list({net("Launch-A", "50", "none")}) << QStringList() << QStringList() << false
            << 1;
        // Without the duplicate resolution the first, weaker, open report would be joined.
        QTest::newRow("duplicates are resolved before the walk")
            << list({net("Launch-A", "10", "NONE"), net("Launch-B", "50", "NONE"),
                     net("Launch-A", "90", "WPA2")})
            << QStringList() << QStringList{"-c", "Launch-B"} << false << 0;
        // The walk goes in list order and stops at the first open network or kept password:
        // Launch-B is open and first, so Launch-A's password is never looked up and no line is
        // printed; in the duplicates row, resolution leaves Launch-B (50, open) before the single
        // Launch-A report (90, WPA2) in the same way.
        QTest::newRow("an earlier open network beats a later kept password")
            << list({net("Launch-B", "50", "NONE"), net("Launch-A", "50", "WPA2")})
            << QStringList{"Launch-A"} << QStringList{"-c", "Launch-B"} << false << 0;
    }
    void joinsTheFirstUsableNetwork()
    {
        QFETCH(QByteArray, scenario);
        QFETCH(QStringList, keptFor);
        QFETCH(QStringList, connect);
        QFETCH(bool, savedPassword);
        QFETCH(int, notFoundLines);
        // Passwords are stored before the launch, because the launch looks them up as it walks the
        // list.
        for (const QString &ssid : keptFor)
            keep(ssid);

        std::unique_ptr<MainInterface> ui;
        const QByteArray printed = launch(ui, scenario);
        MenuController *c = ui->controller();

        // Every launch disconnects and then lists; the connect, when one is expected, is the third
        // and last command.
        Commands expected{{"-d"}, {"-l"}};
        if (!connect.isEmpty())
            expected << connect;
        QCOMPARE(sandbox.toolCommands(), expected);
        QCOMPARE(c->attempt().isSavedPassWord, savedPassword);
        // value(1) is the SSID in "-c ssid [password]", or an empty string when no connect is
        // expected, so one value checks both the attempt's target and the stored choice.
        const QString joined = connect.value(1);
        QCOMPARE(c->attempt().SSIDtoConnect, joined);
        QCOMPARE(Preferences::selectedLiFi(), joined);
        // One line for each network the walk looked up in the keychain without finding a password.
        QCOMPARE(printed.count("Nothing was retrieved from the keychain. Status code "),
                 notFoundLines);
        // A launch join is not counted as an attempt.
        QVERIFY(!c->attempt().isConnectedAttempt);
        QCOMPARE(c->attempt().nbLiFiConnectStatus, 0);
        // The kept password goes to the tool in the connect command, but it must never appear on
        // stdout.
        QVERIFY(!printed.contains(kept.toUtf8()));
    }

    void noListNoJoin_data()
    {
        // Each row gives the tool no usable array: an error text, an empty array, a lone object, a
        // bare string, or a tool path that does not exist, the only row with a tool.
        QTest::addColumn<QByteArray>("scenario");
        QTest::addColumn<QString>("tool");
        QTest::newRow("no adapter") << raw("LiFi interface not found\n") << QString();
        QTest::newRow("empty array") << raw("[]") << QString();
        QTest::newRow("object") << raw("{\"SSID\":\"Launch-B\",\"Encrypt\":\"NONE\"}") << QString();
        QTest::newRow("bare string") << raw("\"Launch-B\"") << QString();
        QTest::newRow("tool missing") << QByteArray("[]") << QStringLiteral("/nonexistent/beamctl");
    }
    void noListNoJoin()
    {
        QFETCH(QByteArray, scenario);
        QFETCH(QString, tool);
        if (!tool.isEmpty())
            sandbox.useTool(tool);
        std::unique_ptr<MainInterface> ui;
        // Launching flagged starts with the flag up (see FlaggedController), so the check below
        // shows that a launch with nothing to join still lowers it.
        launch(ui, scenario, true);
        const Commands ran = sandbox.toolCommands();
        // Other commands may run; only a connect is ruled out, recognised by its first argument.
        for (const QStringList &command : ran)
            QVERIFY(command.value(0) != Key::Beamctl::k_connect);
        QVERIFY(!ui->controller()->attempt().isSavedPassWord);
        // An empty string means no network was recorded as chosen.
        QCOMPARE(Preferences::selectedLiFi(), QString());
    }

    // The icon is out before the start-up runs anything; then the start-up goes on as ever, "-d"
    // first.
    void theIconComesFirst()
    {
        // A choice left from an earlier run, which the start-up must clear, as the last check
        // shows.
        Preferences::setSelectedLiFi("Left over from last time");
        QList<QStringList> sent;
        TrayItem *tray = nullptr;
        std::optional<bool> shownAtFirstRun;
        // Each command goes to this runner: on the first command only it notes whether the tray
        // icon is shown, it records every command, and it replies with empty text through a
        // zero-delay timer, so done is never called while the controller is still sending.
        const ToolQueue::Runner runner = [&](const QStringList &args, ToolQueue::Reply done) {
            // tray is still null for a command sent from inside the MenuController constructor,
            // before trayItem() is read; the optional then holds false rather than staying empty,
            // and the test fails.
            if (sent.isEmpty())
                shownAtFirstRun = tray && tray->isShown();
            sent << TestSupport::keptCommand(args);
            QTimer::singleShot(0, [done] { done(QString()); });
        };
        std::unique_ptr<MainInterface> ui
            = std::make_unique<MainInterface>([runner] { return new MenuController(runner); });
        MenuController *c = ui->controller();
        tray = c->trayItem();
        QVERIFY(TestSupport::settle(c));
        c->timer->stop();
        // An empty optional would mean that no command ran at all; true means the icon was shown
        // before the first one.
        QCOMPARE(shownAtFirstRun, std::optional<bool>(true));
        // The first command is the disconnect key with no other argument.
        QCOMPARE(sent.value(0), QStringList{Key::Beamctl::k_disconnect});
        QCOMPARE(Preferences::selectedLiFi(), QString());
    }

    void noPasswordLeaks()
    {
        keep("Launch-A");
        std::unique_ptr<MainInterface> ui;
        QByteArray stdoutText;
        // The outer capture takes stderr around everything; stdout is taken by launch and by the
        // inner capture, and both are added with the settings file before the search.
        QByteArray written = TestSupport::captureOutput(2, [&] {
            stdoutText = launch(ui, list({net("Launch-A", "50", "WPA2")}));
            stdoutText += TestSupport::captureOutput(1, [&] {
                // Status and list polls after the join give later code a chance to print or store
                // the password too.
                ui->controller()->getStatus();
                ui->controller()->getList();
                QVERIFY(TestSupport::settle(ui->controller()));
            });
        });
        written += stdoutText;
        QFile settings(sandbox.settingsFile());
        QVERIFY(settings.open(QIODevice::ReadOnly));
        written += settings.readAll();
        QVERIFY(written.contains("DISASSOCIATED")); // the capture works
        QVERIFY(!written.contains(kept.toUtf8()));
        // Searching for one word of the password as well finds output that escapes or re-encodes
        // the rest of it, such as its quotes or its non-ASCII letter.
        QVERIFY(!written.contains("secret"));
    }
};

// QTEST_MAIN builds a full application, which the menus and the tray item need.
QTEST_MAIN(TestLaunch)
#include "test_launch.moc"
