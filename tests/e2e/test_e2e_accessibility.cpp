// What a screen reader hears, read the way one reads it: through AT-SPI (the accessibility bus
// that at-spi2-core starts on demand), on a private X display with an XEmbed tray and a session
// bus of its own. Two clients listen: small pyatspi ones (one for focus changes as screen readers
// follow them, one that hears every event and reads every text it can), and Orca itself, which
// writes what it would say into its debug file (speech-dispatcher with espeak-ng to ALSA's null
// device: there is no sound card). The bus says no screen reader is on when the program starts:
// everything here is heard by assistive technology that came later.
#include "e2e/AppRun.h"
#include "e2e/ScreenReader.h"
#include "e2e/XSession.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

#include <optional>

namespace {
constexpr int kWaitMs = 30000;
// Orca on a busy machine answers each event in turn, seconds behind.
constexpr int kOrcaWaitMs = 60000;
const QString kPython = QStringLiteral("/usr/bin/python3");
const QString kFocusClient = QStringLiteral(LIFI_SOURCE_DIR "/tests/e2e/atspi_focused.py");
const QString kEverythingClient = QStringLiteral(LIFI_SOURCE_DIR "/tests/e2e/atspi_everything.py");
const QString kClientSeconds = QStringLiteral("600");
// Hall, open, is joined at start-up.
const QByteArray kScenario = R"([
  {"SSID": "Hall", "RSSI": "80", "Encrypt": "NONE"},
  {"SSID": "Vault", "RSSI": "50", "Encrypt": "WPA2", "password": "vault-password"}
])";
// Typed into the password field. None of these characters is in any text the program shows
// (its words are in lower case, or capitals that these are not), so any one of them found on
// the bus came from the keyboard.
const QString kFirstHalf = QStringLiteral("QXZK");
const QString kSecondHalf = QStringLiteral("7359");

const QString kA11yService = QStringLiteral("org.a11y.Bus");
const QString kA11yPath = QStringLiteral("/org/a11y/bus");
const QString kStatus = QStringLiteral("org.a11y.Status");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// One of the typed characters in a text, or a null character.
QChar typedIn(const QString &text, const QString &typed)
{
    for (const QChar c : typed) {
        if (text.contains(c))
            return c;
    }
    return QChar();
}

// Reads a child's standard output line by line.
class Lines
{
public:
    explicit Lines(QProcess &process)
        : m_process(process)
    { }
    // The next line, or a null text when none came in time.
    QString next(int ms = kWaitMs)
    {
        QDeadlineTimer deadline(ms);
        while (!m_process.canReadLine() && !deadline.hasExpired()
               && m_process.state() == QProcess::Running)
            QTest::qWait(20);
        if (!m_process.canReadLine())
            return QString();
        return QString::fromUtf8(m_process.readLine()).chopped(1);
    }

private:
    QProcess &m_process;
};

// What the everything client heard: one object per line.
struct Heard
{
    QList<QJsonObject> records;
    // A record that holds one of the typed characters in any of its texts, as "field: text".
    QString leak(const QString &typed, qsizetype from = 0, qsizetype to = -1) const
    {
        if (to < 0 || to > records.size())
            to = records.size();
        for (qsizetype i = from; i < to; ++i) {
            const QJsonObject &record = records.at(i);
            for (auto it = record.begin(); it != record.end(); ++it) {
                const QString text = it.value().toString();
                if (!typedIn(text, typed).isNull())
                    return record.value("event").toString() + QLatin1Char(' ')
                        + record.value("role").toString() + QLatin1String(" \"")
                        + record.value("name").toString() + QLatin1String("\" ") + it.key()
                        + QLatin1String(": ") + text;
            }
        }
        return QString();
    }
    // The texts inserted into the password field, in order.
    QStringList insertedInPasswordField(qsizetype from = 0) const
    {
        QStringList inserted;
        for (qsizetype i = from; i < records.size(); ++i) {
            const QJsonObject &record = records.at(i);
            if (record.value("event").toString() == QLatin1String("object:text-changed:insert")
                && record.value("role").toString() == QLatin1String("password text"))
                inserted << record.value("any_data").toString();
        }
        return inserted;
    }
};
} // namespace

class TestE2eAccessibility : public QObject
{
    Q_OBJECT
    TestSupport::Sandbox sandbox;
    XSession x;
    std::unique_ptr<AppRun> app;
    QProcess focusClient;
    QProcess everythingClient;
    Heard heard;
    QProcess keyring;
    ScreenReader reader{sandbox.path(), [this] { nudgeOrca(); }, kOrcaWaitMs};

    // Everything the everything client printed so far is added to `heard`.
    void collect(int quietMs = 300)
    {
        // Events come a little after what caused them: wait until the client has been quiet.
        QDeadlineTimer quiet(quietMs);
        while (!quiet.hasExpired()) {
            QTest::qWait(50);
            if (everythingClient.canReadLine()) {
                while (everythingClient.canReadLine()) {
                    const QByteArray line = everythingClient.readLine();
                    const QJsonDocument json = QJsonDocument::fromJson(line);
                    if (json.isObject())
                        heard.records << json.object();
                }
                quiet.setRemainingTime(quietMs);
            }
        }
    }
    // Waits until the password field has had `count` insertions since record `from`.
    bool waitForInsertions(qsizetype from, int count)
    {
        QDeadlineTimer deadline(kWaitMs);
        while (heard.insertedInPasswordField(from).size() < count && !deadline.hasExpired())
            collect(100);
        return heard.insertedInPasswordField(from).size() >= count;
    }

    QVariant status(const QString &property) const
    {
        const QDBusMessage reply = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(kA11yService, kA11yPath, kProperties,
                                           QStringLiteral("Get"))
                << kStatus << property,
            QDBus::Block, kWaitMs);
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }
    void setStatus(const QString &property, bool on) const
    {
        QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(kA11yService, kA11yPath, kProperties,
                                           QStringLiteral("Set"))
                << kStatus << property << QVariant::fromValue(QDBusVariant(on)),
            QDBus::Block, kWaitMs);
    }

    std::optional<XSession::Window> passwordDialog() const
    {
        for (const XSession::Window &w : x.windows(QStringLiteral("lifi-menu"))) {
            if (w.topLevel && w.name.startsWith(QLatin1String("Join LiFi network")))
                return w;
        }
        return std::nullopt;
    }
    // Opens the menu from the tray icon and asks to join Vault with the keyboard, as a screen
    // reader's user does.
    bool openPasswordDialog()
    {
        QList<XSession::Window> icons;
        QDeadlineTimer deadline(2 * kWaitMs);
        while ((icons = x.windows(QStringLiteral("lifi-menu"))).isEmpty() && !deadline.hasExpired())
            QTest::qWait(100);
        if (icons.isEmpty() || !x.click(icons.first().geometry.center()))
            return false;
        while (x.windows(QStringLiteral("lifi-menu")).size() < 2 && !deadline.hasExpired())
            QTest::qWait(100);
        // A key a second, as a person reading along presses them: a screen reader answers for
        // each key before the program takes it.
        for (const char *key : {"Down", "Down", "Down", "Return"}) {
            QTest::qWait(600);
            if (!x.key(QLatin1String(key)))
                return false;
        }
        while (!passwordDialog() && !deadline.hasExpired())
            QTest::qWait(100);
        QTest::qWait(500);
        return passwordDialog().has_value();
    }
    bool closePasswordDialog()
    {
        if (!x.key(QStringLiteral("Escape")))
            return false;
        QDeadlineTimer deadline(2 * kWaitMs);
        while (passwordDialog() && !deadline.hasExpired())
            QTest::qWait(100);
        return !passwordDialog();
    }

    QStringList spoken(qint64 from = 0) const { return reader.spoken(from); }
    qint64 orcaLogSize() const { return reader.logSize(); }
    // Orca writes its debug file through a buffer: a key it has nothing to say about (Shift)
    // makes it write enough for what it said before to reach the file.
    void nudgeOrca() const { x.key(QStringLiteral("shift")); }
    // Whether Orca said `words` from byte `from` on, at most `most` times. (Orca may say one
    // bullet for two characters that reach it together.)
    bool waitForSaying(const QString &words, qsizetype most, qint64 from) const
    {
        const qsizetype said = reader.countSaying(words, from);
        return said > 0 && said <= most;
    }
    bool waitForSpeech(const QString &words, qint64 from = 0, int ms = kOrcaWaitMs) const
    {
        return reader.waitForSpeech(words, from, ms);
    }
    static QString spokenSecret(const QStringList &said, const QString &typed)
    {
        return ScreenReader::spokenSecret(said, typed);
    }

    // Types the way a person does, a key at a time: a screen reader hears each key before the
    // program gets it.
    bool typeSlowly(const QString &text) const
    {
        return x.runTool(
            QStringLiteral("xdotool"),
            {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("400"), text});
    }

    static void stop(QProcess &process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

private slots:
    void initTestCase()
    {
        QProcess probe;
        probe.start(kPython, {QStringLiteral("-c"), QStringLiteral("import pyatspi")});
        QVERIFY2(probe.waitForFinished(kWaitMs) && probe.exitCode() == 0,
                 "pyatspi is not installed (./dev test installs python3-pyatspi)");
        // A keyring of its own, unlocked, on this suite's own session bus: the prompt looks for a
        // kept password before it shows.
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        QVERIFY2(bus && !bus->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")),
                 "run the suite on a session bus of its own (dbus-run-session), as ctest does");
        QDir dir(sandbox.path());
        for (const char *folder : {"keyring-run", "keyring-data"}) {
            QVERIFY(dir.mkpath(QLatin1String(folder)));
            QFile::setPermissions(dir.filePath(QLatin1String(folder)),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        QProcessEnvironment keyringEnv = QProcessEnvironment::systemEnvironment();
        keyringEnv.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath("keyring-run"));
        keyringEnv.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath("keyring-data"));
        keyring.setProcessEnvironment(keyringEnv);
        keyring.setStandardOutputFile(QProcess::nullDevice());
        keyring.start(QStringLiteral("gnome-keyring-daemon"),
                      {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                       QStringLiteral("--components=secrets")});
        QVERIFY2(keyring.waitForStarted(kWaitMs), qPrintable(keyring.errorString()));
        keyring.write("lifi-e2e");
        keyring.closeWriteChannel();
        QTRY_VERIFY_WITH_TIMEOUT(
            bus->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")), kWaitMs);

        QString error = x.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        error = x.startTray();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The accessibility bus, as a desktop has it running, with no screen reader on yet.
        const QDBusMessage address = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(kA11yService, kA11yPath, kA11yService,
                                           QStringLiteral("GetAddress")),
            QDBus::Block, kWaitMs);
        QVERIFY2(address.type() == QDBusMessage::ReplyMessage, qPrintable(address.errorMessage()));
        setStatus(QStringLiteral("IsEnabled"), false);
        setStatus(QStringLiteral("ScreenReaderEnabled"), false);
        QCOMPARE(status(QStringLiteral("IsEnabled")), QVariant(false));
        QCOMPARE(status(QStringLiteral("ScreenReaderEnabled")), QVariant(false));

        sandbox.useScenario(kScenario);
        QProcessEnvironment env = x.environment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), sandbox.path());
        env.remove(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"));
        app = std::make_unique<AppRun>(env);
        QVERIFY(app->start());
        QTRY_VERIFY_WITH_TIMEOUT(app->output().contains("ASSOCIATED"), kWaitMs);

        for (QProcess *client : {&focusClient, &everythingClient}) {
            client->setProcessEnvironment(x.environment());
            client->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        }
        focusClient.start(kPython, {kFocusClient, kClientSeconds});
        everythingClient.start(kPython,
                               {kEverythingClient, QStringLiteral("lifi-menu"), kClientSeconds});
        QVERIFY(focusClient.waitForStarted(kWaitMs) && everythingClient.waitForStarted(kWaitMs));
        QCOMPARE(Lines(focusClient).next(), QStringLiteral("ready"));
        QCOMPARE(Lines(everythingClient).next(), QStringLiteral("\"ready\""));
    }

    // A test that failed half-way leaves no dialog to the next.
    void cleanup()
    {
        if (passwordDialog())
            closePasswordDialog();
    }

    void cleanupTestCase()
    {
        reader.stop();
        for (QProcess *client : {&focusClient, &everythingClient})
            stop(*client);
        app.reset();
        stop(keyring);
    }

    // The menu opens with its header read; down from the top: Disconnect (the link is up), then
    // the rows, each with its network and what the row shows.
    void theHeaderThenTheFocusedRowsAreRead()
    {
        Lines lines(focusClient);
        QList<XSession::Window> icons;
        QTRY_VERIFY_WITH_TIMEOUT(!(icons = x.windows(QStringLiteral("lifi-menu"))).isEmpty()
                                     && !icons.first().topLevel,
                                 kWaitMs);
        QVERIFY(x.click(icons.first().geometry.center()));
        QTRY_VERIFY_WITH_TIMEOUT(x.windows(QStringLiteral("lifi-menu")).size() > 1, kWaitMs);
        QCOMPARE(lines.next(), QStringLiteral("LiFi : On\t"));

        const QStringList expected{QStringLiteral("Disconnect\t"),
                                   QStringLiteral("Hall\tOpen network, signal good, connected"),
                                   QStringLiteral("Vault\tProtected network, signal fair")};
        for (const QString &line : expected) {
            QVERIFY(x.key(QStringLiteral("Down")));
            QCOMPARE(lines.next(), line);
        }
        QVERIFY(x.key(QStringLiteral("Escape")));
        QTest::qWait(500);
    }

    // Typed into the password field while it shows bullets: no character of it is on the bus,
    // neither in the events (text changes, caret, selection, names) nor in any text the
    // program's objects give when asked, before or after the password was shown in clear.
    void noTypedCharacterReachesTheBus_data()
    {
        QTest::addColumn<bool>("shownBetween");
        QTest::newRow("hidden all along") << false;
        QTest::newRow("shown, then hidden again") << true;
    }
    void noTypedCharacterReachesTheBus()
    {
        QFETCH(bool, shownBetween);
        collect();
        const qsizetype start = heard.records.size();
        QVERIFY2(openPasswordDialog(), "no password dialog");

        QVERIFY(x.type(kFirstHalf));
        QVERIFY2(waitForInsertions(start, int(kFirstHalf.size())),
                 "the client heard no typing in the password field");
        collect();
        const qsizetype shownAt = heard.records.size();
        qsizetype hiddenAgain = start;
        if (shownBetween) {
            // Shown in clear, it may be read; once hidden again, neither half may.
            QVERIFY(x.key(QStringLiteral("alt+s")));
            QDeadlineTimer deadline(kWaitMs);
            while (heard.leak(kFirstHalf, shownAt).isEmpty() && !deadline.hasExpired())
                collect(100);
            QVERIFY2(!heard.leak(kFirstHalf, shownAt).isEmpty(),
                     "the password shown in clear was never read: the client hears nothing");
            collect(1000);
            const qsizetype hiding = heard.records.size();
            QVERIFY(x.key(QStringLiteral("alt+s")));
            collect(1000);
            // Hidden from the moment the box is unchecked (the key moves the focus to the box
            // first, while the text still shows).
            for (hiddenAgain = hiding; hiddenAgain < heard.records.size(); ++hiddenAgain) {
                const QJsonObject &record = heard.records.at(hiddenAgain);
                if (record.value("event").toString()
                        == QLatin1String("object:state-changed:checked")
                    && record.value("name").toString() == QLatin1String("Show the password"))
                    break;
            }
            QVERIFY2(hiddenAgain < heard.records.size(), "the box was not unchecked");
        }
        const qsizetype secondHalfFrom = heard.records.size();
        QVERIFY(x.type(kSecondHalf));
        QVERIFY(waitForInsertions(secondHalfFrom, int(kSecondHalf.size())));
        collect(1000);

        QString leak = heard.leak(kFirstHalf + kSecondHalf, start, shownAt);
        QVERIFY2(leak.isEmpty(), qPrintable(leak));
        leak = heard.leak(kFirstHalf + kSecondHalf, hiddenAgain);
        QVERIFY2(leak.isEmpty(), qPrintable(leak));
        // Each typed character was told, as a bullet.
        const QStringList inserted = heard.insertedInPasswordField(secondHalfFrom);
        QCOMPARE(inserted.size(), kSecondHalf.size());
        for (const QString &text : inserted)
            QVERIFY2(text.size() == 1 && !text.at(0).isLetterOrNumber(), qPrintable(text));

        // Everything a screen reader can read from the program now.
        const qsizetype treeFrom = heard.records.size();
        everythingClient.write("tree\n");
        QDeadlineTimer deadline(kWaitMs);
        bool done = false;
        while (!done && !deadline.hasExpired()) {
            QTest::qWait(50);
            while (everythingClient.canReadLine()) {
                const QByteArray line = everythingClient.readLine().trimmed();
                if (line == "\"done\"")
                    done = true;
                else if (const QJsonDocument json = QJsonDocument::fromJson(line); json.isObject())
                    heard.records << json.object();
            }
        }
        QVERIFY2(done, "the client did not finish reading the program's objects");
        leak = heard.leak(kFirstHalf + kSecondHalf, treeFrom);
        QVERIFY2(leak.isEmpty(), qPrintable(leak));
        bool fieldFound = false;
        for (qsizetype i = treeFrom; i < heard.records.size(); ++i) {
            const QJsonObject &record = heard.records.at(i);
            if (record.value("role").toString() != QLatin1String("password text"))
                continue;
            fieldFound = true;
            // Qt gives no text at all for it; bullets would do too.
            for (const char *field : {"text", "characters", "line"}) {
                const QString text = record.value(QLatin1String(field)).toString();
                QVERIFY2(text.isEmpty() || text == QString(text.size(), text.at(0)),
                         qPrintable(text));
            }
        }
        QVERIFY2(fieldFound, "the password field is not in the program's objects");

        QVERIFY2(closePasswordDialog(), "the password dialog did not close");
    }

    // Orca, started while the program runs, hears its menu (the header first) and its dialog.
    void orcaStartedAfterTheProgramHearsIt()
    {
        // The clients have heard what they came for.
        for (QProcess *client : {&focusClient, &everythingClient})
            stop(*client);
        const QString error = reader.start(x.environment());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Orca said a screen reader is on, after the program had started.
        QCOMPARE(status(QStringLiteral("IsEnabled")), QVariant(true));

        const qint64 from = orcaLogSize();
        QVERIFY2(openPasswordDialog(), "no password dialog");
        // The header as the menu opens, then the first item the keyboard reaches.
        const QStringList said = spoken(from);
        QVERIFY2(said.contains(QLatin1String("LiFi : On.")), qPrintable(said.join('|')));
        QVERIFY2(said.indexOf(QLatin1String("LiFi : On."))
                     < said.indexOf(QLatin1String("Disconnect.")),
                 qPrintable(said.join('|')));
        QVERIFY2(waitForSpeech(QStringLiteral("Join LiFi network dialog"), from),
                 qPrintable(spoken(from).join('|')));
        QVERIFY2(waitForSpeech(QStringLiteral("Password password text"), from),
                 qPrintable(spoken(from).join('|')));
    }

    // With Orca on, typing into the password field says bullets, never a character, also after
    // the password was shown and hidden again.
    void orcaSpeaksNoTypedCharacter()
    {
        QVERIFY2(reader.isRunning(), "Orca is not running");
        const qint64 opening = orcaLogSize();
        QVERIFY2(openPasswordDialog(), "no password dialog");
        QVERIFY2(waitForSpeech(QStringLiteral("Password password text"), opening),
                 "Orca did not reach the password field");
        const qint64 typing = orcaLogSize();
        QVERIFY(typeSlowly(kFirstHalf));
        QVERIFY2(waitForSaying(QStringLiteral("●"), kFirstHalf.size(), typing),
                 qPrintable(spoken(typing).join('|')));
        QString said = spokenSecret(spoken(typing), kFirstHalf);
        QVERIFY2(said.isEmpty(), qPrintable(said));

        // Shown: a character typed is said, which proves that a leaked one would be heard.
        QVERIFY(x.key(QStringLiteral("alt+s")));
        QTest::qWait(1500);
        const qint64 shown = orcaLogSize();
        const QString inClear = QStringLiteral("8");
        QVERIFY(typeSlowly(inClear));
        QDeadlineTimer deadline(kOrcaWaitMs);
        while (spokenSecret(spoken(shown), inClear).isEmpty() && !deadline.hasExpired()) {
            QTest::qWait(500);
            nudgeOrca();
        }
        QVERIFY2(!spokenSecret(spoken(shown), inClear).isEmpty(),
                 qPrintable(spoken(shown).join('|')));
        QVERIFY(x.key(QStringLiteral("alt+s")));
        QTest::qWait(1500);
        const qint64 hidden = orcaLogSize();
        QVERIFY(typeSlowly(kSecondHalf));
        QVERIFY2(waitForSaying(QStringLiteral("●"), kSecondHalf.size(), hidden),
                 qPrintable(spoken(hidden).join('|')));
        said = spokenSecret(spoken(hidden), kSecondHalf);
        QVERIFY2(said.isEmpty(), qPrintable(said));
        said = spokenSecret(spoken(hidden), kFirstHalf);
        QVERIFY2(said.isEmpty(), qPrintable(said));
        QVERIFY2(closePasswordDialog(), "the password dialog did not close");
    }
};

QTEST_GUILESS_MAIN(TestE2eAccessibility)
#include "test_e2e_accessibility.moc"
