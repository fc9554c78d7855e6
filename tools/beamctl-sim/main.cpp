// beamctl-sim: a stand-in for the adapter's command-line tool, so the menu can be
// developed and tested without hardware. Each command is its own process, as with the
// real tool, so everything that must outlive a run lives in a small JSON state file.

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSaveFile>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Printed on stdout, with exit status 0, by every command while no-adapter mode is in effect, so a
// caller can only tell this case apart by the text.
constexpr QByteArrayView kNotFound = "LiFi interface not found\n";
// Used by connectMs whenever BEAMCTL_SIM_CONNECT_MS is unset, not a number or negative.
constexpr qint64 kDefaultConnectMs = 1500;

const char kUsage[]
    = "usage: beamctl-sim [--scenario FILE] [--log FILE] [--load-scenario FILE|default]"
      " [--no-adapter on|off] [-l | -s | -c NAME [PASSWORD] | -d]\n";

const char kHelp[]
    = "Simulated LiFi adapter tool. One command per run; state is kept between runs.\n"
      "\n"
      "Commands:\n"
      "  -l                     list networks in range (JSON array)\n"
      "  -s                     print the link state\n"
      "  -c NAME [PASSWORD]     connect (PASSWORD has each \" escaped as \\\")\n"
      "  -d                     disconnect\n"
      "\n"
      "Options (before the command):\n"
      "  --scenario FILE        use the networks in FILE for this run\n"
      "  --load-scenario FILE   store FILE's networks in the state file ('default' = built-in)\n"
      "  --no-adapter on|off    store whether the adapter is missing\n"
      "  --log FILE             append each command, as a JSON array, to FILE\n"
      "  --help                 show this text\n"
      "\n"
      "Environment:\n"
      "  BEAMCTL_SIM_STATE       state file (default $XDG_RUNTIME_DIR/beamctl-sim.state,\n"
      "                          else /tmp/beamctl-sim-UID.state)\n"
      "  BEAMCTL_SIM_SCENARIO    like --scenario\n"
      "  BEAMCTL_SIM_LOG         like --log\n"
      "  BEAMCTL_SIM_NO_ADAPTER  1 forces no-adapter mode for the run, 0 forces it off\n"
      "  BEAMCTL_SIM_CONNECT_MS  time a connect takes to settle (default 1500, 0 = at once)\n"
      "\n"
      "A scenario file is a JSON array of {\"SSID\", \"RSSI\", \"Encrypt\", \"password\"}\n"
      "objects, the same wrapped as {\"networks\": [...]}, or {\"raw\": \"text\"} to make -l\n"
      "print exactly that text.\n";

// Writes the bytes as given, with no newline added, so each caller supplies its own line ending.
void put(FILE *stream, QByteArrayView bytes)
{
    std::fwrite(bytes.data(), 1, size_t(bytes.size()), stream);
}

void warn(const QString &message)
{
    put(stderr, QByteArray("beamctl-sim: " + message.toUtf8() + '\n'));
}

// Status 2 marks a malformed command line; failures reading or writing files return 1 instead.
int usageError()
{
    put(stderr, kUsage);
    return 2;
}

// RSSI and Encrypt are stored as JSON strings, not numbers, and an empty password leaves the
// member out, so open networks carry no password key.
QJsonObject network(const QString &ssid, const char *rssi, const char *encrypt,
                    const QString &password = {})
{
    QJsonObject net{{"SSID", ssid}, {"RSSI", rssi}, {"Encrypt", encrypt}};
    if (!password.isEmpty())
        net.insert("password", password);
    return net;
}

// The default scenario is documented in the README and relied on by end-to-end tests.
QJsonArray builtinNetworks()
{
    // LiFi-Office appears twice at different strengths with the same password, and the Labo-Photon
    // password contains double quotes to exercise the unescaping in accepts.
    return {
        network(QStringLiteral("LiFi-Office"), "92", "WPA2", QStringLiteral("office-light-42")),
        network(QStringLiteral("LiFi Guest"), "70", "NONE"),
        network(QStringLiteral("Labo-Photon"), "50", "WPA2", QStringLiteral(R"(photon"beam"1)")),
        network(QStringLiteral("LiFi-Office"), "30", "WPA2", QStringLiteral("office-light-42")),
        network(QStringLiteral("Café Lumière"), "60", "WPA2",
                QStringLiteral("croissant-au-beurre")),
        network(QStringLiteral("Atelier"), "25", "NONE"),
        network(QStringLiteral("Warehouse-Dim"), "5", "WPA2", QStringLiteral("dimlight99")),
    };
}

// Brings a scenario to the form kept in the state file: an array of network objects,
// or {"raw": text}.
std::optional<QJsonValue> normalizeScenario(const QJsonValue &value, QString *error)
{
    // When an object has both members, "raw" wins; an object with neither, or a value that is
    // neither object nor array, falls through to the error below.
    if (value.isObject()) {
        const QJsonObject obj = value.toObject();
        if (obj.value("raw").isString())
            return QJsonObject{{"raw", obj.value("raw")}};
        if (obj.value("networks").isArray())
            return normalizeScenario(obj.value("networks"), error);
    } else if (value.isArray()) {
        const QJsonArray nets = value.toArray();
        // Only the element type is checked, not its members; the error counts from 1, so a bad
        // third element reports "network 3".
        for (qsizetype i = 0; i < nets.size(); ++i) {
            if (!nets.at(i).isObject()) {
                *error = QStringLiteral("network %1 is not a JSON object").arg(i + 1);
                return std::nullopt;
            }
        }
        // A valid array is returned unchanged, so any extra members a scenario file adds survive
        // into the state file and into -l output.
        return value;
    }
    *error = QStringLiteral(
        R"(expected an array of networks, {"networks": [...]} or {"raw": "text"})");
    return std::nullopt;
}

std::optional<QJsonValue> readScenarioFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = parseError.errorString();
        return std::nullopt;
    }
    // fromJson only yields an array or an object at top level, so a document that is not an array
    // is passed on as its object.
    return normalizeScenario(doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object()),
                             error);
}

// Used for both keys and values so they get JSON escaping, e.g. the string SSID becomes ["SSID"]
// and is cut back to "SSID" with its quotes.
QByteArray compactJson(const QJsonValue &value)
{
    // QJsonDocument only serialises containers; wrap the value and strip the brackets.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

QByteArray listOutput(const QJsonValue &scenario)
{
    // Raw text is printed byte for byte, with no newline added; an empty network array prints "[]"
    // and a newline.
    if (scenario.isObject())
        return scenario.toObject().value("raw").toString().toUtf8();

    // QJsonObject sorts its keys, so records are written by hand to keep the tool's
    // member order; whatever else a scenario file adds follows, passwords never.
    static const QStringList leading{"SSID", "RSSI", "Encrypt"};
    QByteArray out = "[";
    const QJsonArray nets = scenario.toArray();
    for (qsizetype i = 0; i < nets.size(); ++i) {
        const QJsonObject net = nets.at(i).toObject();
        // Example: a record with SSID, RSSI, Encrypt, Channel and password is written as SSID,
        // RSSI, Encrypt, then Channel in QJsonObject's sorted key order, with password dropped.
        QStringList keys;
        for (const QString &key : leading)
            if (net.contains(key))
                keys << key;
        for (const QString &key : net.keys())
            if (!leading.contains(key) && key != QLatin1String("password"))
                keys << key;
        if (i > 0)
            out += ',';
        out += '{';
        for (qsizetype k = 0; k < keys.size(); ++k) {
            if (k > 0)
                out += ',';
            out += compactJson(keys.at(k)) + ':' + compactJson(net.value(keys.at(k)));
        }
        out += '}';
    }
    return out + "]\n";
}

bool accepts(const QJsonValue &scenario, const QString &ssid,
             const std::optional<QString> &password)
{
    // The caller escapes each " as \"; undo exactly that and nothing more.
    const QString given = password
        ? QString(*password).replace(QLatin1String("\\\""), QLatin1String("\""))
        : QString();
    // Every record with the SSID is tried, so with duplicate SSIDs any one open record or any
    // matching password is enough; an unknown SSID or a raw scenario, whose toArray is empty, is
    // rejected.
    for (const QJsonValue &value : scenario.toArray()) {
        const QJsonObject net = value.toObject();
        if (!net.value("SSID").isString() || net.value("SSID").toString() != ssid)
            continue;
        // Open networks accept any password or none at all.
        if (net.value("Encrypt").toString() == QLatin1String("NONE"))
            return true;
        // An encrypted network needs a password argument. For example, photon\"beam\"1 unescapes
        // to photon"beam"1 and matches Labo-Photon; a backslash not followed by a quote is kept as
        // is.
        if (password && net.value("password").isString()
            && net.value("password").toString() == given)
            return true;
    }
    return false;
}

// A stored link runs through three intermediate states and then reports ASSOCIATED or
// DISASSOCIATED according to the outcome recorded at connect time, so a rejected connect also
// looks in progress until it settles.
QByteArray statusOutput(const QJsonObject &state, qint64 now)
{
    const QJsonObject link = state.value("link").toObject();
    if (link.isEmpty())
        return "DISASSOCIATED\n";
    const qint64 settleMs = link.value("settleMs").toInteger();
    const qint64 elapsed = now - link.value("startedMs").toInteger();
    if (settleMs <= 0 || elapsed >= settleMs)
        return link.value("associated").toBool() ? "ASSOCIATED\n" : "DISASSOCIATED\n";
    static const char *const steps[]
        = {"AUTHENTICATION_REQUESTED\n", "AUTHENTICATED\n", "ASSOCIATION_REQUESTED\n"};
    // With settleMs 1500: elapsed 0 to 499 gives index 0, 500 to 999 gives 1 and 1000 to 1499
    // gives 2; a negative elapsed after the clock moves back clamps to 0.
    return steps[std::clamp<qint64>(elapsed * 3 / settleMs, 0, 2)];
}

QString statePath()
{
    const QString explicitPath = qEnvironmentVariable("BEAMCTL_SIM_STATE");
    if (!explicitPath.isEmpty())
        return explicitPath;
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The runtime directory is used only if it exists and this process can create files in it;
    // otherwise the per-user file under /tmp, named by the numeric UID, is used.
    if (!runtimeDir.isEmpty() && QFileInfo(runtimeDir).isDir()
        && ::access(QFile::encodeName(runtimeDir).constData(), W_OK | X_OK) == 0)
        return runtimeDir + QLatin1String("/beamctl-sim.state");
    return QStringLiteral("/tmp/beamctl-sim-%1.state").arg(::getuid());
}

// A missing or unreadable state file is a fresh adapter, not an error.
QJsonObject readState(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Invalid JSON or a top-level array gives an empty object too, so a damaged file also reads as
    // a fresh adapter.
    return QJsonDocument::fromJson(file.readAll()).object();
}

bool writeState(const QString &path, const QJsonObject &state)
{
    // QSaveFile writes a temporary file and renames it on commit, so a concurrent reader sees
    // either the old state or the new one, never a half-written file.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)
        && file.write(QJsonDocument(state).toJson(QJsonDocument::Indented)) >= 0 && file.commit())
        return true;
    warn(QStringLiteral("cannot write state file %1: %2").arg(path, file.errorString()));
    return false;
}

// Runs change(state) under the state file's lock; runs overlap when the menu polls.
template <typename Change> bool updateState(const QString &path, Change change)
{
    // Creates the parent directory, so a BEAMCTL_SIM_STATE path in a directory that does not exist
    // yet still works for both the lock and the state file.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QLockFile lock(path + QLatin1String(".lock"));
    // A run holds the lock for a read and a write, never for long: a lock file older than two
    // seconds was left by a run that was killed. Its process may linger unreaped for a while, and
    // the lock would otherwise look held for half a minute.
    lock.setStaleLockTime(2000);
    // Waits up to ten seconds for another run; on timeout the change is not applied and the caller
    // exits with 1.
    if (!lock.tryLock(10000)) {
        warn(QStringLiteral("cannot lock state file %1").arg(path));
        return false;
    }
    // Reading, changing and writing all happen under the lock, so two overlapping runs cannot each
    // read the old state and overwrite the other's change.
    QJsonObject state = readState(path);
    change(state);
    return writeState(path, state);
}

// Single write on an O_APPEND descriptor, so lines of overlapping runs never interleave.
void appendLog(const QString &path, const QStringList &args)
{
    // Only the command and its arguments are logged, not the options, e.g. -c Atelier gives
    // ["-c","Atelier"].
    const QByteArray line
        = QJsonDocument(QJsonArray::fromStringList(args)).toJson(QJsonDocument::Compact) + '\n';
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    // A short write counts as failure; failure only warns, and the command still runs.
    const bool ok = fd >= 0 && ::write(fd, line.constData(), size_t(line.size())) == line.size();
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        warn(QStringLiteral("cannot append to log %1").arg(path));
}

// Matching ignores case. Anything else, including an empty string from an unset variable, gives
// nullopt, which main treats as "not given" for the environment and as a usage error for
// --no-adapter.
std::optional<bool> switchValue(const QString &text)
{
    const QString t = text.toLower();
    if (t == QLatin1String("on") || t == QLatin1String("1") || t == QLatin1String("true")
        || t == QLatin1String("yes"))
        return true;
    if (t == QLatin1String("off") || t == QLatin1String("0") || t == QLatin1String("false")
        || t == QLatin1String("no"))
        return false;
    return std::nullopt;
}

qint64 connectMs()
{
    bool ok = false;
    const qint64 ms = qEnvironmentVariable("BEAMCTL_SIM_CONNECT_MS").toLongLong(&ok);
    // 0 makes a connect settle at once, since statusOutput treats a non-positive settle time as
    // already finished.
    return ok && ms >= 0 ? ms : kDefaultConnectMs;
}

// An empty optional means the option was not given, which matters because later sources are
// consulted only when earlier ones are absent.
struct Options
{
    std::optional<QString> scenario;
    std::optional<QString> loadScenario;
    std::optional<QString> log;
    std::optional<bool> noAdapter;
    QStringList command;
};

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromUtf8(argv[i]);

    Options opt;
    qsizetype i = 0;
    // Options come in name/value pairs and end at the first argument without "--", so a
    // single-dash command stops the loop; a repeated option keeps its last value, and --help wins
    // only if it comes before a missing value.
    for (; i < args.size() && args.at(i).startsWith(QLatin1String("--")); i += 2) {
        const QString &name = args.at(i);
        if (name == QLatin1String("--help")) {
            put(stdout, kHelp);
            return 0;
        }
        if (i + 1 >= args.size())
            return usageError();
        const QString &value = args.at(i + 1);
        if (name == QLatin1String("--scenario"))
            opt.scenario = value;
        else if (name == QLatin1String("--load-scenario"))
            opt.loadScenario = value;
        else if (name == QLatin1String("--log"))
            opt.log = value;
        else if (name == QLatin1String("--no-adapter") && switchValue(value))
            opt.noAdapter = switchValue(value);
        else
            return usageError();
    }
    opt.command = args.mid(i);

    const QString cmd = opt.command.value(0);
    const qsizetype argCount = opt.command.size();
    // Each command needs an exact argument count; -c takes a name and an optional password.
    const bool validCommand
        = ((cmd == QLatin1String("-l") || cmd == QLatin1String("-s") || cmd == QLatin1String("-d"))
           && argCount == 1)
        || (cmd == QLatin1String("-c") && (argCount == 2 || argCount == 3));
    const bool hasSetting = opt.loadScenario || opt.noAdapter;
    // A run with only --load-scenario or --no-adapter and no command is allowed; any other shape
    // is a usage error.
    if (!validCommand && !(argCount == 0 && hasSetting))
        return usageError();

    const QString path = statePath();

    if (hasSetting) {
        std::optional<QJsonValue> loaded;
        // The file is read before taking the lock, so a bad scenario file exits with 1 and leaves
        // the state untouched.
        if (opt.loadScenario && *opt.loadScenario != QLatin1String("default")) {
            QString error;
            loaded = readScenarioFile(*opt.loadScenario, &error);
            if (!loaded) {
                warn(QStringLiteral("cannot load scenario %1: %2").arg(*opt.loadScenario, error));
                return 1;
            }
        }
        const bool ok = updateState(path, [&](QJsonObject &state) {
            if (opt.loadScenario) {
                // "default" leaves loaded empty, which removes the stored scenario so the built-in
                // networks apply again.
                if (loaded)
                    state.insert("scenario", *loaded);
                else
                    state.remove("scenario");
            }
            if (opt.noAdapter) {
                state.insert("noAdapter", *opt.noAdapter);
                if (*opt.noAdapter)
                    state.remove("link"); // unplugging drops the link
            }
        });
        if (!ok)
            return 1;
    }
    // A settings-only run stops here with status 0 after storing its changes.
    if (!validCommand)
        return 0;

    // --log takes precedence over BEAMCTL_SIM_LOG, and logging comes before the no-adapter check,
    // so commands are logged even when they only print the not-found message.
    if (const QString logPath = opt.log.value_or(qEnvironmentVariable("BEAMCTL_SIM_LOG"));
        !logPath.isEmpty())
        appendLog(logPath, opt.command);

    // Read without the lock; only the read-only commands (-s, -l) and the no-adapter and scenario
    // decisions use this snapshot.
    const QJsonObject state = readState(path);

    // Precedence: the --no-adapter flag of this run, then BEAMCTL_SIM_NO_ADAPTER, then the stored
    // flag, else the adapter is present.
    std::optional<bool> noAdapter = opt.noAdapter;
    if (!noAdapter)
        noAdapter = switchValue(qEnvironmentVariable("BEAMCTL_SIM_NO_ADAPTER"));
    if (noAdapter.value_or(state.value("noAdapter").toBool())) {
        put(stdout, kNotFound);
        return 0;
    }

    if (cmd == QLatin1String("-s")) {
        put(stdout, statusOutput(state, QDateTime::currentMSecsSinceEpoch()));
        return 0;
    }
    if (cmd == QLatin1String("-d"))
        return updateState(path, [](QJsonObject &s) { s.remove("link"); }) ? 0 : 1;

    // -l and -c need the networks in range.
    QJsonValue scenario = builtinNetworks();
    QString error;
    const QString scenarioFile
        = opt.scenario.value_or(qEnvironmentVariable("BEAMCTL_SIM_SCENARIO"));
    if (!scenarioFile.isEmpty()) {
        const std::optional<QJsonValue> fromFile = readScenarioFile(scenarioFile, &error);
        if (!fromFile) {
            warn(QStringLiteral("cannot read scenario %1: %2").arg(scenarioFile, error));
            return 1;
        }
        scenario = *fromFile;
    } else if (state.contains("scenario")) {
        // A damaged stored scenario falls back to the built-in one, like a damaged state file.
        scenario = normalizeScenario(state.value("scenario"), &error).value_or(scenario);
    }

    if (cmd == QLatin1String("-l")) {
        put(stdout, listOutput(scenario));
        return 0;
    }

    // The link is stored whether or not the network accepts, replacing any earlier link, and the
    // command exits with 0 either way; the outcome only shows later through -s.
    const QString ssid = opt.command.at(1);
    const std::optional<QString> password
        = argCount == 3 ? std::optional(opt.command.at(2)) : std::nullopt;
    const QJsonObject link{{"ssid", ssid},
                           {"startedMs", QDateTime::currentMSecsSinceEpoch()},
                           {"settleMs", connectMs()},
                           {"associated", accepts(scenario, ssid, password)}};
    return updateState(path, [&](QJsonObject &s) { s.insert("link", link); }) ? 0 : 1;
}
