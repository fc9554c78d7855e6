// The runner on Linux: every run watched through one epoll set, exits through pidfds, programs
// started with vfork.
#include "platform/ToolProcess.h"

#include "platform/ToolProcessBackend.h"

#include <QHash>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

using Clock = std::chrono::steady_clock;

namespace {

using ToolBackend::reapExiting;
using ToolBackend::tryWait;

// Starts the program with the pipe's write end as its standard output, in its own process group,
// with default signal handling and nothing blocked; 0, or the errno of the failure.
//
// vfork(): the child borrows this process's memory until it has replaced itself, so starting a
// program costs this process no copy of its page tables and no stack to map and unmap (which is
// most of what a start costs us). The child makes system calls only, as vfork() wants; signals
// stay blocked in it until their handlers are gone, so none of ours runs in its borrowed memory.
int spawnChild(const char *path, char *const argv[], int out, pid_t *pid)
{
    const pid_t parent = ::getpid();
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    volatile int childError = 0;
    const pid_t child = vfork();
    if (child == 0) {
        struct sigaction byDefault = {};
        byDefault.sa_handler = SIG_DFL;
        for (int number = 1; number < NSIG; ++number) {
            if (number != SIGKILL && number != SIGSTOP)
                ::sigaction(number, &byDefault, nullptr);
        }
        sigset_t none;
        sigemptyset(&none);
        // The tool dies with this process, however it ends (even by SIGKILL, where no code of
        // ours runs). The signal comes when the thread that started it ends: runs are started
        // from the main thread only. A parent already gone before the request took effect is
        // seen as a new parent.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) {
            childError = ECANCELED;
            ::_exit(127);
        }
        if (::setpgid(0, 0) != 0
            || (out == STDOUT_FILENO ? ::fcntl(out, F_SETFD, 0) : ::dup2(out, STDOUT_FILENO)) < 0
            || ::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) {
            childError = errno;
            ::_exit(127);
        }
        ::execve(path, argv, environ);
        childError = errno;
        ::_exit(127);
    }
    const int error = child < 0 ? errno : childError;
    if (child > 0 && error == 0)
        ToolBackend::groupStarted(child);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (child > 0 && error != 0) {
        // It has already exited: only its exit status is left to collect.
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (error == 0)
        *pid = child;
    return error;
}

} // namespace

// Every run under way, watched through one epoll set behind one socket notifier that is never
// taken down: a run costs the event loop no notifier and no timer of its own. The pipes of the
// runs whose output is read are in the set; so are the pidfds of the programs that outlived their
// output, and of the runs that go on for a while. One timer, armed for the nearest deadline,
// enforces the time limits.
class ToolRuns : public QObject
{
public:
    static ToolRuns &instance()
    {
        static ToolRuns *runs = new ToolRuns; // lives as long as the process: children may outlive Qt
        return *runs;
    }

    bool isStopped() const { return m_stopped; }

    // A run is first watched for the end of its output only (the hang-up of the pipe, which
    // epoll reports unasked): an answer that fits in the pipe, as the tool's always do, costs
    // one wake-up. One that fills the pipe is read as it comes from then on.
    void begin(ToolProcess *run, pid_t pid, int fd)
    {
        run->m_pid = pid;
        run->m_fd = fd;
        m_reading.insert(run->m_id, run);
        epoll_event event{};
        event.events = 0;
        event.data.u64 = key(run->m_id, Pipe);
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, run->m_fd, &event);
        arm(run->m_deadline);
        if (!m_fill->isActive())
            m_fill->start();
    }

    // The run is no longer wanted: its process group goes, and the program is reaped when it
    // has exited.
    void cancel(ToolProcess *run)
    {
        if (!m_reading.remove(run->m_id))
            return;
        ::close(run->m_fd);
        run->m_fd = -1;
        closeExitWatch(run);
        ::kill(-run->m_pid, SIGKILL);
        if (!run->m_reaped && !tryWait(run->m_pid))
            linger(run->m_pid, run->m_deadline, true);
        stopIdleTimers();
    }

    void stopAll()
    {
        m_stopped = true;
        for (ToolProcess *run : std::as_const(m_reading))
            ::kill(-run->m_pid, SIGKILL);
        for (auto it = m_lingering.cbegin(); it != m_lingering.cend(); ++it)
            ::kill(-it.key(), SIGKILL);
        // Killed children go within moments; give them a short while to be reaped, and leave any
        // that hangs in the kernel to the system, which reaps it when this process ends. The
        // runs still report what they read, if the loop runs again.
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
    // What an event of the epoll set is about: the low two bits of its key.
    enum Kind : quint64 { Pipe = 0, Exit = 1, Lingering = 2 };
    static quint64 key(quint64 which, Kind kind) { return (which << 2) | kind; }

    struct Linger
    {
        int pidfd = -1;
        Clock::time_point deadline;
        bool killed = false;
    };

    ToolRuns()
    {
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        m_notifier = new QSocketNotifier(m_epoll, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &ToolRuns::ready);
        m_watchdog = new QTimer(this);
        m_watchdog->setSingleShot(true);
        m_watchdog->setTimerType(Qt::PreciseTimer);
        connect(m_watchdog, &QTimer::timeout, this, &ToolRuns::deadlines);
        // How full the pipes of the runs still going are, now and then (a program that has
        // filled its pipe waits for it to be read).
        m_fill = new QTimer(this);
        m_fill->setInterval(100);
        connect(m_fill, &QTimer::timeout, this, &ToolRuns::checkFill);
        m_poll = new QTimer(this);
        m_poll->setInterval(50);
        connect(m_poll, &QTimer::timeout, this, [this] {
            const QList<pid_t> pids = m_lingering.keys();
            for (pid_t pid : pids) {
                if (m_lingering.value(pid).pidfd < 0)
                    reap(pid);
            }
        });
    }

    void ready()
    {
        epoll_event events[16];
        int n;
        do {
            n = ::epoll_wait(m_epoll, events, 16, 0);
        } while (n < 0 && errno == EINTR);
        // What an event names is looked up afresh: an answer handled before it may have ended
        // or started runs.
        for (int i = 0; i < n; ++i) {
            const quint64 what = events[i].data.u64;
            const quint64 which = what >> 2;
            if ((what & 3) == Lingering) {
                reap(pid_t(which));
            } else if (ToolProcess *run = m_reading.value(which)) {
                if ((what & 3) == Pipe)
                    read(run);
                else
                    reapRunning(run);
            }
        }
    }

    // Also, for a run that has gone on this long, its exit is watched from now on: a program
    // that exits while a helper of its group still holds the pipe is reaped when it goes, not
    // when the pipe closes.
    void checkFill()
    {
        bool waiting = false;
        for (ToolProcess *run : std::as_const(m_reading)) {
#ifdef SYS_pidfd_open
            if (run->m_exitWatch < 0 && !run->m_reaped) {
                run->m_exitWatch = int(::syscall(SYS_pidfd_open, run->m_pid, 0));
                if (run->m_exitWatch >= 0) {
                    epoll_event event{};
                    event.events = EPOLLIN;
                    event.data.u64 = key(run->m_id, Exit);
                    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, run->m_exitWatch, &event);
                }
            }
#endif
            if (run->m_streaming)
                continue;
            int queued = 0;
            if (::ioctl(run->m_fd, FIONREAD, &queued) == 0 && queued >= 16384) {
                run->m_streaming = true;
                epoll_event event{};
                event.events = EPOLLIN;
                event.data.u64 = key(run->m_id, Pipe);
                ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, run->m_fd, &event);
            } else {
                waiting = true;
            }
        }
        if (!waiting)
            m_fill->stop();
    }

    void reapRunning(ToolProcess *run)
    {
        if (!run->m_reaped && tryWait(run->m_pid))
            run->m_reaped = true;
        closeExitWatch(run);
    }

    void closeExitWatch(ToolProcess *run)
    {
        if (run->m_exitWatch >= 0) {
            ::close(run->m_exitWatch);
            run->m_exitWatch = -1;
        }
    }

    // Streaming, one read per wake-up: the loop comes back while there is more. Otherwise the
    // writers are gone: everything is read now, up to the end of file.
    void read(ToolProcess *run)
    {
        char buffer[65536];
        do {
            const ssize_t n = ::read(run->m_fd, buffer, sizeof buffer);
            if (n > 0) {
                if (!take(run, buffer, n))
                    return;
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                endOutput(run, false);
                return;
            }
        } while (!run->m_streaming);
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
        ::close(run->m_fd); // which takes it out of the epoll set
        run->m_fd = -1;
        closeExitWatch(run);
        if (kill)
            ::kill(-run->m_pid, SIGKILL);
        if (!run->m_reaped && !reapExiting(run->m_pid))
            linger(run->m_pid, run->m_deadline, kill);
        run->m_reaped = true;
        stopIdleTimers();
        run->deliver();
    }

    // With nothing left to watch, the timers stop: between two runs, nothing of the runner's
    // wakes the program.
    void stopIdleTimers()
    {
        if (!m_reading.isEmpty())
            return;
        m_fill->stop();
        if (std::none_of(m_lingering.cbegin(), m_lingering.cend(),
                         [](const Linger &l) { return !l.killed; }))
            m_watchdog->stop();
    }

    // A program that has closed its output and not exited yet: reaped when it exits (its pidfd
    // says when; without pidfds, a look every 50 ms), killed with its group at its deadline.
    void linger(pid_t pid, Clock::time_point deadline, bool killed)
    {
        Linger &linger = m_lingering[pid];
        linger.deadline = deadline;
        linger.killed = killed;
#ifdef SYS_pidfd_open
        linger.pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
#endif
        if (linger.pidfd >= 0) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = key(quint64(pid), Lingering);
            ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, linger.pidfd, &event);
        } else if (!m_poll->isActive()) {
            m_poll->start();
        }
        if (!killed)
            arm(deadline);
    }

    void reap(pid_t pid)
    {
        const auto it = m_lingering.find(pid);
        if (it == m_lingering.end() || !tryWait(pid))
            return;
        if (it->pidfd >= 0)
            ::close(it->pidfd);
        m_lingering.erase(it);
        if (std::none_of(m_lingering.cbegin(), m_lingering.cend(),
                         [](const Linger &l) { return l.pidfd < 0; }))
            m_poll->stop();
        stopIdleTimers();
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
                // What the program wrote before its time was up is part of the answer.
                ::fcntl(run->m_fd, F_SETFL, O_NONBLOCK);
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
                ::kill(-it.key(), SIGKILL); // final: the exit is at hand, and the watch sees it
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

    int m_epoll = -1;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_watchdog = nullptr; // the nearest deadline
    Clock::time_point m_armedFor;
    QTimer *m_fill = nullptr;     // pipes that may be full
    QTimer *m_poll = nullptr;     // lingering programs without a pidfd
    QHash<quint64, ToolProcess *> m_reading;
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
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return errno;
    pid_t pid = -1;
    const int error = spawnChild(path, argv, fds[1], &pid);
    ::close(fds[1]);
    if (error != 0) {
        ::close(fds[0]);
        return error;
    }
    // Read only when the epoll set says it is readable, once per wake-up: it needs no O_NONBLOCK.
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
