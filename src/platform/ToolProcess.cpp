#include "platform/ToolProcess.h"

#include <QHash>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif

#include <string>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

bool stopped = false;

// Collects the programs whose output is done. Each one is watched until it exits (through a
// pidfd where the system has them, by a short poll otherwise) and killed with its group if it
// is still there at its deadline. Nobody waits: the event loop tells when to look.
class Reaper : public QObject
{
public:
    static Reaper &instance()
    {
        static Reaper *reaper = new Reaper; // lives as long as the process: children may outlive Qt
        return *reaper;
    }

    void adopt(pid_t pid, Clock::time_point deadline)
    {
        if (m_live.contains(pid))
            return;
        Watch &watch = m_live[pid];
#if defined(__linux__) && defined(SYS_pidfd_open)
        const int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
        if (pidfd >= 0) {
            watch.pidfd = pidfd;
            watch.notifier = new QSocketNotifier(pidfd, QSocketNotifier::Read, this);
            connect(watch.notifier, &QSocketNotifier::activated, this, [this, pid] { tryReap(pid); });
        }
#endif
        if (!watch.notifier) {
            watch.poll = new QTimer(this);
            watch.poll->setInterval(50);
            connect(watch.poll, &QTimer::timeout, this, [this, pid] { tryReap(pid); });
            watch.poll->start();
        }
        watch.deadline = new QTimer(this);
        watch.deadline->setSingleShot(true);
        connect(watch.deadline, &QTimer::timeout, this, [this, pid] {
            ::kill(-pid, SIGKILL);
            // The kill is final: the exit is at hand, and the watch above picks it up.
        });
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        watch.deadline->start(std::max<qint64>(0, left.count()));
    }

    // Kills the process group (the tool may be gone and reaped while a helper of its group still
    // holds the pipe); the watch set up by adopt() reaps the tool itself.
    void killNow(pid_t pid) { ::kill(-pid, SIGKILL); }

    void stopAll()
    {
        for (auto it = m_live.cbegin(); it != m_live.cend(); ++it)
            ::kill(-it.key(), SIGKILL);
        // Killed children go within moments; give them a short while to be reaped, and leave any
        // that hangs in the kernel to the system, which reaps it when this process ends.
        for (int round = 0; round < 50 && !m_live.isEmpty(); ++round) {
            const QList<pid_t> pids = m_live.keys();
            for (pid_t pid : pids)
                tryReap(pid);
            if (!m_live.isEmpty())
                ::usleep(10000);
        }
    }

    int liveCount() const { return int(m_live.size()); }

    // True when the child has exited and has been reaped.
    bool tryReap(pid_t pid)
    {
        int status = 0;
        pid_t r;
        do {
            r = waitpid(pid, &status, WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == 0)
            return false;
        forget(pid);
        return true;
    }

private:
    struct Watch
    {
        int pidfd = -1;
        QSocketNotifier *notifier = nullptr;
        QTimer *poll = nullptr;
        QTimer *deadline = nullptr;
    };

    void forget(pid_t pid)
    {
        // The notifier may be the one reporting right now: Qt lets a notifier go from its own
        // signal, and the event loop then skips it. Deleting at once spares the loop a posted
        // event (and a wake-up) for every run. The poll timer may be the one timing out, which
        // only a deferred deletion allows for.
        const Watch watch = m_live.take(pid);
        delete watch.notifier;
        if (watch.pidfd >= 0)
            ::close(watch.pidfd);
        if (watch.poll)
            watch.poll->deleteLater();
        delete watch.deadline;
    }

    QHash<pid_t, Watch> m_live;
};

} // namespace

ToolProcess::ToolProcess(QObject *parent)
    : QObject(parent)
{
}

ToolProcess::~ToolProcess()
{
    // Deleted before its end: the program's output is no longer wanted.
    if (!m_finished && m_pid > 0)
        Reaper::instance().killNow(m_pid);
    if (m_fd >= 0)
        ::close(m_fd);
}

ToolProcess *ToolProcess::start(const QString &program, const QStringList &arguments,
                                std::chrono::milliseconds limit, qsizetype outputLimit,
                                QObject *parent)
{
    auto *run = new ToolProcess(parent);
    run->m_outputLimit = outputLimit;
    run->m_deadline = Clock::now() + limit;

    const std::string path = program.toStdString();
    std::vector<std::string> args;
    args.reserve(arguments.size() + 1);
    args.push_back(path);
    for (const QString &a : arguments)
        args.push_back(a.toStdString());
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    if (stopped) {
        run->m_result.spawnError = ECANCELED;
        QMetaObject::invokeMethod(run, &ToolProcess::finish, Qt::QueuedConnection);
        return run;
    }
    if (pipe2(fds, O_CLOEXEC) != 0) {
        run->m_result.spawnError = errno;
        QMetaObject::invokeMethod(run, &ToolProcess::finish, Qt::QueuedConnection);
        return run;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);

    // The child starts with default signal handling and nothing blocked, whatever this process set.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // Its own process group, so that a tool stopped at a limit takes its helpers with it.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);

    if (spawned != 0) {
        ::close(fds[0]);
        run->m_result.spawnError = spawned;
        QMetaObject::invokeMethod(run, &ToolProcess::finish, Qt::QueuedConnection);
        return run;
    }

    run->m_pid = pid;
    // Reaped as soon as it exits, whether or not a helper it started still holds the pipe; and
    // stopped with its process group at the limit if it is still there.
    Reaper::instance().adopt(pid, run->m_deadline);
    run->m_fd = fds[0];
    // A fresh pipe's read end has no other status flag to keep.
    ::fcntl(run->m_fd, F_SETFL, O_NONBLOCK);
    run->m_notifier = new QSocketNotifier(run->m_fd, QSocketNotifier::Read, run);
    connect(run->m_notifier, &QSocketNotifier::activated, run, &ToolProcess::readAvailable);

    run->m_limit = new QTimer(run);
    run->m_limit->setSingleShot(true);
    connect(run->m_limit, &QTimer::timeout, run, [run] {
        run->m_result.timedOut = true;
        run->finish();
    });
    run->m_limit->start(limit);
    return run;
}

void ToolProcess::readAvailable()
{
    // A bounded share per wake-up, so that a flood of output leaves room for everything else.
    char buffer[65536];
    for (int round = 0; round < 16 && !m_finished; ++round) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n > 0) {
            m_result.output.append(buffer, n);
            if (m_outputLimit >= 0 && m_result.output.size() > m_outputLimit) {
                m_result.overflowed = true;
                finish();
            }
            // Less than a full buffer: the pipe is empty now, and the loop tells when it is not.
            if (n < ssize_t(sizeof buffer))
                return;
        } else if (n == 0) {
            finish();
        } else if (errno == EINTR) {
            continue;
        } else {
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                finish();
            return;
        }
    }
}

void ToolProcess::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    if (m_notifier) {
        m_notifier->setEnabled(false);
        delete m_notifier;
        m_notifier = nullptr;
    }
    if (m_limit)
        m_limit->stop();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_pid > 0 && (m_result.timedOut || m_result.overflowed))
        Reaper::instance().killNow(m_pid);
    emit finished(m_result);
}

void ToolProcess::stopAll()
{
    stopped = true;
    Reaper::instance().stopAll();
}

int ToolProcess::liveCount()
{
    return Reaper::instance().liveCount();
}
