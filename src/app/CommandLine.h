#pragma once

#include <QCoreApplication>

#include <optional>

// The program's few options, read straight from argv before anything else happens: --help and
// --version answer without a display, the adapter tool, the keychain or the instance lock.
class CommandLine
{
    Q_DECLARE_TR_FUNCTIONS(CommandLine)
public:
    // Exit status when the command line has been answered (0 after --help or --version, 2 after
    // an option or argument it does not know, said on standard error); nothing when the program
    // should run.
    static std::optional<int> answer(int argc, char *argv[]);
};
