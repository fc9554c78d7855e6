// The runner on any POSIX system (macOS, the BSDs, and Linux on request): a pipe made
// close-on-exec with fcntl, posix_spawn, a socket notifier on each pipe being read, and waitpid
// for the exits. It costs the event loop more than the Linux one (a notifier turned on and off
// per run, a wake-up for the answer and one for its end), which the benchmark shows beside it.
#include "system/ToolProcess.h"

#include "system/ToolProcessBackend.h"

#include <QHash>
#include <QList>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char **environ;

namespace {

bool setFdFlag(int fd, int flag)
{
    const int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && ::fcntl(fd, F_SETFD, flags | flag) == 0;
}

} // namespace

// Between pipe() and fcntl() a program started from another thread would inherit the ends: runs
// are started from the main thread, and the program starts no other child.
int ToolBackend::makePipe(int fds[2])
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

// posix_spawn reports a failed exec as its own result on the systems this runs on.
int ToolBackend::spawnChild(const char *path, char *const argv[], int out, pid_t *pid)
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
    // Nothing of the program's own input reaches the tool: it reads an empty file.
    error = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (error == 0)
        error = posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    if (error == 0)
        error = posix_spawnattr_setflags(
            &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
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

// The pipes being read, each behind a socket notifier (kept for the next run once its run is
// done); a timer looks for exits every 50 ms while a run goes on or a program lingers.
class PortableRuns final : public ToolRuns
{
public:
    PortableRuns()
    {
        m_poll = new QTimer(this);
        m_poll->setInterval(50);
        connect(m_poll, &QTimer::timeout, this, &PortableRuns::lookForExits);
    }

private:
    struct Watch
    {
        quint64 id = 0;
        QSocketNotifier *notifier = nullptr;
    };

    void watch(ToolRun *run) override
    {
        QSocketNotifier *notifier = m_spare.isEmpty() ? newNotifier() : m_spare.takeLast();
        notifier->setSocket(run->m_fd);
        notifier->setEnabled(true);
        m_watching.insert(run->m_fd, {run->m_id, notifier});
        if (!m_poll->isActive())
            m_poll->start();
    }

    // The pipe's notifier goes back to the spares, turned off, and the pipe is closed.
    void unwatch(ToolRun *run) override
    {
        const Watch watch = m_watching.take(run->m_fd);
        if (watch.notifier) {
            watch.notifier->setEnabled(false);
            m_spare.append(watch.notifier);
        }
        ::close(run->m_fd);
        run->m_fd = -1;
    }

    void watchExit(pid_t, Linger &) override
    {
        if (!m_poll->isActive())
            m_poll->start();
    }

    void idle() override { m_poll->stop(); }

    QSocketNotifier *newNotifier()
    {
        auto *notifier = new QSocketNotifier(QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this,
                [this](QSocketDescriptor socket) { ready(int(socket)); });
        return notifier;
    }

    void ready(int fd)
    {
        if (ToolRun *run = m_reading.value(m_watching.value(fd).id))
            read(run);
    }

    // What the pipe holds now, up to a megabyte a wake-up (the loop comes back while there is
    // more); its end completes the answer.
    void read(ToolRun *run)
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

    // A program that exits while a helper of its group still holds the pipe is reaped when it
    // goes, not when the pipe closes; so is one that lingered.
    void lookForExits()
    {
        reapExited();
        if (m_reading.isEmpty() && m_lingering.isEmpty())
            idle();
    }

    QTimer *m_poll = nullptr; // exits, while a run goes on or a program lingers
    QHash<int, Watch> m_watching; // by pipe
    QList<QSocketNotifier *> m_spare;
};

ToolRuns &ToolRuns::instance()
{
    // Lives as long as the process: children may outlive Qt.
    static ToolRuns *runs = new PortableRuns;
    return *runs;
}
