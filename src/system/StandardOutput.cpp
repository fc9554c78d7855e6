#include "system/StandardOutput.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

struct Pending
{
    std::mutex lock;
    std::condition_variable ready;
    std::string bytes;
    quint64 dropped = 0;
    bool writerStarted = false;
    bool writing = false;
    std::condition_variable written;
};

// Never destroyed: the writer may still be blocked in write() while the program exits, and it
// must not find its buffer gone.
Pending &pending()
{
    static auto *shared = new Pending;
    return *shared;
}

// Writes it all, unless the output is gone for good (a closed pipe: nothing will read it).
bool writeAll(const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= std::size_t(written);
    }
    return true;
}

void writer()
{
    Pending &shared = pending();
    for (;;) {
        std::string chunk;
        quint64 dropped = 0;
        {
            std::unique_lock<std::mutex> hold(shared.lock);
            shared.writing = false;
            shared.written.notify_all();
            shared.ready.wait(hold, [&] { return !shared.bytes.empty(); });
            chunk.swap(shared.bytes);
            dropped = std::exchange(shared.dropped, 0);
            shared.writing = true;
        }
        if (!writeAll(chunk.data(), chunk.size()))
            continue;
        // The lines that did not fit came after those just written.
        if (dropped > 0) {
            char note[96];
            const int length = std::snprintf(note, sizeof note,
                                             "lifi-menu: %llu lines of output were dropped while "
                                             "nobody read them\n",
                                             static_cast<unsigned long long>(dropped));
            writeAll(note, std::size_t(length));
        }
    }
}

void startWriter()
{
    // The writer takes no signal: they are the main thread's to handle. A closed pipe is an
    // error of write() there, not a SIGPIPE that would end the program.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::thread(writer).detach();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

} // namespace

void StandardOutput::write(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    Pending &shared = pending();
    {
        std::lock_guard<std::mutex> hold(shared.lock);
        if (!shared.writerStarted) {
            shared.writerStarted = true;
            startWriter();
        }
        if (qsizetype(shared.bytes.size()) + bytes.size() > k_bufferLimit) {
            ++shared.dropped;
            return;
        }
        shared.bytes.append(bytes.data(), std::size_t(bytes.size()));
    }
    shared.ready.notify_one();
}

bool StandardOutput::drain(int limitMs)
{
    Pending &shared = pending();
    std::unique_lock<std::mutex> hold(shared.lock);
    return shared.written.wait_for(hold, std::chrono::milliseconds(limitMs),
                                   [&] { return shared.bytes.empty() && !shared.writing; });
}
