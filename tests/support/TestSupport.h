#pragma once

#include "core/ConnectionAttempt.h"
#include "support/SessionSupport.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

class MenuController;

// What the suites share: a private place for preferences and for the simulated adapter, and a
// reader for the simulator's command log.
namespace TestSupport {

// A fresh folder that holds this suite's preferences, the simulator's state and its command log.
// Points QSettings and BEAMCTL_PATH (the simulator) at it for the rest of the process.
class Sandbox
{
public:
    Sandbox();
    QString path() const { return m_dir.path(); }
    QString statePath() const;
    QString logPath() const;
    QString settingsFile() const;

    // The commands the tool received so far, one argument list per run.
    QList<QStringList> toolCommands() const;
    void clearToolLog() const;
    // Writes a scenario file (JSON text) and makes the simulator use it.
    void useScenario(const QByteArray &json) const;
    // Makes every later tool run use this executable instead of the simulator.
    void useTool(const QString &path) const;
    // Writes an executable script into the sandbox and returns its path.
    QString writeScript(const QString &name, const QByteArray &body) const;

private:
    QTemporaryDir m_dir;
};

// Runs the work with the file descriptor (1 or 2) sent to a file, and gives what it wrote.
QByteArray captureOutput(int fd, const std::function<void()> &work);

// A tool of the test's own: it appends its arguments to the sandbox's log the way the simulator
// does, answers -s with the contents of the file "status" and -l with the file "list" (both in the
// sandbox, written with setReply), and prints nothing for other commands.
QString scriptedTool(const Sandbox &sandbox);
void setReply(const Sandbox &sandbox, const QString &command, const QByteArray &reply);

// Children of this process that have exited but were never reaped.
int zombieChildren();

// How many times the bytes occur in the writable memory of a running process (its heap, its
// stacks, its anonymous mappings; a reservation past 256 MiB, such as a sanitizer's shadow, is
// left out), or -1 when that memory cannot be read.
qsizetype occurrencesInMemory(qint64 pid, const QByteArray &needle);

// Runs the event loop until the controller has nothing under way (true), or the time is up.
bool settle(MenuController *controller, int timeoutMs = 30000);
// The password the controller finds kept for a network ("" when none), through its own lookup.
QString keptPassword(MenuController *controller, const QString &ssid);
// Keeps a password through the controller, and waits until it is written.
void keepPassword(MenuController *controller, const QString &ssid, const QString &password);
// Forgets a network's password through the controller, and waits until it is gone.
void forgetPassword(MenuController *controller, const QString &ssid);
// An attempt to join ssid, brought where a test starts from through the attempt's own
// operations: a user's join (counted) or the start-up's (not), with a password or not, and that
// many "not connected" reports seen.
ConnectionAttempt attemptUnderWay(const QString &ssid, bool counted, bool withPassword,
                                  int failures = 0);

// secret-tool run with these arguments and this input: its exit code (-1: it did not run).
int secretTool(const QStringList &args, const QByteArray &input = {});

QString simulatorPath();
QString appPath();

} // namespace TestSupport
