#pragma once

// Passwords pass through this process's memory (typed, read from the keychain, handed to the
// tool): no core file and no debugger of the same user may copy them out of it.
class CoreDumps
{
public:
    // Sets the core file limit to zero, soft and hard; on Linux makes the process not dumpable,
    // and on macOS denies debuggers. Call it first thing in main, before any password can be in
    // memory.
    static void disable();
};
