// The real program against what comes from outside, seen as a tray host and a tool see it: names
// the tool prints in bytes that are not UTF-8, a burst of clicks from a host, and a standard
// output that nobody reads.
#include "e2e/ExportedMenu.h"
#include "e2e/StatusNotifierWatcher.h"
#include "support/TestSupport.h"
#include "system/StoredKeys.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr int kWaitMs = 20000;
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");

// One item of the exported menu: its id, label and what a host reads of it.
struct Item
{
    int id = 0;
    QString label;
    QString description;
    bool visible = true;
};

QList<Item> readItems(const QDBusArgument &layout)
{
    QList<Item> items;
    for (const Exported::Item &item : Exported::items(layout))
        items.append({item.id, item.label(), item.description(), item.visible()});
    return items;
}

} // namespace

class TestE2eHostile : public QObject
{
    Q_OBJECT
    TestSupport::Sandbox sandbox;
    StatusNotifierWatcher watcher;
    QProcess keyring;

    // A tool of the test's own that logs each run's arguments as hex, byte for byte (one run a
    // line, arguments separated by commas), and answers -s and -l from the files "status" and
    // "list".
    QString rawTool() const
    {
        return sandbox.writeScript(
            QStringLiteral("raw-beamctl"),
            QStringLiteral(
                "#!/bin/sh\n"
                "dir='%1'\n"
                "line=''; sep=''\n"
                "for a in \"$@\"; do\n"
                "  line=\"$line$sep$(printf '%s' \"$a\" | od -An -v -tx1 | tr -d ' \\n')\"\n"
                "  sep=','\n"
                "done\n"
                "echo \"$line\" >> \"$dir/raw.log\"\n"
                // Whole or not at all: a run stopped half-way leaves the last.
                "readlink /proc/$$/fd/0 > \"$dir/stdin.$$\" && "
                "mv \"$dir/stdin.$$\" \"$dir/stdin\"\n"
                "case \"$1\" in\n"
                "  -s) cat \"$dir/status\" 2>/dev/null ;;\n"
                "  -l) cat \"$dir/list\" 2>/dev/null ;;\n"
                "esac\n")
                .arg(sandbox.path())
                .toUtf8());
    }

    QList<QList<QByteArray>> rawCommands() const
    {
        QList<QList<QByteArray>> commands;
        QFile log(QDir(sandbox.path()).filePath("raw.log"));
        if (!log.open(QIODevice::ReadOnly))
            return commands;
        for (const QByteArray &line : log.readAll().split('\n')) {
            if (line.isEmpty())
                continue;
            QList<QByteArray> args;
            for (const QByteArray &hex : line.split(','))
                args << QByteArray::fromHex(hex);
            commands << args;
        }
        return commands;
    }

    qsizetype count(const QList<QByteArray> &command) const { return rawCommands().count(command); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_CONFIG_HOME", sandbox.path());
        env.insert("XDG_RUNTIME_DIR", sandbox.path());
        env.insert("BEAMCTL_PATH", rawTool());
        return env;
    }

    QString item() const { return watcher.registeredStatusNotifierItems().value(0); }

    QDBusMessage call(const QString &path, const QString &interface, const QString &method,
                      const QVariantList &arguments, int timeoutMs = 5000) const
    {
        QDBusMessage message = QDBusMessage::createMethodCall(
            StatusNotifierWatcher::serviceOf(item()), path, interface, method);
        message.setArguments(arguments);
        return QDBusConnection::sessionBus().call(message, QDBus::Block, timeoutMs);
    }

    QString menuPath() const
    {
        const QDBusReply<QDBusVariant> reply
            = call(StatusNotifierWatcher::pathOf(item()), "org.freedesktop.DBus.Properties", "Get",
                   {QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Menu")});
        return reply.isValid() ? reply.value().variant().value<QDBusObjectPath>().path()
                               : QString();
    }

    // The menu's items, top to bottom; empty when the program does not answer in time.
    QList<Item> items(int timeoutMs = 5000) const
    {
        QList<Item> found;
        const QDBusMessage reply
            = call(menuPath(), kMenuInterface, "GetLayout", {0, -1, QStringList()}, timeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 2)
            found = readItems(reply.arguments().at(1).value<QDBusArgument>());
        return found;
    }

    // A host's click, sent without waiting for the answer, as a host that is quick to click.
    void click(int id) const
    {
        QDBusMessage message = QDBusMessage::createMethodCall(
            StatusNotifierWatcher::serviceOf(item()), menuPath(), kMenuInterface, "Event");
        message.setArguments(
            {id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(QVariant(0))), 0u});
        QDBusConnection::sessionBus().send(message);
    }

    std::optional<Item> labelled(const QString &label) const
    {
        for (const Item &i : items()) {
            if (i.label == label)
                return i;
        }
        return std::nullopt;
    }

    void setReply(const QString &file, const QByteArray &reply) const
    {
        QFile f(QDir(sandbox.path()).filePath(file));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(reply);
    }

    // Starts the program with its standard output on a pipe of one page that this test never
    // reads (unless it says so): the program's pid, and the pipe's reading end.
    static std::pair<pid_t, int> startUnread(const QProcessEnvironment &env)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return {-1, -1};
        ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        const QByteArray program = QFile::encodeName(TestSupport::appPath());
        char *argv[] = {const_cast<char *>(program.constData()), nullptr};
        QList<QByteArray> entries;
        for (const QString &entry : env.toStringList())
            entries << entry.toLocal8Bit();
        QList<char *> envp;
        for (QByteArray &entry : entries)
            envp << entry.data();
        envp << nullptr;
        pid_t pid = -1;
        const int error
            = posix_spawn(&pid, program.constData(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (error != 0) {
            ::close(fds[0]);
            return {-1, -1};
        }
        return {pid, fds[0]};
    }

private slots:
    void initTestCase()
    {
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        QVERIFY2(bus, "no session bus: run it under dbus-run-session, as ctest does");
        QVERIFY2(!bus->isServiceRegistered("org.freedesktop.secrets"),
                 "this bus already has a keyring: run the suite under dbus-run-session, as ctest "
                 "does, so that it never touches a real one");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        QDir(sandbox.path()).mkpath("keyring-data");
        env.insert("XDG_DATA_HOME", QDir(sandbox.path()).filePath("keyring-data"));
        keyring.setProcessEnvironment(env);
        keyring.setStandardOutputFile(QProcess::nullDevice());
        keyring.start("gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"});
        QVERIFY2(keyring.waitForStarted(kWaitMs), qPrintable(keyring.errorString()));
        keyring.write("lifi-hostile");
        keyring.closeWriteChannel();
        QTRY_VERIFY_WITH_TIMEOUT(bus->isServiceRegistered("org.freedesktop.secrets"), kWaitMs);
        QVERIFY2(watcher.registerOnSessionBus(), "cannot own org.kde.StatusNotifierWatcher");
    }

    void cleanupTestCase()
    {
        keyring.terminate();
        if (!keyring.waitForFinished(5000))
            keyring.kill();
    }

    void init()
    {
        QFile::remove(QDir(sandbox.path()).filePath("raw.log"));
        QFile::remove(sandbox.settingsFile());
        // The last test's program has left the bus, and its item with it.
        QTRY_VERIFY_WITH_TIMEOUT(item().isEmpty(), kWaitMs);
    }

    // Names the tool printed in bytes that are not UTF-8 stay what they were: two of them are
    // two rows, neither is sent to the tool altered, and a password kept under the name their
    // bytes would read as if replaced is never sent for them.
    void namesThatAreNotUtf8StayThemselves()
    {
        const QStringList kept{"server", Key::Chain::k_service,
                               "user",   QString::fromUtf8("Home\xef\xbf\xbd"),
                               "type",   "plaintext"};
        QCOMPARE(TestSupport::secretTool(QStringList{"store", "--label=hostile"} + kept,
                                         "kept-for-other"),
                 0);
        setReply("status", "DISASSOCIATED\n");
        setReply("list",
                 "[{\"SSID\":\"Caf\xe9\",\"RSSI\":\"50\",\"Encrypt\":\"NONE\"},"
                 "{\"SSID\":\"Caf\xe8\",\"RSSI\":\"40\",\"Encrypt\":\"NONE\"},"
                 "{\"SSID\":\"Home\xfe\",\"RSSI\":\"60\",\"Encrypt\":\"WPA2\"}]");
        QProcess app;
        app.setProcessEnvironment(environment());
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(TestSupport::appPath(), {});
        QVERIFY(app.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!item().isEmpty(), kWaitMs);

        // Three rows, the two cafés apart; none can be joined, and each says so.
        QList<Item> rows;
        const auto unjoinable = [&] {
            rows.clear();
            for (const Item &i : items())
                if (i.description.contains("cannot be joined"))
                    rows << i;
            return rows.size() == 3;
        };
        const auto seen = [&] {
            QStringList all;
            for (const Item &i : items())
                all << i.label + " | " + i.description;
            return all.join("; ");
        };
        QTRY_VERIFY2_WITH_TIMEOUT(unjoinable(), qPrintable(seen()), kWaitMs);
        QCOMPARE(rows.at(0).label, QString::fromUtf8("Caf\xef\xbf\xbd"));
        QCOMPARE(rows.at(1).label, QString::fromUtf8("Caf\xef\xbf\xbd"));
        QVERIFY(rows.at(0).id != rows.at(1).id);

        for (const Item &row : rows)
            click(row.id);
        const qsizetype polls = count({"-s"});
        QTRY_VERIFY_WITH_TIMEOUT(count({"-s"}) >= polls + 2, kWaitMs);
        app.terminate();
        QVERIFY(app.waitForFinished(10000));
        TestSupport::secretTool(QStringList{"clear"} + kept);

        // The start-up's disconnect and list, polls; nothing was joined, nothing altered was sent.
        for (const QList<QByteArray> &command : rawCommands()) {
            QVERIFY2(command.value(0) != "-c", command.join(' ').toHex(' ').constData());
            for (const QByteArray &arg : command)
                QVERIFY(!arg.contains("\xef\xbf\xbd") && !arg.contains("kept-for-other"));
        }
        QCOMPARE(rawCommands().mid(0, 2), (QList<QList<QByteArray>>{{"-d"}, {"-l"}}));
    }

    // A network's name in the item's tooltip is text, never markup that a host would draw or
    // fetch; and the tool reads nothing of the program's standard input.
    void theTooltipTellsNamesAsText()
    {
        const QString name = QStringLiteral("<b>bold</b><img src=\"x\">");
        setReply("status", "ASSOCIATED\n");
        setReply("list",
                 "[{\"SSID\":\"<b>bold</b><img src=\\\"x\\\">\",\"RSSI\":\"80\","
                 "\"Encrypt\":\"NONE\"}]");
        QProcess app;
        app.setProcessEnvironment(environment());
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(TestSupport::appPath(), {});
        QVERIFY(app.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!item().isEmpty(), kWaitMs);
        const auto tooltipText = [this] {
            const QDBusReply<QDBusVariant> reply = call(
                StatusNotifierWatcher::pathOf(item()), "org.freedesktop.DBus.Properties", "Get",
                {QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("ToolTip")});
            if (!reply.isValid())
                return QString();
            return Exported::toolTip(reply.value().variant().value<QDBusArgument>()).value(1);
        };
        QTRY_COMPARE_WITH_TIMEOUT(tooltipText(), name.toHtmlEscaped(), kWaitMs);
        app.terminate();
        QVERIFY(app.waitForFinished(10000));
        QFile in(QDir(sandbox.path()).filePath("stdin"));
        QVERIFY(in.open(QIODevice::ReadOnly));
        QCOMPARE(in.readAll().trimmed(), QByteArray("/dev/null"));
    }

    // A kept password is never forgotten because its network left the range, or because the
    // program stopped for a while (as a machine asleep): only failures seen at the cadence, in
    // range, count, and twelve polls are more than the eleven that would forget it.
    void aPasswordSurvivesANetworkGoneAndASleep()
    {
        const QStringList kept{"server",   Key::Chain::k_service, "user", "Vault", "type",
                               "plaintext"};
        QCOMPARE(
            TestSupport::secretTool(QStringList{"store", "--label=hostile"} + kept, "right-one-1"),
            0);
        const QByteArray vault = R"([{"SSID":"Vault","RSSI":"60","Encrypt":"WPA2"}])";
        setReply("status", "DISASSOCIATED\n");
        setReply("list", vault);
        QProcess app;
        app.setProcessEnvironment(environment());
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(TestSupport::appPath(), {});
        QVERIFY(app.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!item().isEmpty(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(labelled("Vault").has_value(), kWaitMs);
        const QList<QByteArray> join{"-c", "Vault", "right-one-1"};
        const auto joinAndFail = [&](const std::function<void()> &meanwhile) {
            QTRY_VERIFY_WITH_TIMEOUT(count({"-s"}) >= 1, kWaitMs);
            const qsizetype joins = count(join);
            click(labelled("Vault")->id); // the link is down: a join of the user's, counted
            QTRY_VERIFY_WITH_TIMEOUT(count(join) == joins + 1, kWaitMs);
            meanwhile();
            const qsizetype polls = count({"-s"});
            QTRY_VERIFY_WITH_TIMEOUT(count({"-s"}) >= polls + 12, 60000);
            QCOMPARE(TestSupport::secretTool(QStringList{"lookup"} + kept), 0);
        };
        // Out of range: the list no longer has it.
        joinAndFail([&] {
            setReply("list", "[]");
            QTRY_VERIFY_WITH_TIMEOUT(!labelled("Vault").has_value(), kWaitMs);
        });
        setReply("list", vault);
        QTRY_VERIFY_WITH_TIMEOUT(labelled("Vault").has_value(), kWaitMs);
        // Stopped for ten seconds right after the join.
        joinAndFail([&] {
            ::kill(pid_t(app.processId()), SIGSTOP);
            QTest::qWait(10000);
            ::kill(pid_t(app.processId()), SIGCONT);
        });
        app.terminate();
        QVERIFY(app.waitForFinished(10000));
        TestSupport::secretTool(QStringList{"clear"} + kept);
    }

    // A burst of clicks from a host ends in the state of the last one within a few tool runs,
    // and the status is polled at its cadence all along.
    void aBurstOfClicksSettlesOnTheLast()
    {
        setReply("status", "ASSOCIATED\n");
        setReply("list",
                 R"([{"SSID":"North","RSSI":"80","Encrypt":"NONE"},)"
                 R"({"SSID":"South","RSSI":"70","Encrypt":"NONE"},)"
                 R"({"SSID":"East","RSSI":"60","Encrypt":"NONE"},)"
                 R"({"SSID":"West","RSSI":"50","Encrypt":"NONE"}])");
        QProcess app;
        app.setProcessEnvironment(environment());
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(TestSupport::appPath(), {});
        QVERIFY(app.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!item().isEmpty(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(labelled("Disconnect") && labelled("Disconnect")->visible,
                                 kWaitMs);
        const int north = labelled("North")->id, south = labelled("South")->id,
                  east = labelled("East")->id, west = labelled("West")->id,
                  leave = labelled("Disconnect")->id;

        // Six seconds of clicks, every 10 ms, on the rows and Disconnect in turn; then West, which
        // is no choice yet (a click on the network joined asks whether to leave it instead).
        const qsizetype before = rawCommands().size();
        const qsizetype pollsBefore = count({"-s"});
        const int ids[] = {north, leave, south, east, leave, north};
        QElapsedTimer burst;
        burst.start();
        int clicks = 0;
        while (burst.elapsed() < 6000) {
            click(ids[clicks++ % 6]);
            QTest::qWait(10);
        }
        click(west);
        const qsizetype pollsDuring = count({"-s"}) - pollsBefore;
        const qsizetype atLastClick = rawCommands().size();

        // Settled: the last act is a join of West, within a few runs of the tool after the last
        // click (the wish under way ends, then the last one), and nothing follows but the polls.
        QTest::qWait(4000);
        const QList<QList<QByteArray>> ran = rawCommands();
        app.terminate();
        QVERIFY(app.waitForFinished(10000));
        const auto acts = [&](qsizetype from) {
            QList<QList<QByteArray>> found;
            for (const QList<QByteArray> &command : ran.mid(from)) {
                if (command.value(0) == "-c" || command.value(0) == "-d")
                    found << command;
            }
            return found;
        };
        qInfo("%d clicks in 6 s gave %lld joins and leaves, %lld of them after the last click, "
              "and %lld polls during the burst",
              clicks + 1, qlonglong(acts(before).size()), qlonglong(acts(atLastClick).size()),
              qlonglong(pollsDuring));
        for (const QList<QByteArray> &command : ran.mid(qMax(before, atLastClick - 12)))
            qInfo("%s", command.join(' ').constData());
        QVERIFY(!acts(before).isEmpty());
        QCOMPARE(acts(before).last(), (QList<QByteArray>{"-c", "West"}));
        QVERIFY2(acts(atLastClick).size() <= 5, qPrintable(QDebug::toString(acts(atLastClick))));
        // A click that waited was replaced by the next: far fewer acts than clicks.
        QVERIFY2(acts(before).size() < clicks / 2,
                 qPrintable(QString::number(acts(before).size())));
        // Every two seconds: at least two polls in six seconds of clicks.
        QVERIFY2(pollsDuring >= 2, qPrintable(QString::number(pollsDuring)));
    }

    // A standard output that nobody reads (a pipe left unread, a terminal stopped with Ctrl-S)
    // stops nothing: polls go on, the item answers on the bus, what could not be written is
    // counted and told once the output moves, and SIGTERM ends the program.
    void anUnreadOutputStopsNothing()
    {
        setReply("status", QByteArray(4000, 'S') + '\n'); // a page of output per poll
        setReply("list", R"([{"SSID":"North","RSSI":"80","Encrypt":"WPA2"}])");
        const auto [pid, output] = startUnread(environment());
        QVERIFY(pid > 0);
        bool reaped = false;
        const auto reap = qScopeGuard([&reaped, pid = pid, output = output] {
            if (!reaped) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
            ::close(output);
        });
        QTRY_VERIFY_WITH_TIMEOUT(!item().isEmpty(), kWaitMs);
        // Once the pipe is full (a poll or two), polls go on for a while more.
        QTRY_VERIFY_WITH_TIMEOUT(count({"-s"}) >= 3, kWaitMs);
        const qsizetype full = count({"-s"});
        QTRY_VERIFY_WITH_TIMEOUT(count({"-s"}) >= full + 6, kWaitMs);
        QElapsedTimer answer;
        answer.start();
        QVERIFY2(!items(2000).isEmpty(), "the item no longer answers on the bus");
        QVERIFY2(answer.elapsed() < 2000, qPrintable(QString::number(answer.elapsed())));

        // The output moves again: the lines that waited come, then the count of those dropped.
        QByteArray read;
        QElapsedTimer draining;
        draining.start();
        ::fcntl(output, F_SETFL, O_NONBLOCK);
        while (draining.elapsed() < 8000 && !read.contains("were dropped")) {
            char buffer[65536];
            const ssize_t n = ::read(output, buffer, sizeof buffer);
            if (n > 0)
                read.append(buffer, n);
            else
                QTest::qWait(50);
        }
        QVERIFY2(read.contains("lines of output were dropped while nobody read them"),
                 read.right(300).constData());

        // Unread again, until it is full; SIGTERM still ends the program at once.
        const qsizetype polls = count({"-s"});
        QTRY_VERIFY_WITH_TIMEOUT(count({"-s"}) >= polls + 3, kWaitMs);
        QElapsedTimer ending;
        ending.start();
        QCOMPARE(::kill(pid, SIGTERM), 0);
        int status = 0;
        pid_t gone = 0;
        while ((gone = ::waitpid(pid, &status, WNOHANG)) == 0 && ending.elapsed() < 10000)
            QTest::qWait(50);
        reaped = gone == pid;
        QVERIFY2(reaped, "SIGTERM did not end the program within 10 s");
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 128 + SIGTERM);
    }
};

QTEST_GUILESS_MAIN(TestE2eHostile)
#include "test_e2e_hostile.moc"
