#include "system/SignalWatcher.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::atomic<int> s_writeEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free descriptor");

// Async-signal-safe: one write, errno left as the interrupted code had it. A full socket
// drops the byte; the signals already in it are enough to act on.
void onSignal(int number)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    const int fd = s_writeEnd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const ssize_t written = write(fd, &byte, 1);
        (void)written;
    }
    errno = savedErrno;
}

} // namespace

SignalWatcher::SignalWatcher(std::initializer_list<int> numbers, QObject *parent)
    : QObject(parent)
{
    Q_ASSERT_X(s_writeEnd.load() < 0, "SignalWatcher", "one watcher at a time");
    // A socket pair, with its flags set by fcntl: the same calls on every system.
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        qFatal("SignalWatcher: no socket pair for the signals: %s", strerror(errno));
    for (int fd : fds) {
        fcntl(fd, F_SETFD, FD_CLOEXEC); // the tool inherits neither end
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    m_readEnd = fds[0];
    m_writeEnd = fds[1];
    s_writeEnd.store(m_writeEnd);

    m_notifier = new QSocketNotifier(m_readEnd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalWatcher::readPending);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls go on: the signal's work waits for the event loop anyway.
    action.sa_flags = SA_RESTART;
    for (int number : numbers) {
        Previous previous{number, {}};
        // A signal ignored from the start (nohup, a background job of a script) stays ignored:
        // whoever started the program asked for that.
        if (sigaction(number, nullptr, &previous.action) != 0
            || previous.action.sa_handler == SIG_IGN)
            continue;
        if (sigaction(number, &action, nullptr) == 0)
            m_previous.append(previous);
    }
}

SignalWatcher::~SignalWatcher()
{
    delete m_notifier; // before its descriptor is closed
    for (const Previous &previous : std::as_const(m_previous))
        sigaction(previous.number, &previous.action, nullptr);
    s_writeEnd.store(-1);
    close(m_writeEnd);
    close(m_readEnd);
}

void SignalWatcher::readPending()
{
    unsigned char numbers[64];
    for (;;) {
        const ssize_t n = read(m_readEnd, numbers, sizeof numbers);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i)
            emit caught(numbers[i]);
    }
}
