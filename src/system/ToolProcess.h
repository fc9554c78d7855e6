#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

class ToolWatch;

// One run of a program with a pipe on its standard output, driven by the event loop: no shell,
// one argv entry per argument, standard input from /dev/null, standard error inherited, its own
// process group. QProcess starts the program and reaps it; the runner reads the pipe itself, so
// that its result comes once, when every holder of the program's output has closed it (end of
// file), not when the program exits, and never from inside the call that started it. The program
// is reaped when it exits, without anyone waiting for it (one that exits while a helper of its
// group still holds the pipe too).
//
// Two limits: past the time limit, or once the output grows past the output limit, the program's
// whole process group is killed and the result holds what was read so far. A program that has
// closed its output but lingers is killed at the time limit too, so that none is left behind.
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

    ToolRun() = delete;
};

// A run as an object: finished() comes once with the result. Deleting it before then stops the
// program.
class ToolProcess : public QObject
{
    Q_OBJECT
public:
    using Result = ToolRun::Result;
    static constexpr qsizetype k_unlimitedOutput = ToolRun::k_unlimitedOutput;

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
    void deliver(Result &&result);

    QPointer<ToolWatch> m_watch;
    Result m_result;
    bool m_finished = false;
    bool m_deleteWhenFinished = false;
};
