/*
 * Gives the test suites a sandboxed environment and probes of the running process. Sandbox owns a
 * temporary folder and, when it is constructed, points settings, XDG config and the tool's
 * environment variables at it; later calls write scenarios, scripts and replies there and read the
 * tool log back. The other helpers capture a file descriptor's output, scan /proc for zombie
 * children or bytes in memory, run the event loop until the controller is idle, and run
 * secret-tool.
 */
#include "support/TestSupport.h"

#include "system/Preferences.h"
#include "system/StandardOutput.h"
#include "ui/MenuController.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSettings>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <unistd.h>

namespace TestSupport {

Sandbox::Sandbox()
{
    Q_ASSERT(m_dir.isValid());
    // These names, with the QSettings path set below, put the settings at
    // <dir>/lifi-menu/lifi-menu.conf, the path settingsFile returns.
    QCoreApplication::setOrganizationName(QStringLiteral("lifi-menu"));
    QCoreApplication::setApplicationName(QStringLiteral("lifi-menu"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
    qputenv("XDG_CONFIG_HOME", m_dir.path().toLocal8Bit());
    qputenv("BEAMCTL_PATH", simulatorPath().toLocal8Bit());
    qputenv("BEAMCTL_SIM_STATE", statePath().toLocal8Bit());
    qputenv("BEAMCTL_SIM_LOG", logPath().toLocal8Bit());
    // A connect delay of 0 makes simulated joins finish at once; a test can raise it after
    // construction.
    qputenv("BEAMCTL_SIM_CONNECT_MS", "0");
    // Cleared because the environment lasts for the whole process, so a scenario or missing
    // adapter set earlier does not carry over.
    qunsetenv("BEAMCTL_SIM_SCENARIO");
    qunsetenv("BEAMCTL_SIM_NO_ADAPTER");
    // Reloaded last, after the settings path has moved, so preferences are read from the sandbox.
    Preferences::reload();
}

QString Sandbox::statePath() const
{
    return m_dir.filePath(QStringLiteral("sim.state"));
}

QString Sandbox::logPath() const
{
    return m_dir.filePath(QStringLiteral("tool.log"));
}

QString Sandbox::settingsFile() const
{
    return m_dir.filePath(QStringLiteral("lifi-menu/lifi-menu.conf"));
}

QList<QStringList> Sandbox::toolCommands() const
{
    QList<QStringList> commands;
    QFile log(logPath());
    if (!log.open(QIODevice::ReadOnly))
        return commands;
    while (!log.atEnd()) {
        // Each non-empty line is one run's JSON array; a line that is not a JSON array adds an
        // empty argument list. With no log yet, the result is an empty list.
        const QByteArray line = log.readLine().trimmed();
        if (line.isEmpty())
            continue;
        QStringList args;
        for (const QJsonValue &v : QJsonDocument::fromJson(line).array())
            args << v.toString();
        commands << args;
    }
    return commands;
}

void Sandbox::clearToolLog() const
{
    QFile::remove(logPath());
}

void Sandbox::useScenario(const QByteArray &json) const
{
    const QString file = m_dir.filePath(QStringLiteral("scenario.json"));
    QFile f(file);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(json);
    qputenv("BEAMCTL_SIM_SCENARIO", file.toLocal8Bit());
}

void Sandbox::useTool(const QString &path) const
{
    qputenv("BEAMCTL_PATH", path.toLocal8Bit());
}

QString Sandbox::writeScript(const QString &name, const QByteArray &body) const
{
    const QString file = m_dir.filePath(name);
    QFile f(file);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        f.write(body);
        f.close();
        // Owner read, write and execute only, so the path can be started as a program.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    return file;
}

QByteArray captureOutput(int fd, const std::function<void()> &work)
{
    // The program's lines go out on a thread of their own: what came before is written first,
    // and what the work wrote is all written before it is read.
    StandardOutput::drain(5000);
    // Flushes stdio before the descriptor is swapped, so text buffered earlier goes to the real
    // stream and not into the file.
    std::fflush(fd == 1 ? stdout : stderr);
    QTemporaryFile file;
    if (!file.open())
        return QByteArray();
    // Keeps a duplicate of the original descriptor to restore after work; dup2 then makes fd write
    // into the temporary file.
    const int saved = dup(fd);
    dup2(file.handle(), fd);
    work();
    StandardOutput::drain(5000);
    std::fflush(fd == 1 ? stdout : stderr);
    dup2(saved, fd);
    close(saved);
    file.seek(0);
    return file.readAll();
}

QString scriptedTool(const Sandbox &sandbox)
{
    // The log line is a JSON array of the arguments, like the simulator's (plain names only).
    return sandbox.writeScript(
        QStringLiteral("scripted-beamctl"),
        QStringLiteral("#!/bin/sh\n"
                       "dir='%1'\n"
                       "line='['; sep=''\n"
                       "for a in \"$@\"; do line=\"$line$sep\\\"$a\\\"\"; sep=','; done\n"
                       "printf '%s]\\n' \"$line\" >> \"$dir/tool.log\"\n"
                       "case \"$1\" in\n"
                       "  -s) cat \"$dir/status\" 2>/dev/null ;;\n"
                       "  -l) cat \"$dir/list\" 2>/dev/null ;;\n"
                       "esac\n")
            .arg(sandbox.path())
            .toUtf8());
}

void setReply(const Sandbox &sandbox, const QString &command, const QByteArray &reply)
{
    // "-s" selects the file status; any other command, not only -l, selects list.
    QFile f(QDir(sandbox.path()).filePath(command == QLatin1String("-s") ? "status" : "list"));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(reply);
}

int zombieChildren()
{
    int zombies = 0;
    const QByteArray self = QByteArray::number(getpid());
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The command name in parentheses may hold spaces or ')', so fields are taken two
        // characters past the last ')'. For "123 (a b) Z 456 ...", field 0 is the state Z and
        // field 1 the parent pid 456.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        zombies += fields.size() > 1 && fields.at(0) == "Z" && fields.at(1) == self ? 1 : 0;
    }
    return zombies;
}

qsizetype occurrencesInMemory(qint64 pid, const QByteArray &needle)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    QFile memory(QStringLiteral("/proc/%1/mem").arg(pid));
    if (needle.isEmpty() || !maps.open(QIODevice::ReadOnly) || !memory.open(QIODevice::ReadOnly))
        return -1;
    constexpr quint64 kLargest = 256ull * 1024 * 1024;
    qsizetype found = 0;
    bool readAny = false;
    // Each maps line reads "start-end perms ..." with hex addresses; only mappings whose
    // permissions begin with rw are read.
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2 || !fields.at(1).startsWith("rw"))
            continue;
        const QList<QByteArray> range = fields.at(0).split('-');
        bool ok1 = false, ok2 = false;
        const quint64 start = range.value(0).toULongLong(&ok1, 16);
        const quint64 end = range.value(1).toULongLong(&ok2, 16);
        // Skips ranges that do not parse, are empty or reversed, or span more than 256 MiB.
        if (!ok1 || !ok2 || end <= start || end - start > kLargest)
            continue;
        if (!memory.seek(qint64(start)))
            continue;
        const QByteArray bytes = memory.read(qint64(end - start));
        readAny = readAny || !bytes.isEmpty();
        // Searching again from at + 1 counts overlapping matches: "aa" in "aaa" counts 2.
        for (qsizetype at = bytes.indexOf(needle); at >= 0; at = bytes.indexOf(needle, at + 1))
            ++found;
    }
    // Returns -1 when no region yielded any bytes, so an unreadable process is not reported as
    // zero matches.
    return readAny ? found : -1;
}

bool settle(MenuController *controller, int timeoutMs)
{
    // Posted work (a header update, a deletion) is part of what an operation leaves behind.
    const bool idle = waitFor([controller] { return controller->isIdle(); }, timeoutMs);
    // Runs once after the wait, whether or not idle came in time; the result still tells only
    // whether it did.
    QCoreApplication::sendPostedEvents();
    return idle;
}

QString keptPassword(MenuController *controller, const QString &ssid)
{
    return keptPassword(controller->session(), ssid);
}

void keepPassword(MenuController *controller, const QString &ssid, const QString &password)
{
    keepPassword(controller->session(), ssid, password);
}

void forgetPassword(MenuController *controller, const QString &ssid)
{
    forgetPassword(controller->session(), ssid);
}

ConnectionAttempt attemptUnderWay(const QString &ssid, bool counted, bool withPassword,
                                  int failures)
{
    ConnectionAttempt attempt;
    // counted picks joinSent, otherwise launchJoinSent; notConnectedSeen then runs once per
    // failure, and not at all for 0.
    if (counted)
        attempt.joinSent(ssid, withPassword);
    else
        attempt.launchJoinSent(ssid, withPassword);
    for (int i = 0; i < failures; ++i)
        attempt.notConnectedSeen();
    return attempt;
}

QString simulatorPath()
{
    // LIFI_SIM_PATH and LIFI_APP_PATH are string literals supplied by the build.
    return QStringLiteral(LIFI_SIM_PATH);
}

QString appPath()
{
    return QStringLiteral(LIFI_APP_PATH);
}

int secretTool(const QStringList &args, const QByteArray &input)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), args);
    if (!tool.waitForStarted(5000))
        return -1;
    tool.write(input);
    // Closing stdin lets the tool see the end of its input. It then gets up to 10 s, and an
    // abnormal exit also yields -1.
    tool.closeWriteChannel();
    tool.waitForFinished(10000);
    return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
}

} // namespace TestSupport
