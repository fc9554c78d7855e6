// The runner on any POSIX system (macOS, the BSDs, and Linux on request): a pipe made
// close-on-exec with fcntl, posix_spawn, a socket notifier on each pipe being read, and waitpid
// for the exits. It costs the event loop more than the Linux one (a notifier turned on and off
// per run, a wake-up for the answer and one for its end), which the benchmark shows beside it.
#include "platform/ToolProcess.h"

#include "platform/ToolProcessBackend.h"

#include <QHash>
#include <QList>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <unistd.h>

extern char **environ;

using Clock = std::chrono::steady_clock;

namespace {

using ToolBackend::reapExiting;
using ToolBackend::tryWait;

bool setFdFlag(int fd, int flag)
{
    const int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && ::fcntl(fd, F_SETFD, flags | flag) == 0;
}

// A pipe whose ends the tool does not inherit (its write end is given to it as its standard
// output only). Between pipe() and fcntl() a program started from another thread would inherit
// them: runs are started from the main thread, and the program starts no other child.
int makePipe(int fds[2])
{
    if (::pipe(fds) != 0)
        return errno;
    for (int i = 0; i < 2; ++i) {
        if (!setFdFlag(fds[i], FD_CLOEXEC)) {
            const int error = errno;
            ::close(fds[0]);
            ::close(fds[1]);
            return error;
        }
    }
    // With standard output closed, the write end may be 1 itself: it is moved out of the way, so
    // that the child's dup2() clears nothing it should not.
    if (fds[1] == STDOUT_FILENO) {
        const int moved = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 3);
        const int error = errno;
        ::close(fds[1]);
        if (moved < 0) {
            ::close(fds[0]);
            return error;
        }
        fds[1] = moved;
    }
    const int flags = ::fcntl(fds[0], F_GETFL);
    if (flags < 0 || ::fcntl(fds[0], F_SETFL, flags | O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        return error;
    }
    return 0;
}

// Starts the program with the pipe's write end as its standard output, in its own process group,
// with default signal handling and nothing blocked; 0, or the errno of the failure (posix_spawn
// reports a failed exec as its own result on the systems this runs on).
int spawnChild(const char *path, char *const argv[], int out, pid_t *pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    int error = posix_spawn_file_actions_init(&actions);
    if (error != 0)
        return error;
    error = posix_spawnattr_init(&attributes);
    if (error != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return error;
    }
    sigset_t defaults, none;
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    sigemptyset(&none);
    error = posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    if (error == 0)
        error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF
                                                          | POSIX_SPAWN_SETSIGMASK);
    if (error == 0)
        error = posix_spawnattr_setpgroup(&attributes, 0);
    if (error == 0)
        error = posix_spawnattr_setsigdefault(&attributes, &defaults);
    if (error == 0)
        error = posix_spawnattr_setsigmask(&attributes, &none);
    pid_t child = -1;
    if (error == 0)
        error = posix_spawn(&child, path, &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error == 0) {
        ToolBackend::groupStarted(child);
        *pid = child;
    }
    return error;
}

} // namespace

// Every run under way: the pipes being read, each behind a socket notifier (kept for the next run
// once its run is done), and the programs that outlived their output. One timer, armed for the
// nearest deadline, enforces the time limits; another looks for exits every 50 ms while a run
// goes on or a program lingers.
class ToolRuns : public QObject
{
public:
    static ToolRuns &instance()
    {
        static ToolRuns *runs = new ToolRuns; // lives as long as the process: children may outlive Qt
        return *runs;
    }

    bool isStopped() const { return m_stopped; }

    void begin(ToolProcess *run, pid_t pid, int fd)
    {
        run->m_pid = pid;
        run->m_fd = fd;
        QSocketNotifier *notifier = m_spare.isEmpty() ? newNotifier() : m_spare.takeLast();
        notifier->setSocket(run->m_fd);
        notifier->setEnabled(true);
        m_reading.insert(run->m_id, run);
        m_watching.insert(run->m_fd, {run->m_id, notifier});
        arm(run->m_deadline);
        if (!m_poll->isActive())
            m_poll->start();
    }

    void cancel(ToolProcess *run)
    {
        if (!m_reading.remove(run->m_id))
            return;
        release(run);
        ::kill(-run->m_pid, SIGKILL);
        if (!run->m_reaped && !tryWait(run->m_pid))
            linger(run->m_pid, run->m_deadline, true);
    }

    void stopAll()
    {
        m_stopped = true;
        for (ToolProcess *run : std::as_const(m_reading))
            ::kill(-run->m_pid, SIGKILL);
        for (auto it = m_lingering.cbegin(); it != m_lingering.cend(); ++it)
            ::kill(-it.key(), SIGKILL);
        // As on Linux: a short while for the killed children to be reaped.
        for (int round = 0; round < 50 && liveCount() > 0; ++round) {
            for (ToolProcess *run : std::as_const(m_reading)) {
                if (!run->m_reaped && tryWait(run->m_pid))
                    run->m_reaped = true;
            }
            const QList<pid_t> pids = m_lingering.keys();
            for (pid_t pid : pids)
                reap(pid);
            if (liveCount() > 0)
                ::usleep(10000);
        }
    }

    int liveCount() const
    {
        int live = int(m_lingering.size());
        for (const ToolProcess *run : m_reading)
            live += run->m_reaped ? 0 : 1;
        return live;
    }

private:
    struct Watch
    {
        quint64 id = 0;
        QSocketNotifier *notifier = nullptr;
    };
    struct Linger
    {
        Clock::time_point deadline;
        bool killed = false;
    };

    ToolRuns()
    {
        m_watchdog = new QTimer(this);
        m_watchdog->setSingleShot(true);
        m_watchdog->setTimerType(Qt::PreciseTimer);
        connect(m_watchdog, &QTimer::timeout, this, &ToolRuns::deadlines);
        m_poll = new QTimer(this);
        m_poll->setInterval(50);
        connect(m_poll, &QTimer::timeout, this, &ToolRuns::lookForExits);
    }

    QSocketNotifier *newNotifier()
    {
        auto *notifier = new QSocketNotifier(QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this,
                [this](QSocketDescriptor socket) { ready(int(socket)); });
        return notifier;
    }

    // The pipe's notifier goes back to the spares, turned off, and the pipe is closed.
    void release(ToolProcess *run)
    {
        const Watch watch = m_watching.take(run->m_fd);
        if (watch.notifier) {
            watch.notifier->setEnabled(false);
            m_spare.append(watch.notifier);
        }
        ::close(run->m_fd);
        run->m_fd = -1;
    }

    void ready(int fd)
    {
        if (ToolProcess *run = m_reading.value(m_watching.value(fd).id))
            read(run);
    }

    // What the pipe holds now, up to a megabyte a wake-up (the loop comes back while there is
    // more); its end completes the answer.
    void read(ToolProcess *run)
    {
        char buffer[65536];
        for (int round = 0; round < 16; ++round) {
            const ssize_t n = ::read(run->m_fd, buffer, sizeof buffer);
            if (n > 0) {
                if (!take(run, buffer, n))
                    return;
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                endOutput(run, false);
                return;
            } else if (errno == EAGAIN) {
                return;
            }
        }
    }

    // Adds what was read to the answer; false once the answer has grown past the output limit,
    // which ends the run.
    bool take(ToolProcess *run, const char *data, ssize_t size)
    {
        run->m_result.output.append(data, size);
        if (run->m_outputLimit < 0 || run->m_result.output.size() <= run->m_outputLimit)
            return true;
        run->m_result.overflowed = true;
        endOutput(run, true);
        return false;
    }

    // The answer is complete (or cut at a limit): it goes out now, whether or not the program
    // has exited yet.
    void endOutput(ToolProcess *run, bool kill)
    {
        m_reading.remove(run->m_id);
        release(run);
        if (kill)
            ::kill(-run->m_pid, SIGKILL);
        if (!run->m_reaped && !reapExiting(run->m_pid))
            linger(run->m_pid, run->m_deadline, kill);
        run->m_reaped = true;
        if (m_reading.isEmpty() && m_lingering.isEmpty())
            m_poll->stop();
        run->deliver();
    }

    // A program that has closed its output and not exited yet: reaped when it exits (a look
    // every 50 ms), killed with its group at its deadline.
    void linger(pid_t pid, Clock::time_point deadline, bool killed)
    {
        Linger &linger = m_lingering[pid];
        linger.deadline = deadline;
        linger.killed = killed;
        if (!m_poll->isActive())
            m_poll->start();
        if (!killed)
            arm(deadline);
    }

    // A program that exits while a helper of its group still holds the pipe is reaped when it
    // goes, not when the pipe closes; so is one that lingered.
    void lookForExits()
    {
        for (ToolProcess *run : std::as_const(m_reading)) {
            if (!run->m_reaped && tryWait(run->m_pid))
                run->m_reaped = true;
        }
        const QList<pid_t> pids = m_lingering.keys();
        for (pid_t pid : pids)
            reap(pid);
        if (m_reading.isEmpty() && m_lingering.isEmpty())
            m_poll->stop();
    }

    void reap(pid_t pid)
    {
        if (m_lingering.contains(pid) && tryWait(pid))
            m_lingering.remove(pid);
    }

    void arm(Clock::time_point deadline)
    {
        if (m_watchdog->isActive() && m_armedFor <= deadline)
            return;
        m_armedFor = deadline;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        m_watchdog->start(std::max<qint64>(0, left.count()));
    }

    void deadlines()
    {
        const Clock::time_point now = Clock::now();
        QList<quint64> late;
        for (ToolProcess *run : std::as_const(m_reading)) {
            if (run->m_deadline <= now)
                late << run->m_id;
        }
        for (quint64 id : late) {
            if (ToolProcess *run = m_reading.value(id)) {
                run->m_result.timedOut = true;
                // What the program wrote before its time was up is part of the answer (the pipe
                // does not block).
                char buffer[65536];
                ssize_t n;
                bool ended = false;
                while (!ended && (n = ::read(run->m_fd, buffer, sizeof buffer)) > 0)
                    ended = !take(run, buffer, n);
                if (!ended)
                    endOutput(run, true);
            }
        }
        for (auto it = m_lingering.begin(); it != m_lingering.end(); ++it) {
            if (!it->killed && it->deadline <= now) {
                ::kill(-it.key(), SIGKILL); // final: the exit is at hand, and the poll sees it
                it->killed = true;
            }
        }
        std::optional<Clock::time_point> next;
        const auto consider = [&next](Clock::time_point t) {
            if (!next || t < *next)
                next = t;
        };
        for (const ToolProcess *run : std::as_const(m_reading))
            consider(run->m_deadline);
        for (const Linger &linger : std::as_const(m_lingering)) {
            if (!linger.killed)
                consider(linger.deadline);
        }
        if (next)
            arm(*next);
    }

    QTimer *m_watchdog = nullptr; // the nearest deadline
    Clock::time_point m_armedFor;
    QTimer *m_poll = nullptr; // exits, while a run goes on or a program lingers
    QHash<quint64, ToolProcess *> m_reading;
    QHash<int, Watch> m_watching; // by pipe
    QList<QSocketNotifier *> m_spare;
    QHash<pid_t, Linger> m_lingering;
    bool m_stopped = false;
};

bool ToolBackend::isStopped()
{
    return ToolRuns::instance().isStopped();
}

int ToolBackend::launch(ToolProcess *run, const char *path, char *const argv[])
{
    int fds[2];
    if (const int error = makePipe(fds); error != 0)
        return error;
    pid_t pid = -1;
    const int error = spawnChild(path, argv, fds[1], &pid);
    ::close(fds[1]);
    if (error != 0) {
        ::close(fds[0]);
        return error;
    }
    ToolRuns::instance().begin(run, pid, fds[0]);
    return 0;
}

void ToolBackend::cancel(ToolProcess *run)
{
    ToolRuns::instance().cancel(run);
}

void ToolBackend::stopAll()
{
    ToolRuns::instance().stopAll();
}

int ToolBackend::liveCount()
{
    return ToolRuns::instance().liveCount();
}
