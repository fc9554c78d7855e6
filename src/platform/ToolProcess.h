#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>

// Runs a program once with a pipe on its standard output and waits for it: no shell, one argv
// entry per argument, standard input and error inherited, the child always reaped. The wait is
// bounded: past the limit the child is killed and what it wrote so far is kept. So is the output,
// when a limit is given: a child that writes more is killed as soon as it goes past it.
class ToolProcess
{
public:
    struct Result
    {
        QByteArray output;
        int spawnError = 0;     // errno of a failed start, 0 when the program ran
        bool timedOut = false;  // killed at the limit
        bool overflowed = false; // killed for writing more than the output limit
        int waitStatus = 0;     // as waitpid reports it, when the program ran
    };

    static constexpr qsizetype k_unlimitedOutput = -1;

    static Result run(const QString &program, const QStringList &arguments,
                      std::chrono::milliseconds limit,
                      qsizetype outputLimit = k_unlimitedOutput);
};
