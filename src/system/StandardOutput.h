#pragma once

#include <QByteArrayView>
#include <QtGlobal>

// The program's lines on standard output (the status replies, the keychain's failures), written
// without ever waiting for whoever reads them: a pipe that nobody reads, or a terminal stopped
// with Ctrl-S, must not stop the program. A thread of its own does the writing; the lines wait
// in a bounded buffer, and what does not fit is dropped and counted, the count told once the
// output moves again.
namespace StandardOutput {

// Queues bytes (whole lines, their line ends included) and returns at once.
void write(QByteArrayView bytes);

// Waits until what was queued has been written, up to the limit; true when it has. The program
// never calls it: a test that captures standard output does, before it looks.
bool drain(int limitMs);

// Lines wait for the writer up to this many bytes.
constexpr qsizetype k_bufferLimit = 16 * 1024;

} // namespace StandardOutput
