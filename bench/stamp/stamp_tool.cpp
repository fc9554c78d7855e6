// Stands in front of the adapter tool and notes when each run begins: the time on the monotonic
// clock (the one the bench reads), then the command and the network's name, appended as one line
// to the file named by LIFI_BENCH_STAMPS. A password, when there is one, is not written. Then it
// becomes the tool named by LIFI_BENCH_TOOL. Plain C library calls only: it is in the way of every
// run, and should cost next to nothing.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const char *log = std::getenv("LIFI_BENCH_STAMPS");
    const char *tool = std::getenv("LIFI_BENCH_TOOL");
    if (!tool) {
        std::fputs("stamp_tool: LIFI_BENCH_TOOL is not set\n", stderr);
        return 127;
    }
    if (log) {
        char line[512];
        const int n = std::snprintf(line, sizeof line, "%lld %s %s\n",
                                    (long long)now.tv_sec * 1000000000LL + now.tv_nsec,
                                    argc > 1 ? argv[1] : "", argc > 2 ? argv[2] : "");
        const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            if (n > 0 && write(fd, line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1) < 0)
                std::perror("stamp_tool");
            close(fd);
        }
    }
    argv[0] = const_cast<char *>(tool);
    execv(tool, argv);
    std::fprintf(stderr, "stamp_tool: cannot run %s: %s\n", tool, std::strerror(errno));
    return 127;
}
