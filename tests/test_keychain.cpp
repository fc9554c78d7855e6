// The password store against the session's real Secret Service, with none reachable, with one
// that answers too late and with one that takes its time.
#include "app/MainInterface.h"
#include "support/TestSupport.h"
#include "system/KeychainService.h"
#include "system/Preferences.h"
#include "system/StandardOutput.h"
#include "system/StoredKeys.h"
#include "ui/MenuController.h"
#include "ui/NetworkRows.h"
#include "ui/view/ConnectButton.h"
#include "ui/view/LiFiView.h"
#include "ui/window/PassWordWindow.h"
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVirtualObject>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QPointer>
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
const char *const slowProbeFlag = "--slow-keychain-probe";
const char *const slowServiceFlag = "--slow-secret-service";
const char *const silentProbeFlag = "--silent-keyring-probe";
const QString secretsName = QStringLiteral("org.freedesktop.secrets");

QString notFoundLine(int status)
{
    return QStringLiteral("Nothing was retrieved from the keychain. Status code %1\n").arg(status);
}

// What this process writes to its standard output and standard error, at the descriptor level,
// from construction until the first read. Read it before any check: QtTest reports on stdout.
class Capture
{
public:
    Capture()
    {
        // The program's lines go out on a thread of their own: those from before come first.
        StandardOutput::drain(5000);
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
            StandardOutput::drain(5000);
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
    int m_saved[2] = {-1, -1};
    QByteArray m_text[2];
};

// The store's operations, each run to its end.
void save(const QString &account, const QString &data)
{
    bool done = false;
    KeychainService::savePassword(service, account, data, nullptr, [&done] { done = true; });
    QVERIFY(TestSupport::waitFor([&done] { return done; }));
}

void update(const QString &account, const QString &data)
{
    bool done = false;
    KeychainService::updatePassword(service, account, data, nullptr, [&done] { done = true; });
    QVERIFY(TestSupport::waitFor([&done] { return done; }));
}

std::optional<QString> load(const QString &account)
{
    bool done = false;
    std::optional<QString> found;
    KeychainService::loadPassword(service, account, nullptr, [&](std::optional<QString> password) {
        found = std::move(password);
        done = true;
    });
    if (!TestSupport::waitFor([&done] { return done; }))
        qWarning("the keychain never answered");
    return found;
}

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
    const QByteArray found = secretTool({"search", "--all", "server", service, "user", account});
    int items = 0;
    for (const QByteArray &line : found.split('\n'))
        items += line.startsWith("[/") ? 1 : 0;
    return items;
}

QByteArray storedSecret(const QString &account)
{
    return secretTool({"lookup", "server", service, "user", account});
}

// Owns the Secret Service's bus name and answers every call with an error, half a second after
// the store has given up on it: the late answer must find nothing of the abandoned operation.
class LateService : public QDBusVirtualObject
{
public:
    int received = 0;
    int answered = 0;
    QElapsedTimer sinceLastAnswer;

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        ++received;
        QTimer::singleShot(KeychainService::timeLimit() + 500ms, [this, message, connection] {
            connection.send(message.createErrorReply(QDBusError::Failed, "too late"));
            ++answered;
            sinceLastAnswer.start();
        });
        return true;
    }
};

// The child side of the failing-store cases: every store operation once, each started by the one
// before it when it goes on, as the program chains them; then proof of life, and once the late
// answers have come, what they changed (nothing).
int runProbe(const QString &account, const QString &password, bool lateService)
{
    LateService late;
    if (lateService) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.registerVirtualObject(QStringLiteral("/"), &late, QDBusConnection::SubPath)
            || !bus.registerService(secretsName)) {
            std::fprintf(stderr, "probe: could not take the Secret Service's name\n");
            return 3;
        }
        KeychainService::setTimeLimit(1s);
    }
    QObject context;
    int answers = 0;
    bool ended = false;
    bool none = false;
    QElapsedTimer clock;
    clock.start();
    KeychainService::savePassword(service, account, password, &context, [&] {
        ++answers;
        KeychainService::updatePassword(service, account, password, &context, [&] {
            ++answers;
            KeychainService::removePassword(service, account, &context, [&] {
                ++answers;
                KeychainService::loadPassword(service, account, &context,
                                              [&](std::optional<QString> loaded) {
                                                  ++answers;
                                                  none = !loaded.has_value();
                                                  ended = true;
                                              });
            });
        });
    });
    if (!TestSupport::waitFor([&] { return ended; }, 60000)) {
        std::fprintf(stderr, "probe: the operations never ended\n");
        return 4;
    }
    // The store's own lines go out on the output's thread: they come before the probe's.
    StandardOutput::drain(5000);
    std::printf("probe: went on after %lld ms, load gave %s\n",
                static_cast<long long>(clock.elapsed()), none ? "none" : "a value");
    std::fflush(stdout);
    if (lateService) {
        // Every call has had its answer, and no job has asked anything since.
        const bool quiet = TestSupport::waitFor(
            [&] {
                return late.received > 0 && late.answered == late.received
                    && late.sinceLastAnswer.isValid() && late.sinceLastAnswer.elapsed() > 1500;
            },
            60000);
        if (!quiet) {
            std::fprintf(stderr, "probe: the late answers never ended\n");
            return 5;
        }
    }
    QTest::qWait(100);
    StandardOutput::drain(5000);
    std::printf("probe: %d answers, %d jobs pending\n", answers, KeychainService::pendingJobs());
    if (lateService)
        std::printf("probe: %d calls answered late\n", late.answered);
    return 0;
}

// Stands in for the Secret Service: it holds the bus name before the keyring starts, and passes
// every call on to the keyring, holding the calls that look up or write items for a while first.
class SlowService : public QDBusVirtualObject
{
public:
    explicit SlowService(std::chrono::milliseconds delay)
        : m_delay(delay)
    { }

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.type() != QDBusMessage::MethodCallMessage)
            return false;
        // The keyring still serves its objects under its own name.
        const QString keyring
            = connection.interface()->serviceOwner(QStringLiteral("org.gnome.keyring")).value();
        if (keyring.isEmpty()) {
            connection.send(message.createErrorReply(QDBusError::ServiceUnknown, "no keyring yet"));
            return true;
        }
        const bool slow = message.member() == QLatin1String("SearchItems")
            || message.member() == QLatin1String("CreateItem");
        QTimer::singleShot(slow ? m_delay : 0ms, [keyring, message, connection] {
            QDBusMessage call = QDBusMessage::createMethodCall(
                keyring, message.path(), message.interface(), message.member());
            call.setArguments(message.arguments());
            auto *watcher = new QDBusPendingCallWatcher(connection.asyncCall(call));
            QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                             [message, connection, watcher] {
                                 const QDBusMessage reply = watcher->reply();
                                 connection.send(reply.type() == QDBusMessage::ErrorMessage
                                                     ? message.createErrorReply(
                                                         reply.errorName(), reply.errorMessage())
                                                     : message.createReply(reply.arguments()));
                                 watcher->deleteLater();
                             });
        });
        return true;
    }

private:
    std::chrono::milliseconds m_delay;
};

int runSlowService(std::chrono::milliseconds delay)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    SlowService slow(delay);
    if (!bus.registerVirtualObject(QStringLiteral("/"), &slow, QDBusConnection::SubPath)
        || !bus.registerService(secretsName)) {
        std::fprintf(stderr, "slow service: could not take the Secret Service's name\n");
        return 3;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// An unlocked keyring that holds one password for the network.
// The daemon may still be taking its names on the bus when it returns: the item gets a few tries.
const char *const keyringScript = R"(set -e
printf %s own-login | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
for try in 1 2 3 4 5 6 7 8 9 10; do
  if printf %s "$3" | secret-tool store --label=kept server "$1" user "$2" type plaintext; then
    exit 0
  fi
  sleep 0.5
done
exit 1
)";

// The child side of the slow keychain: with the stand-in in front of the keyring, the program
// looks a kept password up, then keeps another one, while a timer ticks every 50 ms. For each
// operation it prints how long the call took to return, when its continuation ran, how many
// ticks came meanwhile, and what the keychain then held.
int runSlowProbe(const QString &account, const QString &kept, const QString &newPassword)
{
    QProcess standIn;
    standIn.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    standIn.start(QCoreApplication::applicationFilePath(), {slowServiceFlag, "1500"});
    if (!standIn.waitForReadyRead(20000) || standIn.readLine() != "ready\n") {
        std::fprintf(stderr, "probe: the stand-in did not start\n");
        return 3;
    }
    // The keyring comes second, and finds the Secret Service's name taken.
    QProcess keyring;
    keyring.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    keyring.start(QStringLiteral("sh"), {"-c", keyringScript, "sh", service, account, kept});
    if (!keyring.waitForFinished(60000) || keyring.exitCode() != 0) {
        std::fprintf(stderr, "probe: no keyring behind the stand-in\n");
        return 3;
    }
    MenuController controller;
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(50);

    const auto measure
        = [&](const char *what, const std::function<void(std::function<void()>)> &run) {
              QElapsedTimer clock;
              clock.start();
              ticks = 0;
              qint64 answeredAfter = -1;
              int ticksMeanwhile = -1;
              run([&] {
                  answeredAfter = clock.elapsed();
                  ticksMeanwhile = ticks;
              });
              const qint64 returnedAfter = clock.elapsed();
              TestSupport::waitFor([&] { return answeredAfter >= 0; }, 60000);
              std::printf("%s=returned %lld, answered %lld, ticks %d\n", what,
                          static_cast<long long>(returnedAfter),
                          static_cast<long long>(answeredAfter), ticksMeanwhile);
          };
    QString found;
    measure("lookup", [&](std::function<void()> answered) {
        controller.getPassword(account, [&found, answered](const QString &password) {
            found = password;
            answered();
        });
    });
    std::printf("found=%s\n", qPrintable(found));
    measure("save", [&](std::function<void()> answered) {
        controller.savePassword(account, newPassword, answered);
    });
    std::printf("kept=%s\n", storedSecret(account).constData());
    std::fflush(stdout);
    standIn.kill();
    standIn.waitForFinished(5000);
    return 0;
}

// Holds the Secret Service's name and never answers anything: an unlock prompt that nobody
// answers, as the program sees it.
class SilentService : public QDBusVirtualObject
{
public:
    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override
    {
        return message.type() == QDBusMessage::MethodCallMessage;
    }
};

// The child side of the keyring that never answers: the real program's start-up, ticks, a click
// and a Join with "Remember" ticked, with the keychain's limit at four seconds. Prints when each
// thing happened (ms after the start) and what the program did meanwhile.
int runSilentProbe()
{
    QDBusConnection standIn
        = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("stand-in"));
    SilentService silent;
    if (!standIn.registerVirtualObject(QStringLiteral("/"), &silent, QDBusConnection::SubPath)
        || !standIn.registerService(secretsName)) {
        std::fprintf(stderr, "probe: could not take the Secret Service's name\n");
        return 3;
    }
    KeychainService::setTimeLimit(4s);
    TestSupport::Sandbox sandbox;
    sandbox.useTool(TestSupport::scriptedTool(sandbox));
    TestSupport::setReply(sandbox, "-s", "DISASSOCIATED\n");
    TestSupport::setReply(sandbox, "-l", R"([{"SSID":"Vault","RSSI":"60","Encrypt":"WPA2"}])");
    const auto count = [&sandbox](const QStringList &command) {
        return int(sandbox.toolCommands().count(command));
    };
    QElapsedTimer clock;
    clock.start();
    MenuController *c = nullptr;
    MainInterface ui([&c] { return c = new MenuController(); });

    // The start-up looks Vault's password up; the ticks do not wait for it.
    TestSupport::waitFor([&] { return c->rows() && c->rows()->row("Vault"); }, 20000);
    std::printf("listed=%lld\n", static_cast<long long>(clock.elapsed()));
    std::printf("keychain waiting then=%d\n", KeychainService::pendingJobs());
    TestSupport::waitFor([&] { return KeychainService::pendingJobs() == 0; }, 20000);
    const int before = count({"-s"});
    QTest::qWait(4500);
    std::printf("polls in 4.5 s=%d\n", count({"-s"}) - before);

    // A click asks at once now (the keychain has not answered), and a Join with the password kept
    // sends "-c" once.
    TestSupport::settle(c, 10000);
    clock.restart();
    c->connectLiFi(c->rows()->row("Vault")->connectButton);
    TestSupport::waitFor(
        [&] {
            return c->passWordWindow->isWindowLoaded() && c->passWordWindow->window()->isVisible();
        },
        20000);
    std::printf("asked after=%lld\n", static_cast<long long>(clock.elapsed()));
    clock.restart();
    c->passWordWindow->password->setText("vault-pass-1");
    c->passWordWindow->checkSavePswd->setChecked(true);
    c->passWordWindow->joinButton->click();
    const QStringList join{"-c", "Vault", "vault-pass-1"};
    TestSupport::waitFor([&] { return count(join) > 0; }, 20000);
    std::printf("joined after=%lld\n", static_cast<long long>(clock.elapsed()));
    TestSupport::settle(c, 10000);
    QTest::qWait(2500);
    std::printf("joins=%d\n", count(join));
    std::fflush(stdout);
    return 0;
}

// A fresh session's folders, with no display: an unlock prompt must fail, not wait for someone.
QProcessEnvironment childEnvironment(const QTemporaryDir &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    for (const char *dir : {"XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
        const QString path = home.filePath(dir);
        QDir().mkdir(path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert(dir, path);
    }
    return env;
}

QMap<QString, QString> keyedLines(const QByteArray &out)
{
    QMap<QString, QString> values;
    for (const QByteArray &line : out.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            values.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    return values;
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

class TestKeychain : public QObject
{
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
        QVERIFY(TestSupport::waitFor([] { return KeychainService::pendingJobs() == 0; }));
        created.removeDuplicates();
        for (const QString &name : std::as_const(created))
            secretTool({"clear", "server", service, "user", name});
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
        save(name, password);
        const std::optional<QString> loaded = load(name);
        QCOMPARE(output.out(), QByteArray());

        QCOMPARE(itemCount(name), 1);
        // Found by the attributes other programs look for.
        QCOMPARE(secretTool({"lookup", "server", service, "user", name, "type", "plaintext"}),
                 password.toUtf8());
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
        TestSupport::keepPassword(&controller, ssid, first);
        // It looks the network up first, and finds nothing yet.
        QCOMPARE(firstSave.out(), notFoundLine(QKeychain::EntryNotFound).toUtf8());
        QCOMPARE(storedSecret(ssid), first.toUtf8());

        Capture secondSave;
        TestSupport::keepPassword(&controller, ssid, second);
        QCOMPARE(secondSave.out(), QByteArray());

        QCOMPARE(itemCount(ssid), 1);
        QCOMPARE(storedSecret(ssid), second.toUtf8());
        QCOMPARE(TestSupport::keptPassword(&controller, ssid), second);
    }

    void missingItemIsNotFound()
    {
        MenuController controller;
        const QString ssid = account("missing");

        Capture store;
        const std::optional<QString> loaded = load(ssid);
        QCOMPARE(store.out(), notFoundLine(QKeychain::EntryNotFound).toUtf8());
        QVERIFY(!loaded.has_value());

        Capture helper;
        const QString password = TestSupport::keptPassword(&controller, ssid);
        QCOMPARE(helper.out(), notFoundLine(QKeychain::EntryNotFound).toUtf8());
        QVERIFY(!password.isNull());
        QCOMPARE(password, QString(""));
        QCOMPARE(itemCount(ssid), 0);
    }

    // Bytes another program stored under the program's attributes: what the store loads, and what
    // the controller gives for joining.
    void storedBytesAsLoaded_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<std::optional<QString>>("loaded");
        QTest::addColumn<QByteArray>("err"); // standard error meanwhile
        QTest::newRow("not UTF-8: none")
            << QByteArray("\xff\xfe raw") << std::optional<QString>() << QByteArray();
        // Whole, though the Secret Service's password interface ends it at the zero byte; the
        // tool could not take it, so it is not given for joining.
        QTest::newRow("a zero byte: whole, refused for joining")
            << QByteArray("nul\0after1", 10)
            << std::optional<QString>(QStringLiteral("nul") + QChar(0) + QStringLiteral("after1"))
            << QByteArray("lifi-menu: not joining: the password holds a NUL character, which "
                          "cannot be passed to the tool.\n");
    }
    void storedBytesAsLoaded()
    {
        QFETCH(QByteArray, stored);
        QFETCH(std::optional<QString>, loaded);
        QFETCH(QByteArray, err);
        MenuController controller;
        const QString ssid = account(QTest::currentDataTag());
        secretTool({"store", "--label=raw", "server", service, "user", ssid, "type", "plaintext"},
                   stored);
        QCOMPARE(itemCount(ssid), 1);

        Capture output;
        const std::optional<QString> found = load(ssid);
        const QString password = TestSupport::keptPassword(&controller, ssid);
        QCOMPARE(output.out(), QByteArray()); // the lookup itself succeeded
        QCOMPARE(output.err(), err);
        QCOMPARE(found, loaded);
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
        save(name, password);
        update(name, password);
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
        save(removed, "to be removed");
        save(kept, "to be kept");
        QCOMPARE(itemCount(removed), 1);

        MenuController controller;
        controller.session()->resumeAttempt(TestSupport::attemptUnderWay(joining, true, false));
        Capture output;
        TestSupport::forgetPassword(&controller, argument);
        QCOMPARE(output.out(), QByteArray());
        QCOMPARE(itemCount(removed), 0);
        QCOMPARE(itemCount(kept), 1);
    }

    // An operation goes on from the event loop, never from inside the call that starts it, and
    // only while the object that asked is still there.
    void continuationsComeLaterAndOnlyToTheirContext()
    {
        const QString name = account("context");
        save(name, QStringLiteral("held"));
        auto *asker = new QObject;
        bool reachedGoneAsker = false;
        std::optional<QString> loaded;
        KeychainService::loadPassword(service, name, asker,
                                      [&](std::optional<QString>) { reachedGoneAsker = true; });
        KeychainService::loadPassword(service, name, this,
                                      [&](std::optional<QString> password) { loaded = password; });
        QCOMPARE(KeychainService::pendingJobs(), 2);
        QVERIFY(!loaded.has_value());
        delete asker;
        QVERIFY(TestSupport::waitFor([] { return KeychainService::pendingJobs() == 0; }));
        QCOMPARE(loaded, std::optional<QString>(QStringLiteral("held")));
        QVERIFY(!reachedGoneAsker);
    }

    void passwordNeverLeavesTheStore()
    {
        const QString password = QStringLiteral("Noctilumen \"été\" 42");
        MenuController controller;
        const QString ssid = account("secret");
        Preferences::setSelectedLiFi(ssid); // so the preference file exists

        Capture output;
        TestSupport::keepPassword(&controller, ssid, password);
        TestSupport::keepPassword(&controller, ssid, password + "!");
        const QString loaded = TestSupport::keptPassword(&controller, ssid);
        save(ssid, password);
        TestSupport::forgetPassword(&controller, ssid);
        TestSupport::keptPassword(&controller, ssid);
        const QByteArray out = output.out();
        const QByteArray err = output.err();
        QCOMPARE(loaded, password + "!");
        QVERIFY(out.contains("Nothing was retrieved")); // the output was caught

        for (const QByteArray &text : {out, err}) {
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

    void withoutServiceEveryOperationFailsAndGoesOn_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QStringList>("lines"); // patterns for the child's standard output
        QTest::addColumn<bool>("givesUp"); // the first operation waits for the time limit
        const QString timedOut = QStringLiteral("The keychain did not answer within 1 s");
        const QString alive = QStringLiteral("probe: went on after (\\d+) ms, load gave none");
        const QString ended = QStringLiteral("probe: 4 answers, 0 jobs pending");
        const auto notFound = [](int status) {
            return QRegularExpression::escape(notFoundLine(status).chopped(1));
        };
        QTest::newRow("no D-Bus session")
            << "no-bus"
            << QStringList{"Write failed: .+",
                           "Read failed: .+",
                           "Remove failed: .+",
                           notFound(QKeychain::OtherError) + " \\(.+\\)",
                           alive,
                           ended}
            << false;
        // A locked item is not visible, and deleting what cannot be seen is no error here.
        QTest::newRow("locked keyring")
            << "locked"
            << QStringList{"Write failed: .+", "Read failed: .+",
                           notFound(QKeychain::EntryNotFound), alive, ended}
            << false;
        // Its answers come after the limit, and are dropped: not one line more.
        // The first operation waits for the limit; the next ones, started before the late answer
        // comes, fail at once instead of queueing behind it.
        const QString earlier
            = QStringLiteral("The keychain has not answered an earlier request yet");
        QTest::newRow("a service that answers too late")
            << "late"
            << QStringList{QRegularExpression::escape("Write failed: " + timedOut),
                           QRegularExpression::escape("Read failed: " + earlier),
                           QRegularExpression::escape("Remove failed: " + earlier),
                           notFound(KeychainService::k_statusTimedOut) + " "
                               + QRegularExpression::escape("(" + earlier + ")"),
                           alive,
                           ended,
                           "probe: [1-9]\\d* calls answered late"}
            << true;
    }
    void withoutServiceEveryOperationFailsAndGoesOn()
    {
        QFETCH(QString, situation);
        QFETCH(QStringList, lines);
        QFETCH(bool, givesUp);
        const QString password = QStringLiteral("Noctilumen \"probe\" 7");
        const QString name = QStringLiteral("probe-account");

        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment env = childEnvironment(home);
        const QStringList probe{QCoreApplication::applicationFilePath(), probeFlag, name, password};

        QProcess child;
        if (situation == "no-bus") {
            env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.filePath("no-bus"));
            child.setProgram(probe.first());
            child.setArguments(probe.mid(1));
        } else if (situation == "locked") {
            child.setProgram("sh");
            child.setArguments(QStringList{"-c", lockedKeyringScript, "sh", service, name} + probe);
        } else {
            child.setProgram("dbus-run-session");
            child.setArguments(QStringList{"--"} + probe + QStringList{"--late-service"});
        }
        child.setProcessEnvironment(env);
        child.start();
        QVERIFY(child.waitForFinished(120000));
        const QByteArray out = child.readAllStandardOutput();
        const QByteArray err = child.readAllStandardError();

        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2(child.exitCode() == 0, err.constData());
        QStringList written = QString::fromUtf8(out).split('\n');
        QCOMPARE(written.takeLast(), QString());
        QVERIFY2(written.size() == lines.size(), out.constData());
        qint64 wentOnAfter = -1;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QRegularExpression pattern(QRegularExpression::anchoredPattern(lines.at(i)));
            const QRegularExpressionMatch match = pattern.match(written.at(i));
            QVERIFY2(match.hasMatch(), qPrintable(written.at(i)));
            if (match.lastCapturedIndex() == 1)
                wentOnAfter = match.captured(1).toLongLong();
        }
        QVERIFY(!out.contains("Noctilumen"));
        QVERIFY(!err.contains("Noctilumen"));
        // A store that answers late holds the first operation up to the limit, and not longer,
        // and the others not at all; one that fails fails at once.
        QVERIFY(wentOnAfter >= 0);
        if (givesUp)
            QVERIFY2(wentOnAfter >= 950 && wentOnAfter < 1900,
                     qPrintable(QString::number(wentOnAfter)));
        else
            QVERIFY2(wentOnAfter < 3000, qPrintable(QString::number(wentOnAfter)));
    }

    // A keyring whose unlock prompt nobody answers: the ticks come from the start on, the list
    // shows, the first look-up is given up at the limit and the later ones at once, and a Join
    // with the password to be kept sends its "-c" once, without waiting for the limit.
    void aKeyringThatNeverAnswersStopsNothing()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcess child;
        QProcessEnvironment env = childEnvironment(home);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        child.setProcessEnvironment(env);
        child.setProgram("dbus-run-session");
        child.setArguments({"--", QCoreApplication::applicationFilePath(), silentProbeFlag});
        child.start();
        QVERIFY(child.waitForFinished(120000));
        const QByteArray out = child.readAllStandardOutput();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 (out + child.readAllStandardError()).constData());
        const QMap<QString, QString> seen = keyedLines(out);
        const auto ms = [&seen](const char *key) { return seen.value(key, "-1").toLongLong(); };
        QVERIFY2(ms("listed") >= 1500 && ms("listed") < 3800, out.constData());
        QCOMPARE(seen.value("keychain waiting then"), QStringLiteral("1"));
        QVERIFY2(ms("polls in 4.5 s") >= 2, out.constData());
        QVERIFY2(ms("asked after") >= 0 && ms("asked after") < 1000, out.constData());
        QVERIFY2(ms("joined after") >= 0 && ms("joined after") < 1000, out.constData());
        QCOMPARE(seen.value("joins"), QStringLiteral("1"));
    }

    // The keychain takes a second and a half for each look-up and each write: the program runs on
    // meanwhile, and uses the answer once it comes.
    void aSlowKeychainDoesNotHoldTheProgramUp()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString name = QStringLiteral("Slow-Network");
        const QString kept = QStringLiteral("kept \"earlier\" 1");
        const QString typed = QStringLiteral("typed \"now\" 2");
        QProcess child;
        child.setProcessEnvironment(childEnvironment(home));
        child.setProgram("dbus-run-session");
        child.setArguments(
            {"--", QCoreApplication::applicationFilePath(), slowProbeFlag, name, kept, typed});
        child.start();
        QVERIFY(child.waitForFinished(120000));
        const QByteArray out = child.readAllStandardOutput();
        const QByteArray err = child.readAllStandardError();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 (out + err).constData());
        const QMap<QString, QString> seen = keyedLines(out);

        const QRegularExpression timing(
            QStringLiteral("^returned (\\d+), answered (\\d+), ticks (\\d+)$"));
        for (const char *operation : {"lookup", "save"}) {
            const QRegularExpressionMatch match = timing.match(seen.value(operation));
            QVERIFY2(match.hasMatch(), qPrintable(operation + QStringLiteral(": ") + out));
            const qint64 returned = match.captured(1).toLongLong();
            const qint64 answered = match.captured(2).toLongLong();
            const qint64 ticks = match.captured(3).toLongLong();
            // The call only starts the work; the answer really was slow to come (the save looks
            // the network up before it writes); the 50 ms timer kept ticking all along.
            QVERIFY2(returned < 200, qPrintable(seen.value(operation)));
            QVERIFY2(answered >= (qstrcmp(operation, "save") == 0 ? 2900 : 1400),
                     qPrintable(seen.value(operation)));
            QVERIFY2(ticks >= answered / 50 / 2, qPrintable(seen.value(operation)));
        }
        // What the slow look-up found, and what the slow save left in the keyring.
        QCOMPARE(seen.value("found"), kept);
        QCOMPARE(seen.value("kept"), typed);
    }
};

int main(int argc, char **argv)
{
    if (argc >= 4 && qstrcmp(argv[1], probeFlag) == 0) {
        QCoreApplication app(argc, argv);
        return runProbe(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                        argc >= 5 && qstrcmp(argv[4], "--late-service") == 0);
    }
    if (argc >= 3 && qstrcmp(argv[1], slowServiceFlag) == 0) {
        QCoreApplication app(argc, argv);
        return runSlowService(std::chrono::milliseconds(QByteArray(argv[2]).toInt()));
    }
    if (argc >= 2 && qstrcmp(argv[1], silentProbeFlag) == 0) {
        QApplication app(argc, argv);
        return runSilentProbe();
    }
    if (argc >= 5 && qstrcmp(argv[1], slowProbeFlag) == 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        return runSlowProbe(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                            QString::fromLocal8Bit(argv[4]));
    }
    QApplication app(argc, argv);
    TestKeychain suite;
    return QTest::qExec(&suite, argc, argv);
}

#include "test_keychain.moc"
