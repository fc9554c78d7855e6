#include "system/CoreDumps.h"

#include <sys/resource.h>
#if defined(__linux__)
#include <sys/prctl.h>
#elif defined(__APPLE__)
#include <sys/ptrace.h>
#include <sys/types.h>
#endif

void CoreDumps::disable()
{
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
#if defined(__linux__)
    // Not dumpable also means that a pipe in core_pattern (systemd-coredump, apport), which
    // ignores the limit above, gets nothing, and that ptrace and /proc/<pid>/mem are closed to
    // other processes of the same user. Children are dumpable again once they exec the tool.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#elif defined(__APPLE__)
    // What macOS has instead: no debugger may attach from now on. The tool, a new program, is not
    // bound by it.
    ptrace(PT_DENY_ATTACH, 0, nullptr, 0);
#else
    // The BSDs: the core limit above is what is done there.
#endif
}
