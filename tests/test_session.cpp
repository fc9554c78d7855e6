// The link's session on its own: no widget, no interface, a QCoreApplication. The tool is a
// runner of the test's own that logs every command and answers from a table; the passwords and
// the choice are kept in memory (the keychain and the settings file have suites of their own).
// Each case is a script of tool answers and user acts, and what comes out of it: the commands,
// the choice left in the store, the passwords left in the store and what the session asked for.
#include "core/LinkSession.h"
#include "core/MemoryStores.h"
#include "core/beamctl/Protocol.h"
#include "support/SessionSupport.h"

#include <QCoreApplication>
#include <QtTest>

namespace {
using Commands = QList<QStringList>;
// One step: an answer the tool will give from now on, or something the user or the clock does.
//   {"list", json}         "-l" answers json           {"status", word}   "-s" answers word + "\n"
//   {"kept", name, pw}     the keychain holds pw       {"start"}          the program starts
//   {"tick"}               the two-second tick         {"click", name, "open"|"protected"}
//   {"leave"}              the Disconnect item         {"password", name, pw, "keep"|"once"}
//   {"cancel"}             the password prompt dismissed
using Script = QList<QStringList>;

QByteArray listOf(std::initializer_list<std::pair<const char *, const char *>> networks)
{
    QByteArray json = "[";
    for (const auto &[name, encrypt] : networks) {
        if (json.size() > 1)
            json += ',';
        json += QByteArray("{\"SSID\":\"") + name + "\",\"RSSI\":\"60\",\"Encrypt\":\"" + encrypt
            + "\"}";
    }
    return json + ']';
}

const QByteArray vaultAndGuest = listOf({{"Vault", "WPA2"}, {"Guest", "NONE"}});
} // namespace

class TestSession : public QObject
{
    Q_OBJECT
    std::unique_ptr<LinkSession> session;
    QHash<QString, QString> answers;
    Commands commands;
    QStringList asked;
    bool tickingAfterStart = false;

    // Every network a case may touch, under a prefix of this suite's own.
    static QString account(const QString &name) { return QStringLiteral("session-") + name; }

    void settle()
    {
        QVERIFY(TestSupport::waitFor([this] { return session->isIdle(); }));
    }
    QString kept(const QString &name) { return TestSupport::keptPassword(session.get(), name); }
    void keep(const QString &name, const QString &password)
    {
        if (password.isEmpty())
            TestSupport::forgetPassword(session.get(), name);
        else
            TestSupport::keepPassword(session.get(), name, password);
    }

    // Runs the script; the account prefix is added to every network name it uses.
    void run(const Script &script)
    {
        for (const QStringList &step : script) {
            const QString what = step.value(0);
            if (what == "list")
                answers.insert(Key::Beamctl::k_list,
                               QString(step.value(1))
                                   .replace(QStringLiteral("\"SSID\":\""),
                                            QStringLiteral("\"SSID\":\"") + account(QString())));
            else if (what == "status")
                answers.insert(Key::Beamctl::k_status, step.value(1) + QLatin1Char('\n'));
            else if (what == "kept")
                keep(account(step.value(1)), step.value(2));
            else if (what == "start")
                session->start();
            else if (what == "tick") {
                // Ticks come only while there is a timer to send them.
                if (session->timer())
                    session->refreshListLiFi();
            } else if (what == "click")
                session->choose(account(step.value(1)), step.value(2) == "open");
            else if (what == "leave")
                session->leaveNetwork();
            else if (what == "password")
                session->givePassword(account(step.value(1)), step.value(2),
                                      step.value(3) == "keep");
            else if (what == "cancel")
                session->cancelPassword();
            else
                QFAIL(qPrintable("unknown step " + what));
            settle();
            // The script says when the ticks come.
            if (what == "start") {
                tickingAfterStart = session->timer() && session->timer()->isActive();
                if (session->timer())
                    session->timer()->stop();
            }
        }
    }
    // Commands as the script names them: the account prefix taken off again.
    Commands sent() const
    {
        Commands shown;
        for (QStringList command : commands) {
            if (command.size() > 1)
                command[1].remove(0, account(QString()).size());
            shown.append(command);
        }
        return shown;
    }
    QString chosen() const
    {
        QString name = session->chosen();
        return name.startsWith(account(QString())) ? name.mid(account(QString()).size()) : name;
    }

private slots:
    void init()
    {
        answers = {{Key::Beamctl::k_list, "[]"}, {Key::Beamctl::k_status, "DISASSOCIATED\n"}};
        commands.clear();
        asked.clear();
        // A choice left over from another run, which the start-up clears.
        LinkParts parts;
        parts.runner = [this](const QStringList &args, ToolQueue::Reply done) {
            commands.append(TestSupport::keptCommand(args));
            done(answers.value(args.value(0)));
        };
        parts.choice = std::make_shared<MemoryChoiceStore>(QStringLiteral("stale"));
        parts.passwords = std::make_shared<MemoryPasswordStore>();
        session = std::make_unique<LinkSession>(std::move(parts));
        connect(session.get(), &LinkSession::passwordWanted, this, [this](const QString &name) {
            asked << "password " + name.mid(account({}).size());
        });
        connect(session.get(), &LinkSession::disconnectAsked, this, [this](const QString &name) {
            asked << "disconnect " + name.mid(account({}).size());
        });
        connect(session.get(), &LinkSession::toolMissing, this,
                [this](const QString &) { asked << "tool missing"; });
        for (const char *name : {"Vault", "Guest", "Other"})
            keep(account(name), QString());
    }
    void cleanup() { session.reset(); }

    // ---- the start-up: "-d", then the first usable network of the list ---------------------

    void startUp_data()
    {
        QTest::addColumn<Script>("script");
        QTest::addColumn<Commands>("commands");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("withPassword");

        QTest::newRow("a kept password before an open network")
            << Script{{"list", vaultAndGuest}, {"kept", "Vault", "s3cret"}, {"start"}}
            << Commands{{"-d"}, {"-l"}, {"-c", "Vault", "s3cret"}} << "Vault" << true;
        QTest::newRow("no kept password: the open network after it")
            << Script{{"list", vaultAndGuest}, {"start"}}
            << Commands{{"-d"}, {"-l"}, {"-c", "Guest"}} << "Guest" << false;
        QTest::newRow("\"none\" in lower case is protected")
            << Script{{"list", listOf({{"Vault", "none"}})}, {"start"}} << Commands{{"-d"}, {"-l"}}
            << "" << false;
        QTest::newRow("no adapter") << Script{{"list", "LiFi interface not found\n"}, {"start"}}
                                    << Commands{{"-d"}, {"-l"}} << "" << false;
        QTest::newRow("not a list") << Script{{"list", "{\"SSID\":\"Guest\"}"}, {"start"}}
                                    << Commands{{"-d"}, {"-l"}} << "" << false;
        QTest::newRow("empty list")
            << Script{{"list", "[]"}, {"start"}} << Commands{{"-d"}, {"-l"}} << "" << false;
    }
    void startUp()
    {
        QFETCH(Script, script);
        QFETCH(Commands, commands);
        QFETCH(QString, choice);
        QFETCH(bool, withPassword);
        run(script);
        QCOMPARE(sent(), commands);
        QCOMPARE(chosen(), choice);
        QCOMPARE(session->attempt().isSavedPassWord, withPassword);
        // The start-up's join is never counted as an attempt.
        QVERIFY(!session->attempt().isConnectedAttempt);
        QVERIFY(tickingAfterStart);
    }

    // ---- the status rule: what one reply does to the attempt, the choice and the keychain -----

    void statusRule_data()
    {
        QTest::addColumn<Script>("script");
        QTest::addColumn<Commands>("commands"); // after the start-up
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("keptAfter"); // Vault's password
        QTest::addColumn<QStringList>("asked");

        const Script joinedWithPassword{
            {"list", vaultAndGuest}, {"kept", "Vault", "pw"}, {"start"}};
        QTest::newRow("connected commits the start-up's join")
            << (joinedWithPassword + Script{{"status", "ASSOCIATED"}, {"tick"}})
            << Commands{{"-s"}, {"-l"}} << "Vault"
            << "pw" << QStringList();
        QTest::newRow(
            "not connected after the start-up's join clears the choice, keeps the password")
            << (joinedWithPassword + Script{{"status", "DISASSOCIATED"}, {"tick"}, {"tick"}})
            << Commands{{"-s"}, {"-l"}, {"-s"}, {"-l"}} << ""
            << "pw" << QStringList();
        QTest::newRow("in progress changes nothing")
            << (joinedWithPassword + Script{{"status", "AUTHENTICATED"}, {"tick"}})
            << Commands{{"-s"}, {"-l"}} << "Vault"
            << "pw" << QStringList();
        QTest::newRow("the tool missing stops the ticks and says where it was looked for")
            << (joinedWithPassword
                + Script{{"status", "error : 4 -> No such file or directory"}, {"tick"}, {"tick"}})
            << Commands{{"-s"}, {"-l"}} << "Vault"
            << "pw" << QStringList{"tool missing"};
        QTest::newRow("a reply that is no state word: polling goes on")
            << (joinedWithPassword + Script{{"status", "LiFi interface not found"}, {"tick"}})
            << Commands{{"-s"}, {"-l"}} << "Vault"
            << "pw" << QStringList();
    }
    void statusRule()
    {
        QFETCH(Script, script);
        QFETCH(Commands, commands);
        QFETCH(QString, choice);
        QFETCH(QString, keptAfter);
        QFETCH(QStringList, asked);
        run(script.mid(0, 3));
        this->commands.clear();
        run(script.mid(3));
        QCOMPARE(sent(), commands);
        QCOMPARE(chosen(), choice);
        QCOMPARE(kept(account("Vault")), keptAfter);
        QCOMPARE(this->asked, asked);
        QCOMPARE(session->timer() != nullptr, !asked.contains("tool missing"));
    }

    // A password that keeps failing is forgotten at the eleventh "not connected" report of its
    // attempt (the poll right after the join counts): the password of the network being joined,
    // even when another one has been clicked since.
    void aFailingPasswordIsForgottenAtTheEleventhReport()
    {
        run({{"list", vaultAndGuest},
             {"start"},
             {"kept", "Vault", "wrong"},
             {"click", "Vault", "protected"}});
        QCOMPARE(session->attempt().nbLiFiConnectStatus, 1);
        for (int tick = 2; tick <= 10; ++tick)
            run({{"tick"}});
        QCOMPARE(session->attempt().nbLiFiConnectStatus, 10);
        QCOMPARE(kept(account("Vault")), QString("wrong"));
        // The user picks another network whose prompt stays open: the choice moves, the attempt
        // on Vault goes on.
        run({{"list", listOf({{"Vault", "WPA2"}, {"Other", "WPA2"}, {"Guest", "NONE"}})},
             {"click", "Other", "protected"},
             {"tick"}});
        QVERIFY(TestSupport::waitFor([&] { return kept(account("Vault")).isEmpty(); }));
        QCOMPARE(chosen(), QString());
        QVERIFY(!session->attempt().isSavedPassWord && !session->attempt().isConnectedAttempt);
        QCOMPARE(asked, QStringList{"password Other"});
    }

    // Only the failures of a join that goes on under the program's eyes count: a network that
    // left the range, or polls that stopped for a while (a machine asleep, a program stopped),
    // say nothing of its password, which is never forgotten for them.
    void aPasswordIsNeverForgottenForANetworkGoneOrASleep_data()
    {
        QTest::addColumn<bool>("outOfRange");
        QTest::addColumn<int>("gapMs"); // between the join and the polls that follow
        QTest::newRow("the network out of range") << true << 0;
        QTest::newRow("the polls stopped for nine seconds") << false << 9000;
    }
    void aPasswordIsNeverForgottenForANetworkGoneOrASleep()
    {
        QFETCH(bool, outOfRange);
        QFETCH(int, gapMs);
        run({{"list", vaultAndGuest},
             {"start"},
             {"kept", "Vault", "right-one"},
             {"click", "Vault", "protected"}});
        QCOMPARE(session->attempt().nbLiFiConnectStatus, 1);
        // (A tick polls, then lists: the list it brings counts from the next poll on.)
        if (outOfRange)
            run({{"list", listOf({{"Guest", "NONE"}})}, {"tick"}});
        const qint64 counted = session->attempt().nbLiFiConnectStatus;
        QTest::qWait(gapMs);
        for (int tick = 0; tick < 15; ++tick)
            run({{"tick"}});
        QCOMPARE(kept(account("Vault")), QString("right-one"));
        // Out of range, the attempt waits uncounted; after a gap, it is no longer counted.
        QCOMPARE(session->attempt().isConnectedAttempt, outOfRange);
        QCOMPARE(session->attempt().nbLiFiConnectStatus, outOfRange ? counted : 0);
        // Back in range, the same attempt counts again from where it was.
        if (outOfRange) {
            run({{"list", vaultAndGuest}, {"tick"}, {"tick"}});
            QCOMPARE(session->attempt().nbLiFiConnectStatus, counted + 1);
        }
    }

    // ---- what the user does --------------------------------------------------------------------

    void userActs_data()
    {
        QTest::addColumn<Script>("script"); // after a start-up with nothing to join
        QTest::addColumn<Commands>("commands");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("keptAfter"); // Vault's password
        QTest::addColumn<QStringList>("asked");

        QTest::newRow("an open network: no keychain, \"-d\" then \"-c\"")
            << Script{{"kept", "Guest", "unused"}, {"click", "Guest", "open"}}
            << Commands{{"-l"}, {"-d"}, {"-c", "Guest"}} << "Guest"
            << "" << QStringList();
        QTest::newRow("a kept password: joined with it, the status polled at once")
            << Script{{"kept", "Vault", "pw"}, {"click", "Vault", "protected"}}
            << Commands{{"-l"}, {"-d"}, {"-c", "Vault", "pw"}, {"-s"}} << "Vault"
            << "pw" << QStringList();
        QTest::newRow("no kept password: the prompt, and nothing sent")
            << Script{{"click", "Vault", "protected"}} << Commands{{"-l"}} << "Vault"
            << "" << QStringList{"password Vault"};
        QTest::newRow("the prompt answered and kept")
            << Script{{"click", "Vault", "protected"}, {"password", "Vault", "typed", "keep"}}
            << Commands{{"-l"}, {"-d"}, {"-c", "Vault", "typed"}, {"-s"}} << "Vault"
            << "typed" << QStringList{"password Vault"};
        QTest::newRow("the prompt answered once: nothing kept")
            << Script{{"click", "Vault", "protected"}, {"password", "Vault", "typed", "once"}}
            << Commands{{"-l"}, {"-d"}, {"-c", "Vault", "typed"}, {"-s"}} << "Vault"
            << "" << QStringList{"password Vault"};
        QTest::newRow("the prompt dismissed: the choice cleared, the list again")
            << Script{{"click", "Vault", "protected"}, {"cancel"}} << Commands{{"-l"}, {"-l"}} << ""
            << "" << QStringList{"password Vault"};
        QTest::newRow("the chosen network while its link is up: the question, nothing sent")
            << Script{{"status", "ASSOCIATED"},
                      {"click", "Guest", "open"},
                      {"tick"},
                      {"click", "Guest", "open"}}
            << Commands{{"-l"}, {"-d"}, {"-c", "Guest"}, {"-s"}, {"-l"}} << "Guest"
            << "" << QStringList{"disconnect Guest"};
        QTest::newRow("the chosen network while its link is down: joined again")
            << Script{{"click", "Guest", "open"}, {"tick"}, {"click", "Guest", "open"}}
            << Commands{{"-l"}, {"-d"}, {"-c", "Guest"}, {"-s"},
                        {"-l"}, {"-l"}, {"-d"},          {"-c", "Guest"}}
            << "Guest"
            << "" << QStringList();
        QTest::newRow("the chosen network while its link comes up: the question, nothing sent")
            << Script{{"status", "AUTHENTICATED"},
                      {"click", "Guest", "open"},
                      {"tick"},
                      {"click", "Guest", "open"}}
            << Commands{{"-l"}, {"-d"}, {"-c", "Guest"}, {"-s"}, {"-l"}} << "Guest"
            << "" << QStringList{"disconnect Guest"};
        QTest::newRow("a name that cannot be joined withdraws the prompt as Cancel would")
            << Script{{"status", "ASSOCIATED"},
                      {"click", "Guest", "open"},
                      {"tick"},
                      {"click", "Vault", "protected"},
                      {"click", QStringLiteral("Bad") + QChar(u'\0'), "open"}}
            << Commands{{"-l"}, {"-d"}, {"-c", "Guest"}, {"-s"}, {"-l"}, {"-l"}} << "Guest"
            << "" << QStringList{"password Vault"};
        QTest::newRow("the prompt dismissed while joined elsewhere: that choice stays")
            << Script{{"status", "ASSOCIATED"},
                      {"click", "Guest", "open"},
                      {"tick"},
                      {"click", "Vault", "protected"},
                      {"cancel"}}
            << Commands{{"-l"}, {"-d"}, {"-c", "Guest"}, {"-s"}, {"-l"}, {"-l"}, {"-l"}} << "Guest"
            << "" << QStringList{"password Vault"};
        QTest::newRow("Disconnect: \"-d\", the choice cleared, the list again")
            << Script{{"click", "Guest", "open"}, {"leave"}}
            << Commands{{"-l"}, {"-d"}, {"-c", "Guest"}, {"-d"}, {"-l"}} << ""
            << "" << QStringList();
    }
    void userActs()
    {
        QFETCH(Script, script);
        QFETCH(Commands, commands);
        QFETCH(QString, choice);
        QFETCH(QString, keptAfter);
        QFETCH(QStringList, asked);
        run({{"start"}, {"list", vaultAndGuest}});
        this->commands.clear();
        run(script);
        QCOMPARE(sent(), commands);
        QCOMPARE(chosen(), choice);
        QCOMPARE(kept(account("Vault")), keptAfter);
        QCOMPARE(this->asked, asked);
    }

    // The attempt a join leaves behind, whatever the password's origin.
    void aJoinStartsAnAttempt_data()
    {
        QTest::addColumn<Script>("script");
        QTest::addColumn<bool>("withPassword");
        QTest::newRow("open") << Script{{"click", "Guest", "open"}} << false;
        QTest::newRow("typed, not kept")
            << Script{{"click", "Vault", "protected"}, {"password", "Vault", "t", "once"}} << true;
    }
    void aJoinStartsAnAttempt()
    {
        QFETCH(Script, script);
        QFETCH(bool, withPassword);
        run({{"start"}, {"list", vaultAndGuest}});
        run(script);
        QVERIFY(session->attempt().isConnectedAttempt);
        QCOMPARE(session->attempt().isSavedPassWord, withPassword);
        QCOMPARE(session->attempt().SSIDtoConnect, account(withPassword ? "Vault" : "Guest"));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TestSession suite;
    return QTest::qExec(&suite, argc, argv);
}

#include "test_session.moc"
