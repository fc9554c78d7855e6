// Drives the built beamctl-sim as separate processes, the way the menu does.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

namespace {

// Runs the built simulator as a separate process for each command and checks its exit code,
// stdout, stderr, and the state and log files it leaves behind. Before each test, init gives the
// test a fresh temporary directory. environment() points every run at state.json in that
// directory, so runs within one test share link state through the file while tests stay isolated.
// sim() starts a run, waits for it and collects a Result, and status() is sim with -s. Most tests
// are data-driven: a _data slot builds rows and the matching slot reads them with QFETCH.
// kNotFound is the exact stdout of any command while the adapter is switched off.
const QByteArray kNotFound = "LiFi interface not found\n";

// Exact bytes -l prints with no scenario: seven records in a fixed order with keys SSID, RSSI,
// Encrypt and one trailing newline. It holds LiFi-Office twice at different RSSI and a non-ASCII
// name, so comparisons also check that order and duplicates are kept.
const QByteArray kDefaultList = "[{\"SSID\":\"LiFi-Office\",\"RSSI\":\"92\",\"Encrypt\":\"WPA2\"},"
                                "{\"SSID\":\"LiFi Guest\",\"RSSI\":\"70\",\"Encrypt\":\"NONE\"},"
                                "{\"SSID\":\"Labo-Photon\",\"RSSI\":\"50\",\"Encrypt\":\"WPA2\"},"
                                "{\"SSID\":\"LiFi-Office\",\"RSSI\":\"30\",\"Encrypt\":\"WPA2\"},"
                                "{\"SSID\":\"Café Lumière\",\"RSSI\":\"60\",\"Encrypt\":\"WPA2\"},"
                                "{\"SSID\":\"Atelier\",\"RSSI\":\"25\",\"Encrypt\":\"NONE\"},"
                                "{\"SSID\":\"Warehouse-Dim\",\"RSSI\":\"5\",\"Encrypt\":\"WPA2\"}]"
                                "\n";

// Outcome of one run; code stays -1 and both buffers stay empty when the run timed out or crashed,
// so any QCOMPARE on code then fails.
struct Result
{
    int code = -1;
    QByteArray out;
    QByteArray err;
};

using Env = QList<QPair<QString, QString>>;

// Kept outside the test class: moc mis-reads raw strings that hold quotes.
struct UnescapeCase
{
    const char *name;
    // Password written into the scenario file's password field.
    const char *stored;
    // Password passed as the third argument of -c.
    const char *sent;
    // Whether status must read ASSOCIATED afterwards.
    bool accepted;
};
// Worked case "literal backslash before quote": sent a\\"b has only its \" undone, giving a\"b,
// which equals stored. In "stray backslash", end\\" becomes end\", which differs from end" and is
// rejected.
const UnescapeCase kUnescapeCases[] = {
    {"backslash kept", R"(back\slash)", R"(back\slash)", true},
    {"double backslash not folded", R"(back\slash)", R"(back\\slash)", false},
    {"literal backslash before quote", R"(a\"b)", R"(a\\"b)", true},
    {"escaped quote at end", R"(end")", R"(end\")", true},
    {"stray backslash", R"(end")", R"(end\\")", false},
};

} // namespace

// Qt Test runs each private slot as a test function in declaration order, calling init before each
// function and each data row.
class TestBeamctlSim : public QObject
{
    Q_OBJECT

private:
    // Replaced in init for every test; destroying the previous QTemporaryDir deletes its files,
    // since it removes itself by default.
    std::unique_ptr<QTemporaryDir> m_dir;

    // Valid only after init has created m_dir.
    QString path(const QString &name) const { return m_dir->filePath(name); }

    // Builds the environment from the caller's variables but removes every BEAMCTL_SIM_ variable,
    // so settings from the shell cannot leak in. The extras are applied last, so they override the
    // state path and the 0 ms connect delay. A null QString value removes the variable
    // (stateInRuntimeDir uses this to drop BEAMCTL_SIM_STATE); an empty but non-null value would
    // set it empty.
    QProcessEnvironment environment(const Env &extra) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString &key : env.keys())
            if (key.startsWith(QLatin1String("BEAMCTL_SIM_")))
                env.remove(key);
        env.insert("BEAMCTL_SIM_STATE", path("state.json"));
        env.insert("BEAMCTL_SIM_CONNECT_MS", "0");
        for (const auto &var : extra) {
            if (var.second.isNull())
                env.remove(var.first);
            else
                env.insert(var.first, var.second);
        }
        return env;
    }

    // Starts without waiting, which lets overlappingRuns keep many runs in flight at once.
    void start(QProcess &p, const QStringList &args, const Env &extra = {}) const
    {
        p.setProcessEnvironment(environment(extra));
        // LIFI_SIM_PATH is the executable path supplied to the build.
        p.start(LIFI_SIM_PATH, args);
    }

    Result sim(const QStringList &args, const Env &extra = {}) const
    {
        QProcess p;
        start(p, args, extra);
        // On timeout the default Result is returned, and QProcess's destructor kills the
        // still-running child.
        if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit)
            return {};
        return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
    }

    // Ignores the exit code and returns only stdout, e.g. "ASSOCIATED\n".
    QByteArray status(const Env &extra = {}) const { return sim({"-s"}, extra).out; }

    // Truncates and rewrites the whole file; it is flushed when f closes at the end of scope.
    void writeFile(const QString &name, const QByteArray &content) const
    {
        QFile f(path(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    QByteArray readFile(const QString &name) const
    {
        QFile f(path(name));
        // A missing file reads as empty, so an absent log compares equal to an empty one.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    // Only -l and -s print anything; connect and disconnect print nothing and exit 0, even for an
    // unknown network with a password.
    void commandOutput_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("list") << QStringList{"-l"} << kDefaultList;
        QTest::newRow("status fresh") << QStringList{"-s"} << QByteArray("DISASSOCIATED\n");
        QTest::newRow("connect open") << QStringList{"-c", "LiFi Guest"} << QByteArray();
        QTest::newRow("connect password")
            << QStringList{"-c", "LiFi-Office", "office-light-42"} << QByteArray();
        QTest::newRow("connect unknown") << QStringList{"-c", "Nowhere", "x"} << QByteArray();
        QTest::newRow("disconnect") << QStringList{"-d"} << QByteArray();
    }

    void commandOutput()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, expected);
        // Each row has its own fresh state, so "status fresh" sees no link.
        const Result r = sim(args);
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, expected);
        QCOMPARE(r.err, QByteArray());
    }

    // Parses -l as JSON rather than comparing bytes. QJsonObject returns keys sorted, so comparing
    // with Encrypt, RSSI, SSID proves each record has exactly those three keys (no password).
    // Every value, RSSI included, must be a string.
    void listIsCleanJson()
    {
        const QJsonDocument doc = QJsonDocument::fromJson(sim({"-l"}).out);
        QVERIFY(doc.isArray());
        const QJsonArray nets = doc.array();
        QCOMPARE(nets.size(), 7);
        const QStringList order{"LiFi-Office",  "LiFi Guest", "Labo-Photon",  "LiFi-Office",
                                "Café Lumière", "Atelier",    "Warehouse-Dim"};
        for (qsizetype i = 0; i < nets.size(); ++i) {
            const QJsonObject net = nets.at(i).toObject();
            QCOMPARE(net.value("SSID").toString(), order.at(i));
            QCOMPARE(net.keys(), (QStringList{"Encrypt", "RSSI", "SSID"}));
            for (const QJsonValue &v : net)
                QVERIFY(v.isString());
        }
    }

    // Connect exits 0 whatever the outcome, so each row is judged by the status run that follows.
    // Atelier is open in kDefaultList, so its extra password is ignored. The escaped-quotes
    // argument reaches the process as photon\"beam\"1.
    void connectOutcome_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray ok = "ASSOCIATED\n", no = "DISASSOCIATED\n";
        QTest::newRow("right password")
            << QStringList{"-c", "LiFi-Office", "office-light-42"} << ok;
        QTest::newRow("wrong password")
            << QStringList{"-c", "LiFi-Office", "office-light-41"} << no;
        QTest::newRow("missing password") << QStringList{"-c", "Warehouse-Dim"} << no;
        QTest::newRow("open") << QStringList{"-c", "LiFi Guest"} << ok;
        QTest::newRow("open, password ignored") << QStringList{"-c", "Atelier", "whatever"} << ok;
        QTest::newRow("unknown name") << QStringList{"-c", "Nowhere"} << no;
        QTest::newRow("name is case-sensitive") << QStringList{"-c", "lifi guest"} << no;
        QTest::newRow("non-ascii name")
            << QStringList{"-c", "Café Lumière", "croissant-au-beurre"} << ok;
        QTest::newRow("escaped quotes")
            << QStringList{"-c", "Labo-Photon", "photon\\\"beam\\\"1"} << ok;
        QTest::newRow("password of another network")
            << QStringList{"-c", "Labo-Photon", "office-light-42"} << no;
    }

    void connectOutcome()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, expected);
        // With the 0 ms delay from environment(), the link has already settled when status runs.
        QCOMPARE(sim(args).code, 0);
        QCOMPARE(status(), expected);
    }

    // Only \" is undone; other backslashes reach the comparison untouched.
    void passwordUnescaping_data()
    {
        // Columns are QString so the rows travel as UTF-8 decoded text.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<bool>("accepted");
        for (const UnescapeCase &row : kUnescapeCases)
            QTest::newRow(row.name)
                << QString::fromUtf8(row.stored) << QString::fromUtf8(row.sent) << row.accepted;
    }

    // Builds a one-network scenario holding the stored password and uses it only for the connect
    // run. The status run then reads the link from the shared state file, not from the scenario.
    void passwordUnescaping()
    {
        QFETCH(QString, stored);
        QFETCH(QString, sent);
        QFETCH(bool, accepted);
        const QJsonArray nets{QJsonObject{
            {"SSID", "Net"}, {"RSSI", "50"}, {"Encrypt", "WPA2"}, {"password", stored}}};
        writeFile("s.json", QJsonDocument(nets).toJson());
        QCOMPARE(sim({"--scenario", path("s.json"), "-c", "Net", sent}).code, 0);
        QCOMPARE(status(), QByteArray(accepted ? "ASSOCIATED\n" : "DISASSOCIATED\n"));
    }

    // Wrong password still goes through the intermediate states and only settles on DISASSOCIATED.
    void connectProgression_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("settled");
        QTest::newRow("right password")
            << QStringList{"-c", "LiFi-Office", "office-light-42"} << QByteArray("ASSOCIATED");
        QTest::newRow("wrong password")
            << QStringList{"-c", "LiFi-Office", "nope"} << QByteArray("DISASSOCIATED");
        QTest::newRow("open") << QStringList{"-c", "LiFi Guest"} << QByteArray("ASSOCIATED");
    }

    // Uses a 3000 ms connect delay, also passed to every status run, and polls status for up to 12
    // s. Consecutive repeats are collapsed, so seen records each state once, and polling stops at
    // the settled word.
    void connectProgression()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, settled);
        const Env slow{{"BEAMCTL_SIM_CONNECT_MS", "3000"}};
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(sim(args, slow).code, 0);
        QByteArrayList seen;
        while (clock.elapsed() < 12000) {
            const QByteArray word = status(slow).trimmed();
            if (seen.isEmpty() || seen.last() != word)
                seen << word;
            if (word == settled)
                break;
        }
        // The clock starts before the connect run, so reaching the settled word before 3000 ms
        // means the delay was skipped.
        QVERIFY2(clock.elapsed() >= 3000, "settled before the connect time");
        QCOMPARE(seen,
                 (QByteArrayList{"AUTHENTICATION_REQUESTED", "AUTHENTICATED",
                                 "ASSOCIATION_REQUESTED", settled}));
    }

    // The 60000 ms row keeps the connect in progress, so disconnect must also cancel a link that
    // is still being set up.
    void disconnectDropsLink_data()
    {
        QTest::addColumn<QString>("connectMs");
        QTest::newRow("settled") << "0";
        QTest::newRow("in progress") << "60000";
    }

    void disconnectDropsLink()
    {
        QFETCH(QString, connectMs);
        const Env env{{"BEAMCTL_SIM_CONNECT_MS", connectMs}};
        // The connect exit code is not checked here; the next line only requires a link that has
        // settled or is still in progress.
        sim({"-c", "LiFi Guest"}, env);
        QVERIFY(status(env) != "DISASSOCIATED\n");
        QCOMPARE(sim({"-d"}, env).code, 0);
        QCOMPARE(status(env), QByteArray("DISASSOCIATED\n"));
    }

    // With BEAMCTL_SIM_NO_ADAPTER=1, every command, connect and disconnect included, prints
    // kNotFound on stdout and exits 0.
    void noAdapterEnv_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("list") << QStringList{"-l"};
        QTest::newRow("status") << QStringList{"-s"};
        QTest::newRow("connect") << QStringList{"-c", "LiFi Guest"};
        QTest::newRow("disconnect") << QStringList{"-d"};
    }

    void noAdapterEnv()
    {
        QFETCH(QStringList, args);
        const Result r = sim(args, {{"BEAMCTL_SIM_NO_ADAPTER", "1"}});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, kNotFound);
    }

    // --no-adapter on/off is a switch stored in the state file that works without any command and
    // prints nothing. Turning it on drops the current link, so after switching it off again status
    // reads DISASSOCIATED.
    void noAdapterSwitch()
    {
        sim({"-c", "LiFi Guest"});
        QCOMPARE(status(), QByteArray("ASSOCIATED\n"));

        const Result on = sim({"--no-adapter", "on"});
        QCOMPARE(on.code, 0);
        QCOMPARE(on.out, QByteArray());
        QCOMPARE(sim({"-l"}).out, kNotFound);
        QCOMPARE(status(), kNotFound);
        // The environment outranks the stored switch.
        QCOMPARE(sim({"-l"}, {{"BEAMCTL_SIM_NO_ADAPTER", "0"}}).out, kDefaultList);

        QCOMPARE(sim({"--no-adapter", "off"}).code, 0);
        QCOMPARE(sim({"-l"}).out, kDefaultList);
        QCOMPARE(status(), QByteArray("DISASSOCIATED\n")); // unplugging dropped the link
    }

    // The log is enabled by --log or BEAMCTL_SIM_LOG, and each logged run appends one JSON array
    // of its command arguments; the --log option itself is not included. Usage errors and
    // option-only runs write nothing. A -d with no adapter is still logged.
    void logLines()
    {
        const QString log = path("log");
        // Quotes, shell syntax and a non-ASCII letter must reach the log verbatim.
        const QString odd = QStringLiteral("-odd \"name\" $(id) é");
        sim({"--log", log, "-l"});
        sim({"-c", odd, "pa ss\\\"word"}, {{"BEAMCTL_SIM_LOG", log}});
        sim({"-c", "LiFi Guest"}, {{"BEAMCTL_SIM_LOG", log}});
        sim({"-x"}, {{"BEAMCTL_SIM_LOG", log}}); // invalid: not logged
        sim({"--no-adapter", "off"}, {{"BEAMCTL_SIM_LOG", log}}); // no command: not logged
        sim({"-d"}, {{"BEAMCTL_SIM_LOG", log}, {"BEAMCTL_SIM_NO_ADAPTER", "1"}});
        sim({"-s"}); // logging is off by default

        const QByteArray expected = "[\"-l\"]\n"
                                    "[\"-c\",\"-odd \\\"name\\\" $(id) é\",\"pa ss\\\\\\\"word\"]"
                                    "\n"
                                    "[\"-c\",\"LiFi Guest\"]"
                                    "\n"
                                    "[\"-d\"]\n";
        QCOMPARE(readFile("log"), expected);
    }

    // The listing reorders keys to SSID, RSSI, Encrypt and drops password. Non-string RSSI, extra
    // keys, null SSID and missing Encrypt are printed as given. An object holding raw has that
    // string printed verbatim with no newline added.
    void scenarioSources_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("listed");
        QTest::newRow("array") << QByteArray(
            "[{\"password\":\"p\",\"Encrypt\":\"WPA2\",\"RSSI\":\"40\",\"SSID\":\"A\"}]")
                               << QByteArray(
                                      "[{\"SSID\":\"A\",\"RSSI\":\"40\",\"Encrypt\":\"WPA2\"}]"
                                      "\n");
        QTest::newRow("networks object")
            << QByteArray("{\"networks\":[{\"SSID\":\"B\",\"RSSI\":\"1\",\"Encrypt\":\"NONE\"}]}")
            << QByteArray("[{\"SSID\":\"B\",\"RSSI\":\"1\",\"Encrypt\":\"NONE\"}]"
                          "\n");
        QTest::newRow("odd values kept")
            << QByteArray("[{\"SSID\":\"C\",\"RSSI\":70,\"Band\":\"x\"},{\"SSID\":null}]")
            << QByteArray("[{\"SSID\":\"C\",\"RSSI\":70,\"Band\":\"x\"},{\"SSID\":null}]"
                          "\n");
        QTest::newRow("empty") << QByteArray("[]") << QByteArray("[]\n");
        QTest::newRow("raw") << QByteArray("{\"raw\":\"[{\\\"SSID\\\": broken\"}")
                             << QByteArray("[{\"SSID\": broken");
    }

    // Checks the three sources give the same listing: the --scenario option, the environment
    // variable, and --load-scenario, which stores the choice in state. The name default restores
    // the built-in list.
    void scenarioSources()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, listed);
        writeFile("s.json", file);
        const QString scenario = path("s.json");

        QCOMPARE(sim({"--scenario", scenario, "-l"}).out, listed);
        QCOMPARE(sim({"-l"}, {{"BEAMCTL_SIM_SCENARIO", scenario}}).out, listed);

        QCOMPARE(sim({"--load-scenario", scenario}).code, 0);
        QCOMPARE(sim({"-l"}).out, listed);
        QCOMPARE(sim({"--load-scenario", "default"}).code, 0);
        QCOMPARE(sim({"-l"}).out, kDefaultList);
    }

    // The precedence is --scenario over BEAMCTL_SIM_SCENARIO over the loaded scenario.
    void scenarioPriority()
    {
        writeFile("loaded.json", "[{\"SSID\":\"Loaded\",\"RSSI\":\"1\",\"Encrypt\":\"NONE\"}]");
        writeFile("env.json", "[{\"SSID\":\"Env\",\"RSSI\":\"1\",\"Encrypt\":\"NONE\"}]");
        writeFile("opt.json", "[{\"SSID\":\"Opt\",\"RSSI\":\"1\",\"Encrypt\":\"NONE\"}]");
        QCOMPARE(sim({"--load-scenario", path("loaded.json")}).code, 0);
        const Env env{{"BEAMCTL_SIM_SCENARIO", path("env.json")}};

        QVERIFY(sim({"-l"}).out.contains("Loaded"));
        QVERIFY(sim({"-l"}, env).out.contains("Env"));
        QVERIFY(sim({"--scenario", path("opt.json"), "-l"}, env).out.contains("Opt"));

        // A connect is judged against the scenario of its own run.
        sim({"-c", "Env"}, env);
        QCOMPARE(status(), QByteArray("ASSOCIATED\n"));
        sim({"-c", "Env"});
        QCOMPARE(status(), QByteArray("DISASSOCIATED\n"));
    }

    // Cases: unparseable text, an object without networks, and an array whose record is not an
    // object.
    void badScenarioFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not json") << QByteArray("{nope");
        QTest::newRow("wrong shape") << QByteArray("{\"SSID\":\"A\"}");
        QTest::newRow("non-object record") << QByteArray("[\"A\"]");
    }

    // A bad scenario makes -l exit 1 with an empty stdout and a message on stderr. A failed
    // --load-scenario also exits 1 and leaves the default list in place.
    void badScenarioFile()
    {
        QFETCH(QByteArray, content);
        writeFile("bad.json", content);
        const Result listed = sim({"--scenario", path("bad.json"), "-l"});
        QCOMPARE(listed.code, 1);
        QCOMPARE(listed.out, QByteArray());
        QVERIFY(!listed.err.isEmpty());
        QCOMPARE(sim({"--load-scenario", path("bad.json")}).code, 1);
        QCOMPARE(sim({"-l"}).out, kDefaultList);
    }

    // Options must come before the command, and a run needs a command except for --no-adapter,
    // which noAdapterSwitch shows works alone.
    void badArguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("nothing") << QStringList{};
        QTest::newRow("unknown command") << QStringList{"-x"};
        QTest::newRow("unknown option") << QStringList{"--frobnicate", "1", "-l"};
        QTest::newRow("connect without name") << QStringList{"-c"};
        QTest::newRow("connect with extra") << QStringList{"-c", "A", "B", "C"};
        QTest::newRow("list with extra") << QStringList{"-l", "-s"};
        QTest::newRow("option after command") << QStringList{"-s", "--log", "x"};
        QTest::newRow("option without value") << QStringList{"--scenario"};
        QTest::newRow("bad switch value") << QStringList{"--no-adapter", "maybe"};
        QTest::newRow("option but no command") << QStringList{"--log", "x"};
    }

    // Every usage error exits 2, prints nothing on stdout, and writes a single usage line to
    // stderr. No log file is created even though logging is enabled.
    void badArguments()
    {
        QFETCH(QStringList, args);
        const Result r = sim(args, {{"BEAMCTL_SIM_LOG", path("log")}});
        QCOMPARE(r.code, 2);
        QCOMPARE(r.out, QByteArray());
        QVERIFY(r.err.startsWith("usage: "));
        QCOMPARE(r.err.count('\n'), 1);
        QVERIFY(r.err.endsWith('\n'));
        QVERIFY(!QFile::exists(path("log")));
    }

    void help()
    {
        // Help goes to stdout with exit 0, unlike the usage line.
        const Result r = sim({"--help"});
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.contains("--load-scenario"));
        QCOMPARE(r.err, QByteArray());
    }

    // The garbage row gives length 4 explicitly so the embedded \x00 does not end the literal
    // early.
    void damagedStateIsFresh_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("garbage") << QByteArray("\x00\xff{{", 4);
        QTest::newRow("truncated") << QByteArray("{\"link\":{\"ssid\":\"LiFi Guest\"");
        QTest::newRow("wrong types")
            << QByteArray("{\"link\":\"x\",\"noAdapter\":\"y\",\"scenario\":42}");
    }

    // Unreadable or wrongly typed state is treated as fresh rather than as an error. The next
    // connect rewrites state.json as a valid JSON object.
    void damagedStateIsFresh()
    {
        QFETCH(QByteArray, content);
        writeFile("state.json", content);
        QCOMPARE(status(), QByteArray("DISASSOCIATED\n"));
        QCOMPARE(sim({"-l"}).out, kDefaultList);
        sim({"-c", "LiFi Guest"});
        QCOMPARE(status(), QByteArray("ASSOCIATED\n"));
        QVERIFY(QJsonDocument::fromJson(readFile("state.json")).isObject());
    }

    // With BEAMCTL_SIM_STATE removed, state goes to beamctl-sim.state under XDG_RUNTIME_DIR.
    void stateInRuntimeDir()
    {
        const QString runtime = path("run");
        QVERIFY(QDir().mkpath(runtime));
        const Env env{{"BEAMCTL_SIM_STATE", QString()}, {"XDG_RUNTIME_DIR", runtime}};
        sim({"-c", "LiFi Guest"}, env);
        QVERIFY(QFile::exists(runtime + "/beamctl-sim.state"));
        QCOMPARE(status(env), QByteArray("ASSOCIATED\n"));
    }

    // Starts 20 runs at once, cycling through five commands so each runs four times, with a 30 ms
    // delay and logging on. Every run must exit 0 with empty stderr. The shared state must stay a
    // JSON object with no leftover state.json.lock, and the log must hold one parseable line per
    // logged run.
    void overlappingRuns()
    {
        const QStringList words{"ASSOCIATED\n", "DISASSOCIATED\n", "AUTHENTICATION_REQUESTED\n",
                                "AUTHENTICATED\n", "ASSOCIATION_REQUESTED\n"};
        const QList<QStringList> commands{{"-c", "LiFi Guest"},
                                          {"-c", "LiFi-Office", "office-light-42"},
                                          {"-d"},
                                          {"-s"},
                                          {"--no-adapter", "off"}};
        const Env env{{"BEAMCTL_SIM_CONNECT_MS", "30"}, {"BEAMCTL_SIM_LOG", path("log")}};
        std::vector<std::unique_ptr<QProcess>> runs;
        for (int i = 0; i < 20; ++i) {
            runs.push_back(std::make_unique<QProcess>());
            start(*runs.back(), commands.at(i % commands.size()), env);
        }
        int logged = 0;
        for (qsizetype i = 0; i < qsizetype(runs.size()); ++i) {
            QProcess &p = *runs.at(i);
            QVERIFY(p.waitForFinished(20000));
            QCOMPARE(p.exitCode(), 0);
            QCOMPARE(p.readAllStandardError(), QByteArray());
            // A status taken mid-connect may show any of the five words.
            if (commands.at(i % commands.size()).first() == "-s")
                QVERIFY(words.contains(QString::fromUtf8(p.readAllStandardOutput())));
            // --no-adapter runs are never logged, so 16 of the 20 runs count.
            if (commands.at(i % commands.size()).first() != "--no-adapter")
                ++logged;
        }
        QVERIFY(QJsonDocument::fromJson(readFile("state.json")).isObject());
        QVERIFY(words.contains(QString::fromUtf8(status())));
        QVERIFY(!QFile::exists(path("state.json.lock")));

        // The log ends with a newline, so splitting gives logged + 1 pieces, the last one empty.
        const QByteArrayList lines = readFile("log").split('\n');
        QCOMPARE(lines.size(), logged + 1);
        for (const QByteArray &line : lines.first(logged))
            QVERIFY2(QJsonDocument::fromJson(line).isArray(), line.constData());
    }
};

// Generates main with a QCoreApplication. The moc include below is needed because the Q_OBJECT
// class lives in this .cpp.
QTEST_GUILESS_MAIN(TestBeamctlSim)
#include "test_beamctl_sim.moc"
