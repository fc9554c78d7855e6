// The real program seen from outside, as a shell or a session manager sees it: its options,
// its exit statuses, a session without a display, its core file settings and the signals that
// end it.
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace {

struct Outcome
{
    QProcess::ExitStatus status = QProcess::CrashExit;
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// The version CMake's project() declares, which --version must print.
QString projectVersion()
{
    QFile lists(QStringLiteral(LIFI_SOURCE_DIR "/CMakeLists.txt"));
    if (!lists.open(QIODevice::ReadOnly))
        return QString();
    const QRegularExpression project(QStringLiteral(R"(project\(\s*lifi-menu\s+VERSION\s+(\S+))"));
    return project.match(QString::fromUtf8(lists.readAll())).captured(1);
}

// Starts a private X server on a display number of this run's own and waits until it takes
// connections: the display's name (":N"), or an empty string when it did not come up.
QString startXServer(QProcess &xServer)
{
    int number = 60 + int(getpid() % 200);
    const auto socket = [](int n) { return QStringLiteral("/tmp/.X11-unix/X%1").arg(n); };
    while (QFile::exists(socket(number)))
        ++number;
    const QString display = QStringLiteral(":%1").arg(number);
    xServer.start(QStringLiteral("Xvfb"),
                  {display, QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!xServer.waitForStarted())
        return QString();
    const bool listening = QTest::qWaitFor([&] { return QFile::exists(socket(number)); }, 10000);
    return listening ? display : QString();
}

// A process that has exited is gone even while nobody has reaped it yet.
bool processGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const QByteArray state = line.mid(line.lastIndexOf(')') + 2, 1);
    return state.isEmpty() || state == "Z" || state == "X";
}

// "Max core file size" from /proc/<pid>/limits: soft and hard.
QStringList coreLimits(qint64 pid)
{
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!limits.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : limits.readAll().split('\n')) {
        if (line.startsWith("Max core file size"))
            return QString::fromLatin1(line.mid(int(sizeof "Max core file size") - 1))
                .split(QLatin1Char(' '), Qt::SkipEmptyParts)
                .mid(0, 2);
    }
    return {};
}

// As root, every process holds CAP_SYS_PTRACE, which looks into any process, dumpable or
// not. The program and the reader then both run without it (setpriv, util-linux), so that the
// kernel's dumpable check decides, as it does for an ordinary user.
QStringList withoutPtraceCapability()
{
    if (geteuid() != 0)
        return {};
    return {QStringLiteral("setpriv"), QStringLiteral("--bounding-set=-sys_ptrace"),
            QStringLiteral("--inh-caps=-sys_ptrace"), QStringLiteral("--")};
}

// Whether a process of the same user may see where the process's executable is: the kernel
// allows it only when the process is dumpable (the same check guards its memory and ptrace).
bool executableVisible(qint64 pid)
{
    QStringList command = withoutPtraceCapability();
    command << QStringLiteral("readlink") << QStringLiteral("/proc/%1/exe").arg(pid);
    QProcess reader;
    reader.setStandardOutputFile(QProcess::nullDevice());
    reader.setStandardErrorFile(QProcess::nullDevice());
    reader.start(command.takeFirst(), command);
    return reader.waitForFinished(10000) && reader.exitStatus() == QProcess::NormalExit
        && reader.exitCode() == 0;
}

} // namespace

class TestShell : public QObject
{
    Q_OBJECT
    TestSupport::Sandbox sandbox;
    QString scriptedTool;
    QString stallingTool;

    QString runtimeDir() const { return QDir(sandbox.path()).filePath(QStringLiteral("runtime")); }
    QString lockFile() const
    {
        return QDir(runtimeDir()).filePath(QStringLiteral("lifi-menu-%1.lock").arg(getuid()));
    }
    QString hungPidFile() const
    {
        return QDir(sandbox.path()).filePath(QStringLiteral("hung.pid"));
    }
    QString pausedFile() const { return QDir(sandbox.path()).filePath(QStringLiteral("paused")); }

    // Everything that could show a display is removed; with display, the offscreen platform is
    // put back.
    QProcessEnvironment environment(bool display) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (display)
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), sandbox.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
        env.insert(QStringLiteral("BEAMCTL_PATH"), scriptedTool);
        return env;
    }

    static Outcome run(const QStringList &arguments, const QProcessEnvironment &env,
                       const QString &workingDirectory = QString())
    {
        QProcess app;
        app.setProcessEnvironment(env);
        if (!workingDirectory.isEmpty())
            app.setWorkingDirectory(workingDirectory);
        app.start(TestSupport::appPath(), arguments);
        Outcome outcome;
        if (!app.waitForFinished(30000)) {
            app.kill();
            app.waitForFinished(5000);
            return outcome;
        }
        outcome.status = app.exitStatus();
        outcome.code = app.exitCode();
        outcome.out = app.readAllStandardOutput();
        outcome.err = app.readAllStandardError();
        return outcome;
    }

    // Starts the program on the offscreen platform; true once it has run the tool (it holds the
    // lock then). With atTick it waits for the first poll, which the event loop runs.
    bool startRunning(QProcess &app, const QStringList &prefix = {}, bool atTick = false)
    {
        sandbox.clearToolLog();
        app.setProcessEnvironment(environment(true));
        QStringList command = prefix;
        command << TestSupport::appPath();
        app.start(command.takeFirst(), command);
        if (!app.waitForStarted(10000))
            return false;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 20000 && app.state() == QProcess::Running) {
            const QList<QStringList> commands = sandbox.toolCommands();
            if (!atTick ? !commands.isEmpty() : commands.contains(QStringList{"-s"}))
                return true;
            QTest::qWait(20);
        }
        return false;
    }

    // waitForFinished() says false for a process whose end was already seen.
    static bool finished(QProcess &app)
    {
        return app.state() == QProcess::NotRunning || app.waitForFinished(20000);
    }

    static bool endWith(QProcess &app, int number, int *code)
    {
        ::kill(pid_t(app.processId()), number);
        if (!finished(app))
            return false;
        *code = app.exitStatus() == QProcess::NormalExit ? app.exitCode() : -number;
        return true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(QDir().mkpath(runtimeDir()));
        QVERIFY(QFile::setPermissions(runtimeDir(),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        scriptedTool = TestSupport::scriptedTool(sandbox);
        // Logs its command the way the scripted tool does and answers nothing; the command named
        // by STALL_ON (from the program's environment) starts a helper, writes both pids and
        // never ends, the one
        // named by PAUSE_ON leaves a mark, then takes a second.
        stallingTool = sandbox.writeScript(
            QStringLiteral("stalling-beamctl"),
            QStringLiteral("#!/bin/sh\n"
                           "dir='%1'\n"
                           "printf '[\"%s\"]\\n' \"$1\" >> \"$dir/tool.log\"\n"
                           "if [ \"$1\" = \"$STALL_ON\" ]; then\n"
                           "  sleep 1000 &\n"
                           "  echo $! > \"$dir/helper.pid\"\n"
                           "  echo $$ > \"$dir/hung.pid\"\n"
                           "  exec sleep 1000\n"
                           "fi\n"
                           "if [ \"$1\" = \"$PAUSE_ON\" ]; then\n"
                           "  : > \"$dir/paused\"\n"
                           "  sleep 1\n"
                           "fi\n")
                .arg(sandbox.path())
                .toUtf8());

        // Children inherit this process's core limit: raised as far as it goes, the program's
        // own zero is its own doing.
        rlimit core{};
        getrlimit(RLIMIT_CORE, &core);
        core.rlim_cur = core.rlim_max;
        setrlimit(RLIMIT_CORE, &core);
    }

    void init()
    {
        sandbox.clearToolLog();
        QFile::remove(lockFile());
    }

    void answersWithoutRunning_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("out"); // a pattern standard output must match
        QTest::addColumn<QString>("err"); // a pattern standard error must match

        const QString usage = QStringLiteral(
            R"(^Usage: \S*lifi-menu \[options\]\n(.|\n)*-h, --help(.|\n)*-v, --version)");
        const QString version
            = QStringLiteral("^lifi-menu %1\\n$").arg(QRegularExpression::escape(projectVersion()));
        const QString nothing = QStringLiteral("^$");
        const QString tryHelp
            = QStringLiteral("\\nRun \"lifi-menu --help\" to see the options.\\n$");

        QTest::newRow("--help") << QStringList{"--help"} << 0 << usage << nothing;
        QTest::newRow("-h") << QStringList{"-h"} << 0 << usage << nothing;
        QTest::newRow("--version") << QStringList{"--version"} << 0 << version << nothing;
        QTest::newRow("-v") << QStringList{"-v"} << 0 << version << nothing;
        QTest::newRow("unknown long option")
            << QStringList{"--frobnicate"} << 2 << nothing
            << QStringLiteral("^lifi-menu: Unknown option 'frobnicate'.") + tryHelp;
        QTest::newRow("unknown short option")
            << QStringList{"-x"} << 2 << nothing
            << QStringLiteral("^lifi-menu: Unknown option 'x'.") + tryHelp;
        QTest::newRow("a stray argument")
            << QStringList{"Labo-Photon"} << 2 << nothing
            << QStringLiteral("^lifi-menu: .*\"Labo-Photon\"\\.") + tryHelp;
        QTest::newRow("help beside a mistake")
            << QStringList{"--help", "--frobnicate"} << 2 << nothing
            << QStringLiteral("Unknown option 'frobnicate'");
    }

    // No display at all: the answer needs none, and neither the tool nor the lock is touched.
    void answersWithoutRunning()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QVERIFY(!projectVersion().isEmpty());

        const Outcome outcome = run(arguments, environment(false));
        QCOMPARE(outcome.status, QProcess::NormalExit);
        QCOMPARE(outcome.code, code);
        QVERIFY2(QRegularExpression(out).match(QString::fromLocal8Bit(outcome.out)).hasMatch(),
                 outcome.out.constData());
        QVERIFY2(QRegularExpression(err).match(QString::fromLocal8Bit(outcome.err)).hasMatch(),
                 outcome.err.constData());
        QCOMPARE(sandbox.toolCommands(), QList<QStringList>());
        QVERIFY(!QFile::exists(lockFile()));
    }

    void saysSoWithoutADisplay_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("server"); // what the test puts behind it

        QTest::newRow("nothing set") << QString() << QString() << QString();
        QTest::newRow("DISPLAY with no X server")
            << QStringLiteral("DISPLAY") << QStringLiteral(":4711") << QString();
        QTest::newRow("DISPLAY over TCP, nobody listening")
            << QStringLiteral("DISPLAY") << QStringLiteral("127.0.0.1:4711.0") << QString();
        QTest::newRow("DISPLAY that is not one")
            << QStringLiteral("DISPLAY") << QStringLiteral("nonsense") << QString();
        QTest::newRow("the X platform asked for, no DISPLAY")
            << QStringLiteral("QT_QPA_PLATFORM") << QStringLiteral("xcb") << QString();
        QTest::newRow("an X server that is stopped")
            << QStringLiteral("DISPLAY") << QString() << QStringLiteral("stopped X server");
        QTest::newRow("WAYLAND_DISPLAY with no compositor")
            << QStringLiteral("WAYLAND_DISPLAY") << QStringLiteral("wayland-none") << QString();
        QTest::newRow("a stale Wayland socket")
            << QStringLiteral("WAYLAND_DISPLAY") << QStringLiteral("wayland-stale")
            << QStringLiteral("closed socket");
        QTest::newRow("a Wayland socket that does not answer")
            << QStringLiteral("WAYLAND_DISPLAY") << QStringLiteral("wayland-mute")
            << QStringLiteral("mute socket");
        QTest::newRow("the Wayland platform asked for, a socket that does not answer")
            << QStringLiteral("QT_QPA_PLATFORM") << QStringLiteral("wayland")
            << QStringLiteral("mute socket");
    }

    void saysSoWithoutADisplay()
    {
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QFETCH(QString, server);

        QProcessEnvironment env = environment(false);
        if (!variable.isEmpty())
            env.insert(variable, value);

        // A socket in the runtime folder that is bound and closed, or listening and never read.
        int socketFd = -1;
        const auto closeSocket = qScopeGuard([&socketFd] {
            if (socketFd >= 0)
                ::close(socketFd);
        });
        if (server.endsWith(QStringLiteral("socket"))) {
            const QString name = variable == QStringLiteral("WAYLAND_DISPLAY")
                ? value
                : QStringLiteral("wayland-0");
            const QByteArray path = QFile::encodeName(QDir(runtimeDir()).filePath(name));
            QFile::remove(QString::fromLocal8Bit(path));
            socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
            QVERIFY(::bind(socketFd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
            if (server == QStringLiteral("mute socket"))
                QVERIFY(::listen(socketFd, 8) == 0);
            else
                ::close(std::exchange(socketFd, -1));
        }
        // A real X server, stopped: it takes connections (the system queues them) and never
        // answers.
        QProcess xServer;
        const auto endXServer = qScopeGuard([&xServer] {
            if (xServer.state() != QProcess::NotRunning) {
                ::kill(pid_t(xServer.processId()), SIGCONT);
                xServer.terminate();
                xServer.waitForFinished();
            }
        });
        if (server == QStringLiteral("stopped X server")) {
            const QString display = startXServer(xServer);
            QVERIFY2(!display.isEmpty(), "Xvfb did not start");
            ::kill(pid_t(xServer.processId()), SIGSTOP);
            env.insert(variable, display);
        }
        QTemporaryDir workingDirectory; // where a core file would land
        QVERIFY(workingDirectory.isValid());

        const Outcome outcome = run({}, env, workingDirectory.path());
        QCOMPARE(outcome.status, QProcess::NormalExit);
        QCOMPARE(outcome.code, 1);
        QCOMPARE(outcome.err,
                 QByteArray("LiFi Menu needs a graphical session (no display found).\n"));
        QCOMPARE(outcome.out, QByteArray());
        QCOMPARE(QDir(workingDirectory.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList());
        QCOMPARE(sandbox.toolCommands(), QList<QStringList>());
        QVERIFY(!QFile::exists(lockFile()));
    }

    void leavesNoCoreAndNoWayIn()
    {
        rlimit inherited{};
        getrlimit(RLIMIT_CORE, &inherited);
        if (inherited.rlim_cur == 0)
            QSKIP("core files are already off for this suite: the program's own limit cannot be "
                  "told from the inherited one");

        // A dumpable process started the same way shows that the reader can tell the two apart.
        QProcess dumpable;
        QStringList peer = withoutPtraceCapability();
        peer << QStringLiteral("sleep") << QStringLiteral("60");
        dumpable.start(peer.takeFirst(), peer);
        QVERIFY(dumpable.waitForStarted());
        QTRY_VERIFY(executableVisible(dumpable.processId()));
        dumpable.kill();
        dumpable.waitForFinished();

        QProcess app;
        QVERIFY(startRunning(app, withoutPtraceCapability()));
        const qint64 pid = app.processId();
        QCOMPARE(coreLimits(pid), (QStringList{"0", "0"}));
        QVERIFY(!executableVisible(pid));

        int code = 0;
        QVERIFY(endWith(app, SIGTERM, &code));
        QCOMPARE(code, 128 + SIGTERM);
    }

    void endsOnSignal_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<bool>("duringStartUp");

        QTest::newRow("SIGTERM") << int(SIGTERM) << false;
        QTest::newRow("SIGINT") << int(SIGINT) << false;
        QTest::newRow("SIGHUP") << int(SIGHUP) << false;
        // While the start-up still waits for the tool's first answer, before the event loop runs.
        QTest::newRow("SIGTERM during the start-up") << int(SIGTERM) << true;
    }

    // Ends with the status a shell gives a process killed by the signal, through the way out
    // that frees the lock: the file is gone, and a new start runs instead of saying "already
    // running".
    void endsOnSignal()
    {
        QFETCH(int, number);
        QFETCH(bool, duringStartUp);

        QProcess app;
        if (duringStartUp) {
            QFile::remove(pausedFile());
            QProcessEnvironment env = environment(true);
            env.insert(QStringLiteral("BEAMCTL_PATH"), stallingTool);
            env.insert(QStringLiteral("PAUSE_ON"), QStringLiteral("-d"));
            app.setProcessEnvironment(env);
            app.start(TestSupport::appPath(), {});
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pausedFile()), 20000);
        } else {
            QVERIFY(startRunning(app, {}, true));
        }
        QVERIFY(QFile::exists(lockFile()));
        int code = 0;
        QVERIFY(endWith(app, number, &code));
        QCOMPARE(code, 128 + number);
        QVERIFY(!QFile::exists(lockFile()));

        QProcess again;
        QVERIFY(startRunning(again));
        QCOMPARE(again.state(), QProcess::Running);
        QVERIFY(!again.readAllStandardError().contains("already running"));
        QVERIFY(endWith(again, SIGTERM, &code));
        QCOMPARE(code, 128 + SIGTERM);
    }

    // nohup starts the program with SIGHUP ignored, and so it stays: the program polls on.
    void keepsAHangupIgnoredByItsStarter()
    {
        QProcess app;
        QVERIFY(startRunning(app, {QStringLiteral("nohup")}, true));
        ::kill(pid_t(app.processId()), SIGHUP);
        sandbox.clearToolLog();
        QTRY_VERIFY_WITH_TIMEOUT(sandbox.toolCommands().contains(QStringList{"-s"}), 10000);
        QCOMPARE(app.state(), QProcess::Running);
        int code = 0;
        QVERIFY(endWith(app, SIGTERM, &code));
        QCOMPARE(code, 128 + SIGTERM);
    }

    void keepsPollingAToolThatCannotRun_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<QByteArray>("line");

        QTest::newRow("not executable") << QByteArray("#!/bin/sh\necho ASSOCIATED\n") << false
                                        << QByteArray("error : 13 -> Permission denied");
        QTest::newRow("its interpreter missing")
            << QByteArray("#!/nonexistent/sh\necho ASSOCIATED\n") << true
            << QByteArray("error : 2 -> No such file or directory");
        QTest::newRow("no #! line") << QByteArray("echo ASSOCIATED\n") << true
                                    << QByteArray("error : 8 -> Exec format error");
    }

    // A tool that is there but cannot be run is not the missing tool: no notice, the polls go
    // on, and each one prints the start's error on standard output, as the README says.
    void keepsPollingAToolThatCannotRun()
    {
        QFETCH(QByteArray, script);
        QFETCH(bool, executable);
        QFETCH(QByteArray, line);

        const QString tool = sandbox.writeScript(QStringLiteral("unrunnable-beamctl"), script);
        if (!executable)
            QVERIFY(QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner));
        QProcessEnvironment env = environment(true);
        env.insert(QStringLiteral("BEAMCTL_PATH"), tool);
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8")); // strerror's words
        QProcess app;
        app.setProcessEnvironment(env);
        app.start(TestSupport::appPath(), {});
        QVERIFY(app.waitForStarted());

        QByteArrayList lines;
        QList<qint64> seenAt;
        QByteArray pending;
        QElapsedTimer clock;
        clock.start();
        while (lines.size() < 3 && clock.elapsed() < 15000 && app.state() == QProcess::Running) {
            QTest::qWait(20);
            pending += app.readAllStandardOutput();
            for (qsizetype end; (end = pending.indexOf('\n')) >= 0; pending.remove(0, end + 1)) {
                lines << pending.left(end);
                seenAt << clock.elapsed();
            }
        }
        QCOMPARE(app.state(), QProcess::Running);
        QCOMPARE(lines, (QByteArrayList{line, line, line}));
        for (qsizetype i = 1; i < seenAt.size(); ++i) {
            const qint64 gap = seenAt.at(i) - seenAt.at(i - 1);
            QVERIFY2(gap > 1500 && gap < 2600, qPrintable(QString::number(gap)));
        }
        int code = 0;
        QVERIFY(endWith(app, SIGTERM, &code));
        QCOMPARE(code, 128 + SIGTERM);
    }

    void leavesNoToolBehind_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("xServerDies");
        QTest::addColumn<bool>("killed"); // SIGKILL; else SIGTERM
        QTest::newRow("stuck on the status") << QStringLiteral("-s") << false << false;
        QTest::newRow("stuck on the list") << QStringLiteral("-l") << false << false;
        // Qt calls exit() when the X connection breaks: no event loop runs after that.
        QTest::newRow("the X server killed, stuck on the status")
            << QStringLiteral("-s") << true << false;
        // No code of the program runs: the tool goes by the parent-death signal, which is the
        // tool's own (its helper, a child of the tool, is out of reach then).
        QTest::newRow("the program killed, stuck on the status")
            << QStringLiteral("-s") << false << true;
    }

    // The tool the program is waiting for goes with it, its helper too.
    void leavesNoToolBehind()
    {
        QFETCH(QString, command);
        QFETCH(bool, xServerDies);
        QFETCH(bool, killed);

        const QString helperPidFile = QDir(sandbox.path()).filePath(QStringLiteral("helper.pid"));
        QFile::remove(hungPidFile());
        QFile::remove(helperPidFile);
        QProcessEnvironment env = environment(true);
        env.insert(QStringLiteral("BEAMCTL_PATH"), stallingTool);
        env.insert(QStringLiteral("STALL_ON"), command);
        QProcess xServer;
        if (xServerDies) {
            const QString display = startXServer(xServer);
            QVERIFY2(!display.isEmpty(), "Xvfb did not start");
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            env.insert(QStringLiteral("DISPLAY"), display);
            // exit() is no leak to report.
            env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        }
        QProcess app;
        app.setProcessEnvironment(env);
        app.start(TestSupport::appPath(), {});
        const auto pidIn = [](const QString &file) {
            QFile f(file);
            return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : 0;
        };
        qint64 tool = 0, helper = 0;
        QTRY_VERIFY_WITH_TIMEOUT((tool = pidIn(hungPidFile())) > 0, 20000);
        QTRY_VERIFY((helper = pidIn(helperPidFile)) > 0);
        QVERIFY(!processGone(tool) && !processGone(helper));

        if (xServerDies) {
            xServer.terminate(); // it goes at once, and takes its socket and lock file along
            xServer.waitForFinished();
        } else {
            ::kill(pid_t(app.processId()), killed ? SIGKILL : SIGTERM);
        }
        QElapsedTimer clock;
        clock.start();
        while (!(processGone(tool) && (killed || processGone(helper))) && clock.elapsed() < 3000)
            QTest::qWait(20);
        const bool toolGone = processGone(tool), helperGone = killed || processGone(helper);
        for (qint64 pid : {tool, helper})
            ::kill(pid_t(pid), SIGKILL);
        QVERIFY2(toolGone, "the tool still runs 3 s after the program was told to end");
        QVERIFY2(helperGone, "the tool's helper still runs 3 s after the program was told to end");

        QVERIFY(finished(app));
        if (killed) {
            QCOMPARE(app.exitStatus(), QProcess::CrashExit);
            return;
        }
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        if (xServerDies) {
            QCOMPARE(app.exitCode(), 1);
            return;
        }
        QCOMPARE(app.exitCode(), 128 + SIGTERM);
        QVERIFY(!QFile::exists(lockFile()));
    }
};

QTEST_GUILESS_MAIN(TestShell)
#include "test_shell.moc"
