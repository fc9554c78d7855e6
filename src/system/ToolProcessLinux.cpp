// The runner on Linux: every run watched through one epoll set, exits through pidfds, programs
// started with vfork.
#include "system/ToolProcess.h"

#include "system/ToolProcessBackend.h"

#include <QHash>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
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

namespace {
using ToolBackend::tryWait;
} // namespace

// vfork(): the child borrows this process's memory until it has replaced itself, so starting a
// program costs this process no copy of its page tables and no stack to map and unmap (which is
// most of what a start costs us). The child makes system calls only, as vfork() wants; signals
// stay blocked in it until their handlers are gone, so none of ours runs in its borrowed memory.
int ToolBackend::spawnChild(const char *path, char *const argv[], int out, pid_t *pid)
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
        // Nothing of the program's own input reaches the tool: it reads an empty file.
        const int in = ::open("/dev/null", O_RDONLY);
        if (in < 0 || (in != STDIN_FILENO && (::dup2(in, STDIN_FILENO) < 0 || ::close(in) != 0))
            || ::setpgid(0, 0) != 0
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
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) { }
    }
    if (error == 0)
        *pid = child;
    return error;
}

// Every run under way, watched through one epoll set behind one socket notifier that is never
// taken down: a run costs the event loop no notifier and no timer of its own. The pipes of the
// runs whose output is read are in the set; so are the pidfds of the programs that outlived their
// output, and of the runs that go on for a while.
class EpollRuns final : public ToolRuns
{
public:
    EpollRuns()
    {
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        m_notifier = new QSocketNotifier(m_epoll, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &EpollRuns::ready);
        m_poll = new QTimer(this);
        m_poll->setInterval(50);
        connect(m_poll, &QTimer::timeout, this, [this] {
            const QList<pid_t> pids = m_lingering.keys();
            for (pid_t pid : pids) {
                if (m_lingering.value(pid).exitWatch < 0)
                    reap(pid);
            }
        });
    }

private:
    // What an event of the epoll set is about: the low two bits of its key.
    enum Kind : quint64 { Pipe = 0, Exit = 1, Lingering = 2 };
    static quint64 key(quint64 which, Kind kind) { return (which << 2) | kind; }

    // A run is first watched for the end of its output only (the hang-up of the pipe, which
    // epoll reports unasked): an answer that fits in the pipe, as the tool's always do, costs
    // one wake-up. One that fills the pipe is read as it comes from then on.
    void watch(ToolRun *run) override
    {
        epoll_event event{};
        event.events = 0;
        event.data.u64 = key(run->m_id, Pipe);
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, run->m_fd, &event);
        // How full its pipe is, in a while (a program that has filled its pipe waits for it to
        // be read).
        lookSoon();
    }

    void unwatch(ToolRun *run) override
    {
        ::close(run->m_fd); // which takes it out of the epoll set
        run->m_fd = -1;
        closeExitWatch(run);
    }

    // Its pidfd says when it exits; without pidfds, a look every 50 ms.
    void watchExit(pid_t pid, Linger &linger) override
    {
#ifdef SYS_pidfd_open
        linger.exitWatch = int(::syscall(SYS_pidfd_open, pid, 0));
#endif
        if (linger.exitWatch >= 0) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = key(quint64(pid), Lingering);
            ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, linger.exitWatch, &event);
        } else if (!m_poll->isActive()) {
            m_poll->start();
        }
    }

    void exitReaped(const Linger &linger) override
    {
        if (linger.exitWatch >= 0)
            ::close(linger.exitWatch);
        if (std::none_of(m_lingering.cbegin(), m_lingering.cend(),
                         [](const Linger &l) { return l.exitWatch < 0; }))
            m_poll->stop();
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
            } else if (ToolRun *run = m_reading.value(which)) {
                if ((what & 3) == Pipe)
                    read(run);
                else
                    reapRunning(run);
            }
        }
    }

    // How full the pipes of the runs still going are: one that is full is read as it comes from
    // then on. Also, for a run that has gone on this long, its exit is watched from now on: a
    // program that exits while a helper of its group still holds the pipe is reaped when it
    // goes, not when the pipe closes. Looks go on while a pipe is watched for its end only.
    bool lookAtRuns() override
    {
        bool waiting = false;
        for (ToolRun *run : std::as_const(m_reading)) {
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
        return waiting;
    }

    void reapRunning(ToolRun *run)
    {
        if (!run->m_reaped && tryWait(run->m_pid))
            run->m_reaped = true;
        closeExitWatch(run);
    }

    void closeExitWatch(ToolRun *run)
    {
        if (run->m_exitWatch >= 0) {
            ::close(run->m_exitWatch);
            run->m_exitWatch = -1;
        }
    }

    // Streaming, one read per wake-up: the loop comes back while there is more. Otherwise the
    // writers are gone: everything is read now, up to the end of file.
    void read(ToolRun *run)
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

    int m_epoll = -1;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_poll = nullptr; // lingering programs without a pidfd
};

ToolRuns &ToolRuns::instance()
{
    // Lives as long as the process: children may outlive Qt.
    static ToolRuns *runs = new EpollRuns;
    return *runs;
}

int ToolBackend::makePipe(int fds[2])
{
    // Read only when the epoll set says it is readable, once per wake-up: it needs no O_NONBLOCK.
    return ::pipe2(fds, O_CLOEXEC) == 0 ? 0 : errno;
}
