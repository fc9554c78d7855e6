#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <sys/types.h>

// One run of a program with a pipe on its standard output, driven by the event loop: no shell,
// one argv entry per argument, standard input and error inherited, its own process group.
// Its result comes once, when the program has closed its output (end of file), never from inside
// the call that started it. The program is reaped when it exits, without anyone waiting for it
// (one that exits while a helper of its group still holds the pipe, within a tenth of a second).
//
// Two limits: past the time limit, or once the output grows past the output limit, the program's
// whole process group is killed and the result holds what was read so far. A program that has
// closed its output but lingers is killed at the time limit too, so that none is left behind.
//
// How a run is watched depends on the system: ToolProcessLinux.cpp (Linux-only calls) or
// ToolProcessPortable.cpp (POSIX calls only: a socket notifier per pipe, posix_spawn, waitpid).
// The build links exactly one of them.
class ToolRun
{
public:
    struct Result
    {
        QByteArray output;
        int spawnError = 0; // errno of a failed start, 0 when the program ran
        bool timedOut = false; // killed at the time limit before it closed its output
        bool overflowed = false; // killed for writing more than the output limit
    };
    using Done = std::function<void(const Result &result)>;

    static constexpr qsizetype k_unlimitedOutput = -1;

    // A run that answers a function, with no object of its own to make, connect and delete: done
    // is called once with the result (at once for a start that fails while no application object
    // exists, as no event loop could deliver it). A run still going when the application object
    // goes is stopped with it (its process group killed), and done is not called.
    static void start(const QString &program, const QStringList &arguments,
                      std::chrono::milliseconds limit, qsizetype outputLimit, Done done);

    ToolRun(const ToolRun &) = delete;
    ToolRun &operator=(const ToolRun &) = delete;

protected:
    ToolRun() = default;
    virtual ~ToolRun() = default;

    // Starts the program and watches it until its result has been delivered: 0, or the errno of
    // a start that failed (nothing is watched then, and nothing delivered).
    int launch(const QString &program, const QStringList &arguments,
               std::chrono::milliseconds limit, qsizetype outputLimit);
    // Hands the result to whoever waits for it; the run may be gone when this returns.
    virtual void deliver() = 0;
    // The application object is going and the run still waits for its answer.
    virtual void applicationEnds() { }

    Result m_result;
    bool m_finished = false;
    pid_t m_pid = -1;

private:
    // The run table, and the backend (one per system) that watches its runs.
    friend class ToolRuns;
    friend class EpollRuns;
    friend class PortableRuns;

    quint64 m_id = 0;
    int m_fd = -1;
    int m_exitWatch = -1; // the backend's watch on the exit of a run that goes on for a while
    qsizetype m_outputLimit = k_unlimitedOutput;
    bool m_reaped = false;
    bool m_streaming = false; // its output is read as it comes, not only once it is complete
    std::chrono::steady_clock::time_point m_deadline;
};

// A run as an object: finished() comes once with the result. Deleting it before then stops the
// program.
class ToolProcess : public QObject, private ToolRun
{
    Q_OBJECT
public:
    using Result = ToolRun::Result;
    using ToolRun::k_unlimitedOutput;

    static ToolProcess *start(const QString &program, const QStringList &arguments,
                              std::chrono::milliseconds limit,
                              qsizetype outputLimit = k_unlimitedOutput, QObject *parent = nullptr);
    ~ToolProcess() override;

    const Result &result() const { return m_result; }
    bool isFinished() const { return m_finished; }
    // Deleted right after finished() has been emitted (and handled), without a trip through the
    // event loop.
    void setDeleteWhenFinished(bool on) { m_deleteWhenFinished = on; }

    // Kills every process group that a run started and that may still be alive, at once, and
    // starts no run after it (those report ECANCELED as their start error): for a program that
    // is ending. It is called from the event loop, not from a signal handler.
    static void stopAll();
    // Process groups started and not yet reaped (running, or done with their output).
    static int liveCount();
    // Kills every process group that a run started and that has not been reaped, and nothing
    // else: async-signal-safe, for the ways out that run no event loop (exit(), an uncaught
    // exception, a fatal signal).
    static void killAllNow() noexcept;

signals:
    void finished(const ToolProcess::Result &result);

private:
    explicit ToolProcess(QObject *parent);
    void deliver() override;

    bool m_deleteWhenFinished = false;
};
