// The password store against the session's real Secret Service, and with none reachable.
#include "data/KeychainService.h"
#include "resources/KeyConstants.h"
#include "support/TestSupport.h"
#include "ui/MenuController.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <qt6keychain/keychain.h>

#include <cstdio>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const QString &service = Key::Chain::k_service;
const char *const probeFlag = "--keychain-probe";

QString notFoundLine(int status)
{
    return QStringLiteral("Nothing was retrieved from the keychain. Status code %1\n").arg(status);
}

// What this process writes to its standard output and standard error, at the descriptor level,
// from construction until the first read. Read it before any check: QtTest reports on stdout.
class Capture {
public:
    Capture()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        for (int i = 0; i < 2; ++i) {
            m_files[i].open();
            m_saved[i] = dup(i + 1);
            dup2(m_files[i].handle(), i + 1);
        }
    }
    ~Capture() { finish(); }
    QByteArray out() { return finish()[0]; }
    QByteArray err() { return finish()[1]; }

private:
    const QByteArray *finish()
    {
        if (m_saved[0] >= 0) {
            std::fflush(stdout);
            std::fflush(stderr);
            for (int i = 0; i < 2; ++i) {
                dup2(m_saved[i], i + 1);
                close(m_saved[i]);
                m_saved[i] = -1;
                QFile written(m_files[i].fileName());
                if (written.open(QIODevice::ReadOnly))
                    m_text[i] = written.readAll();
            }
        }
        return m_text;
    }

    QTemporaryFile m_files[2];
    int m_saved[2] = { -1, -1 };
    QByteArray m_text[2];
};

// secret-tool reads the same items from outside the program.
QByteArray secretTool(const QStringList &args, const QByteArray &input = {})
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), args);
    if (!tool.waitForStarted(5000))
        return "secret-tool did not start";
    tool.write(input);
    tool.closeWriteChannel();
    tool.waitForFinished(10000);
    return tool.readAllStandardOutput();
}

int itemCount(const QString &account)
{
    const QByteArray found = secretTool({ "search", "--all", "server", service, "user", account });
    int items = 0;
    for (const QByteArray &line : found.split('\n'))
        items += line.startsWith("[/") ? 1 : 0;
    return items;
}

QByteArray storedSecret(const QString &account)
{
    return secretTool({ "lookup", "server", service, "user", account });
}

// Owns the Secret Service's bus name and answers every call with an error, a second after the
// store has given up on it: the late answer must find nothing of the abandoned wait.
class LateService : public QDBusVirtualObject {
public:
    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        QTimer::singleShot(KeychainService::k_timeLimit + 1s, [message, connection] {
            connection.send(message.createErrorReply(QDBusError::Failed, "too late"));
        });
        return true;
    }
};

// The child side of the no-service cases: every store operation once, then proof of life.
int runProbe(const QString &account, const QString &password, bool lateService)
{
    LateService late;
    if (lateService) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.registerVirtualObject(QStringLiteral("/"), &late, QDBusConnection::SubPath)
            || !bus.registerService(QStringLiteral("org.freedesktop.secrets"))) {
            std::fprintf(stderr, "probe: could not take the Secret Service's name\n");
            return 3;
        }
    }
    KeychainService::savePassword(service, account, password);
    KeychainService::updatePassword(service, account, password);
    KeychainService::removePassword(service, account);
    const bool none = !KeychainService::loadPassword(service, account).has_value();
    std::printf("probe: still running, load gave %s\n", none ? "none" : "a value");
    return 0;
}

// Keeps a login keyring whose password the second session does not know, so it stays locked.
const char *const lockedKeyringScript = R"(set -e
mkdir -m 700 "$XDG_RUNTIME_DIR/first" "$XDG_RUNTIME_DIR/second"
XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR/first" dbus-run-session -- sh -c '
  printf %s first-login | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  printf %s stored-earlier | secret-tool store --label=earlier server "$1" user "$2"' sh "$1" "$2"
shift 2
XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR/second" exec dbus-run-session -- "$@"
)";

} // namespace

class TestKeychain : public QObject {
    Q_OBJECT
    TestSupport::Sandbox sandbox;
    QStringList created;

    // A name of this run only: the keyring is shared with the other suites.
    QString account(const QString &tag)
    {
        const QString name = QStringLiteral("test_keychain-%1-%2").arg(getpid()).arg(tag);
        created << name;
        return name;
    }
    // Tag "" stands for the account named "" itself.
    QString accountOrEmpty(const QString &tag)
    {
        if (!tag.isEmpty())
            return account(tag);
        created << tag;
        return tag;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!QStandardPaths::findExecutable("secret-tool").isEmpty(),
            "secret-tool (libsecret-tools) is needed to look at the keyring from outside");
        QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"),
            "run inside a private D-Bus session with an unlocked keyring (./dev test)");
    }

    void cleanup()
    {
        created.removeDuplicates();
        for (const QString &name : std::as_const(created))
            secretTool({ "clear", "server", service, "user", name });
        created.clear();
    }

    void storesThePasswordAsItsUtf8Bytes_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("non-ASCII with a double quote") << QStringLiteral("Lumière \"nuit\" 密码🔒");
        QTest::newRow("quote escaped by the dialog") << QStringLiteral("photon\\\"beam\\\"1");
        QTest::newRow("leading byte order mark, blanks")
            << QString(QChar(0xFEFF)) + QStringLiteral("  spaced out  ");
        QTest::newRow("empty") << QStringLiteral("");
    }
    void storesThePasswordAsItsUtf8Bytes()
    {
        QFETCH(QString, password);
        const QString name = account(QTest::currentDataTag());
        Capture output;
        KeychainService::savePassword(service, name, password);
        const std::optional<QString> loaded = KeychainService::loadPassword(service, name);
        QCOMPARE(output.out(), QByteArray());

        QCOMPARE(itemCount(name), 1);
        QCOMPARE(storedSecret(name), password.toUtf8());
        QVERIFY(loaded.has_value());
        QVERIFY(!loaded->isNull());
        QCOMPARE(*loaded, password);
    }

    void secondSaveUpdatesTheOneItem_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("two passwords")
            << QStringLiteral("Café \"crème\" 1") << QStringLiteral("Thé \"vert\" 2");
        QTest::newRow("an empty item is updated too")
            << QStringLiteral("") << QStringLiteral("after-empty");
    }
    void secondSaveUpdatesTheOneItem()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        MenuController controller;
        const QString ssid = account(QTest::currentDataTag());

        Capture firstSave;
        controller.savePassword(ssid, first);
        // It looks the network up first, and finds nothing yet.
        QCOMPARE(firstSave.out(), notFoundLine(QKeychain::EntryNotFound).toUtf8());

        Capture secondSave;
        controller.savePassword(ssid, second);
        QCOMPARE(secondSave.out(), QByteArray());

        QCOMPARE(itemCount(ssid), 1);
        QCOMPARE(controller.getPassword(ssid), second);
    }

    void missingItemIsNotFound()
    {
        MenuController controller;
        const QString ssid = account("missing");

        Capture store;
        const std::optional<QString> loaded = KeychainService::loadPassword(service, ssid);
        QCOMPARE(store.out(), notFoundLine(QKeychain::EntryNotFound).toUtf8());
        QVERIFY(!loaded.has_value());

        Capture helper;
        const QString password = controller.getPassword(ssid);
        QCOMPARE(helper.out(), notFoundLine(QKeychain::EntryNotFound).toUtf8());
        QVERIFY(!password.isNull());
        QCOMPARE(password, QString(""));
        QCOMPARE(itemCount(ssid), 0);
    }

    void bytesThatAreNotUtf8LoadAsNone()
    {
        MenuController controller;
        const QString ssid = account("not-utf8");
        secretTool({ "store", "--label=raw", "server", service, "user", ssid, "type", "plaintext" },
            "\xff\xfe raw");
        QCOMPARE(itemCount(ssid), 1);

        Capture output;
        const std::optional<QString> loaded = KeychainService::loadPassword(service, ssid);
        const QString password = controller.getPassword(ssid);
        QCOMPARE(output.out(), QByteArray()); // the lookup itself succeeded
        QVERIFY(!loaded.has_value());
        QCOMPARE(password, QString(""));
    }

    void textWithoutExactUtf8FormIsNotStored_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("lone surrogate") << QStringLiteral("half ") + QChar(0xD800);
        QTest::newRow("zero character")
            << QStringLiteral("cut") + QChar(0) + QStringLiteral("here");
    }
    void textWithoutExactUtf8FormIsNotStored()
    {
        QFETCH(QString, password);
        const QString name = account(QTest::currentDataTag());
        Capture output;
        KeychainService::savePassword(service, name, password);
        KeychainService::updatePassword(service, name, password);
        QCOMPARE(output.out(), QByteArray());
        QCOMPARE(itemCount(name), 0);
    }

    void removePasswordPicksTheItem_data()
    {
        // Tags of accounts; "" is the account named "".
        QTest::addColumn<QString>("joining");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("removed");
        QTest::addColumn<QString>("kept");
        const QString a = QStringLiteral("A"), b = QStringLiteral("B"), none = QStringLiteral("");
        QTest::newRow("empty name: the network being joined") << a << none << a << b;
        QTest::newRow("a name: that network") << a << b << b << a;
        QTest::newRow("both empty: the item named empty") << none << none << none << a;
    }
    void removePasswordPicksTheItem()
    {
        QFETCH(QString, joining);
        QFETCH(QString, argument);
        QFETCH(QString, removed);
        QFETCH(QString, kept);
        joining = accountOrEmpty(joining);
        argument = accountOrEmpty(argument);
        removed = accountOrEmpty(removed);
        kept = accountOrEmpty(kept);
        KeychainService::savePassword(service, removed, "to be removed");
        KeychainService::savePassword(service, kept, "to be kept");
        QCOMPARE(itemCount(removed), 1);

        MenuController controller;
        controller.SSIDtoConnect = joining;
        Capture output;
        controller.removePassword(argument);
        QCOMPARE(output.out(), QByteArray());
        QCOMPARE(itemCount(removed), 0);
        QCOMPARE(itemCount(kept), 1);
    }

    void busyOnlyWhileAJobRuns()
    {
        // Timers still fire inside the wait; isBusy() is how they can tell.
        bool busyInside = false;
        QTimer::singleShot(0, this, [&] { busyInside = KeychainService::isBusy(); });
        QVERIFY(!KeychainService::isBusy());
        {
            Capture output;
            KeychainService::loadPassword(service, account("busy"));
        }
        QVERIFY(busyInside);
        QVERIFY(!KeychainService::isBusy());
    }

    void passwordNeverLeavesTheStore()
    {
        const QString password = QStringLiteral("Noctilumen \"été\" 42");
        MenuController controller;
        const QString ssid = account("secret");
        MenuController::setSelectedLiFi(ssid); // so the preference file exists

        Capture output;
        controller.savePassword(ssid, password);
        controller.savePassword(ssid, password + "!");
        const QString loaded = controller.getPassword(ssid);
        KeychainService::savePassword(service, ssid, password);
        controller.removePassword(ssid);
        controller.getPassword(ssid);
        const QByteArray out = output.out();
        const QByteArray err = output.err();
        QCOMPARE(loaded, password + "!");

        for (const QByteArray &text : { out, err }) {
            QVERIFY2(!text.contains("Noctilumen"), text.constData());
            QVERIFY(!text.contains(password.toUtf8()));
        }
        QVERIFY(QFile::exists(sandbox.settingsFile()));
        QDirIterator files(sandbox.path(), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(!file.readAll().contains("Noctilumen"), qPrintable(file.fileName()));
        }
    }

    void withoutServiceEveryOperationFailsAndReturns_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QStringList>("lines"); // patterns for the child's standard output
        const QString timedOut = QStringLiteral("The keychain did not answer within 5 s");
        const QString alive = QStringLiteral("probe: still running, load gave none");
        QTest::newRow("no D-Bus session")
            << "no-bus"
            << QStringList { "Write failed: .+", "Read failed: .+", "Remove failed: .+",
                   QRegularExpression::escape(notFoundLine(QKeychain::OtherError).chopped(1)),
                   alive };
        // A locked item is not visible, and deleting what cannot be seen is no error here.
        QTest::newRow("locked keyring")
            << "locked"
            << QStringList { "Write failed: .+", "Read failed: .+",
                   QRegularExpression::escape(notFoundLine(QKeychain::EntryNotFound).chopped(1)),
                   alive };
        QTest::newRow("a service that answers too late")
            << "late"
            << QStringList { QRegularExpression::escape("Write failed: " + timedOut),
                   QRegularExpression::escape("Read failed: " + timedOut),
                   QRegularExpression::escape("Remove failed: " + timedOut),
                   QRegularExpression::escape(
                       notFoundLine(KeychainService::k_statusTimedOut).chopped(1)),
                   alive };
    }
    void withoutServiceEveryOperationFailsAndReturns()
    {
        QFETCH(QString, situation);
        QFETCH(QStringList, lines);
        const QString password = QStringLiteral("Noctilumen \"probe\" 7");
        const QString name = QStringLiteral("probe-account");

        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY"); // an unlock prompt must fail, not wait for someone
        env.remove("WAYLAND_DISPLAY");
        for (const char *dir : { "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME" }) {
            const QString path = home.filePath(dir);
            QVERIFY(QDir().mkdir(path));
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            env.insert(dir, path);
        }
        const QStringList probe { QCoreApplication::applicationFilePath(), probeFlag, name,
            password };

        QProcess child;
        if (situation == "no-bus") {
            env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.filePath("no-bus"));
            child.setProgram(probe.first());
            child.setArguments(probe.mid(1));
        } else if (situation == "locked") {
            child.setProgram("sh");
            child.setArguments(
                QStringList { "-c", lockedKeyringScript, "sh", service, name } + probe);
        } else {
            child.setProgram("dbus-run-session");
            child.setArguments(QStringList { "--" } + probe + QStringList { "--late-service" });
        }
        child.setProcessEnvironment(env);
        QElapsedTimer clock;
        clock.start();
        child.start();
        QVERIFY(child.waitForFinished(90000));
        const QByteArray out = child.readAllStandardOutput();
        const QByteArray err = child.readAllStandardError();

        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2(child.exitCode() == 0, err.constData());
        QStringList written = QString::fromUtf8(out).split('\n');
        QCOMPARE(written.takeLast(), QString());
        QCOMPARE(written.size(), lines.size());
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QRegularExpression pattern(QRegularExpression::anchoredPattern(lines.at(i)));
            QVERIFY2(pattern.match(written.at(i)).hasMatch(), qPrintable(written.at(i)));
        }
        QVERIFY(!out.contains("Noctilumen"));
        QVERIFY(!err.contains("Noctilumen"));
        // Each operation gives up at the limit, none waits for the bus's own timeout.
        QVERIFY(clock.elapsed() < (4 * KeychainService::k_timeLimit + 10s).count());
    }
};

int main(int argc, char **argv)
{
    if (argc >= 4 && qstrcmp(argv[1], probeFlag) == 0) {
        QCoreApplication app(argc, argv);
        return runProbe(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
            argc >= 5 && qstrcmp(argv[4], "--late-service") == 0);
    }
    QApplication app(argc, argv);
    TestKeychain suite;
    return QTest::qExec(&suite, argc, argv);
}

#include "test_keychain.moc"
