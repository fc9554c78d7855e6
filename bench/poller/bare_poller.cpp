// The floor for the program at its own cadence: every two seconds the tool's status and then its
// list, each started with posix_spawn, its whole answer read from a pipe, and its exit collected,
// with nothing else around it (no event loop, no toolkit). The bench runs it beside the program.
//
// usage: bare_poller TOOL
#include <cerrno>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr long kEverySeconds = 2;

void run(const char *tool, const char *command)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    char *const argv[] = {const_cast<char *>(tool), const_cast<char *>(command), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, tool, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned == 0) {
        // The whole answer is read, and dropped: nothing is done with it.
        char buffer[65536];
        for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno != EINTR)
                break;
        }
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
    }
    close(fds[0]);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: bare_poller TOOL\n");
        return 2;
    }
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (;;) {
        run(argv[1], "-s");
        run(argv[1], "-l");
        next.tv_sec += kEverySeconds;
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) { }
    }
}
