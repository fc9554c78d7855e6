#include "platform/ToolProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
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

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

// Sleeps until the child has exited or the deadline has passed, whichever comes first.
void sleepUntilExit(pid_t pid, Clock::time_point deadline)
{
#if defined(__linux__) && defined(SYS_pidfd_open)
    const int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd pfd{pidfd, POLLIN, 0};
        poll(&pfd, 1, remainingMs(deadline));
        close(pidfd);
        return;
    }
#else
    (void)pid;
#endif
    (void)deadline;
    usleep(1000);
}

// Waits for the child until the deadline; kills it past the deadline. Always reaps it.
int reap(pid_t pid, Clock::time_point deadline, bool *killed)
{
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return status;
        if (r < 0 && errno != EINTR)
            return 0;
        if (r == 0 && Clock::now() >= deadline) {
            kill(-pid, SIGKILL);
            *killed = true;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return status;
        }
        if (r == 0)
            sleepUntilExit(pid, deadline);
    }
}

} // namespace

ToolProcess::Result ToolProcess::run(const QString &program, const QStringList &arguments,
                                     std::chrono::milliseconds limit, qsizetype outputLimit)
{
    Result result;
    const auto deadline = Clock::now() + limit;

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
    if (pipe2(fds, O_CLOEXEC) != 0) {
        result.spawnError = errno;
        return result;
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
    // Its own process group, so that a tool stopped at the limit takes its helpers with it.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(fds[1]);

    if (spawned != 0) {
        close(fds[0]);
        result.spawnError = spawned;
        return result;
    }

    // Read to end of file, but never past the deadline: a grandchild may keep the pipe open.
    char buffer[16384];
    pollfd pfd{fds[0], POLLIN, 0};
    for (;;) {
        const int wait = remainingMs(deadline);
        if (wait == 0) {
            result.timedOut = true;
            break;
        }
        const int ready = poll(&pfd, 1, wait);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (ready == 0)
            continue; // the deadline check above ends the loop
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n > 0) {
            result.output.append(buffer, n);
            if (outputLimit >= 0 && result.output.size() > outputLimit) {
                result.overflowed = true;
                break;
            }
        } else if (n == 0) {
            break;
        } else if (errno != EINTR && errno != EAGAIN) {
            break;
        }
    }
    close(fds[0]);

    if (result.timedOut || result.overflowed) {
        kill(-pid, SIGKILL);
        while (waitpid(pid, &result.waitStatus, 0) < 0 && errno == EINTR) {
        }
        return result;
    }
    bool killed = false;
    result.waitStatus = reap(pid, deadline, &killed);
    result.timedOut = killed;
    return result;
}
