#include "platform/CoreDumps.h"

#include <sys/resource.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

void CoreDumps::disable()
{
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
#ifdef __linux__
    // Not dumpable also means that a pipe in core_pattern (systemd-coredump, apport), which
    // ignores the limit above, gets nothing, and that ptrace and /proc/<pid>/mem are closed to
    // other processes of the same user. Children are dumpable again once they exec the tool.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}
