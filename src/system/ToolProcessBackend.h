#pragma once

#include <QHash>
#include <QObject>

#include <chrono>
#include <sys/types.h>

class QTimer;
class ToolRun;

// What a backend of the runner provides (ToolProcessLinux.cpp or ToolProcessPortable.cpp, one
// of them linked in), and what ToolProcess.cpp shares with both.
namespace ToolBackend {

// Provided by the backend.
// A pipe for a run's output whose ends the tool does not inherit (the write end becomes its
// standard output only): 0, or the errno of the failure.
int makePipe(int fds[2]);
// Starts the program with `out` as its standard output, in a process group of its own, with
// default signal handling and nothing blocked: 0 and its pid, or the errno of the failure. The
// argument vector ends with a null pointer.
int spawnChild(const char *path, char *const argv[], int out, pid_t *pid);

// Shared by both.
// Starts the program with a pipe on its standard output, in a process group of its own, and
// watches the run until its answer has been delivered: 0, or the errno of a start that failed
// (nothing is watched then).
int launch(ToolRun *run, const char *path, char *const argv[]);
// True when the child has exited and has been reaped (or was never ours to reap).
bool tryWait(pid_t pid);
// The end of a program's output comes as it closes its files on the way out, a moment before it
// can be reaped: a few yields of the processor usually cover that moment.
bool reapExiting(pid_t pid);
// The process groups that killAllNow() kills: each from its start until its leader is reaped.
void groupStarted(pid_t pid);

} // namespace ToolBackend

// Every run under way and every program that outlived its output, kept the same way whatever
// watches them: the answer as it grows, the time limits (one timer, armed for the nearest
// deadline), cancelling, stopping everything, and reaping. The backend, the one instance, says
// how a pipe is watched and read and how an exit is noticed.
class ToolRuns : public QObject
{
public:
    using Clock = std::chrono::steady_clock;

    // Provided by the backend.
    static ToolRuns &instance();

    bool isStopped() const;
    // A run whose program has started, with the read end of its pipe.
    void begin(ToolRun *run, pid_t pid, int fd);
    // The run is no longer wanted: its process group goes, and the program is reaped when it
    // has exited.
    void cancel(ToolRun *run);
    // Kills every process group not yet reaped, gives them a short while to be reaped, and
    // starts no run after it.
    void stopAll();
    int liveCount() const;
    // The application object is going: each run still under way is told.
    void applicationEnds();

protected:
    // A program that has closed its output and not exited yet.
    struct Linger
    {
        int exitWatch = -1; // the backend's, where it has one
        Clock::time_point deadline;
        bool killed = false;
    };

    ToolRuns();

    // The backend's part.
    // Starts watching a new run's pipe.
    virtual void watch(ToolRun *run) = 0;
    // Stops watching the run (its pipe, and its exit where that is watched) and closes its pipe.
    virtual void unwatch(ToolRun *run) = 0;
    // Starts watching the exit of a program that outlived its output.
    virtual void watchExit(pid_t pid, Linger &linger) = 0;
    // A lingering program has been reaped and is no longer in the table.
    virtual void exitReaped(const Linger &linger);
    // No run is under way and no program lingers.
    virtual void idle();
    // A backend that looks at its runs now and then, while any goes on, asks for the next look
    // here: the watchdog fires within k_lookEvery, and lookAtRuns() says whether to look again.
    // A run costs the event loop one timer this way, not two.
    void lookSoon();
    virtual bool lookAtRuns();
    static constexpr std::chrono::milliseconds k_lookEvery{100};

    // Adds what was read to the answer; false once the answer has grown past the output limit,
    // which ends the run.
    bool take(ToolRun *run, const char *data, ssize_t size);
    // The answer is complete (or cut at a limit, kill): it goes out now, whether or not the
    // program has exited yet.
    void endOutput(ToolRun *run, bool kill);
    // Reaps the lingering program if it has exited.
    void reap(pid_t pid);
    // Reaps whatever has exited, running or lingering.
    void reapExited();

    QHash<quint64, ToolRun *> m_reading;
    QHash<pid_t, Linger> m_lingering;

private:
    // Reaped when it exits, killed with its group at its deadline (unless killed already).
    void linger(pid_t pid, Clock::time_point deadline, bool killed);
    void arm(Clock::time_point deadline);
    void deadlines();
    // With nothing left to watch, the timers stop: between two runs, nothing of the runner's
    // wakes the program.
    void stopIdleTimers();

    QTimer *m_watchdog = nullptr; // the nearest deadline
    Clock::time_point m_armedFor;
    bool m_stopped = false;
};
