#pragma once

#include <sys/types.h>

class ToolProcess;

// What a backend of ToolProcess provides (ToolProcessLinux.cpp or ToolProcessPortable.cpp, one
// of them linked in), and what ToolProcess.cpp shares with both.
namespace ToolBackend {

// Provided by the backend.
bool isStopped();
// Starts the program with a pipe on its standard output, in a process group of its own, and
// watches the run until its answer has been delivered: 0, or the errno of a start that failed
// (nothing is watched then). The argument vector ends with a null pointer.
int launch(ToolProcess *run, const char *path, char *const argv[]);
// The run is no longer wanted: its process group goes, and the program is reaped when it exits.
void cancel(ToolProcess *run);
void stopAll();
int liveCount();

// Shared by both.
// True when the child has exited and has been reaped (or was never ours to reap).
bool tryWait(pid_t pid);
// The end of a program's output comes as it closes its files on the way out, a moment before it
// can be reaped: a few yields of the processor usually cover that moment.
bool reapExiting(pid_t pid);
// The process groups that killAllNow() kills: each from its start until its leader is reaped.
void groupStarted(pid_t pid);

} // namespace ToolBackend
