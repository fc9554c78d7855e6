#include "system/GraphicalSession.h"

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
namespace {

// A peer that goes away while we write must not end the program with SIGPIPE.
#ifdef MSG_NOSIGNAL
constexpr int MSG_NOSIGNAL_IF_ANY = MSG_NOSIGNAL;
#else
constexpr int MSG_NOSIGNAL_IF_ANY = 0;
#endif

// A display server that has not answered by then is as good as absent (a stopped one would
// hold the start-up forever, and Qt waits for it without a limit).
constexpr int kAnswerTimeoutMs = 1000;

using Deadline = std::chrono::steady_clock::time_point;

int msLeft(Deadline deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return int(std::max<long long>(0, left.count()));
}

// Sends the greeting and waits for the first byte of any answer, until the deadline.
bool answers(int fd, const unsigned char *greeting, size_t size, Deadline deadline)
{
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = send(fd, greeting + sent, size - sent, MSG_NOSIGNAL_IF_ANY);
        if (n > 0) {
            sent += size_t(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd pfd{fd, POLLOUT, 0};
        if (poll(&pfd, 1, msLeft(deadline)) != 1)
            return false;
    }
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        const int ready = poll(&pfd, 1, msLeft(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready != 1)
            return false;
        unsigned char byte = 0;
        const ssize_t n = recv(fd, &byte, 1, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        return n == 1;
    }
}

// Connects without blocking past the deadline, then sends the greeting: true when the peer
// accepted and answered it.
bool connects(int domain, const sockaddr *address, socklen_t length, const QByteArray &greeting,
              Deadline deadline)
{
    const int fd = socket(domain, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    bool accepted = connect(fd, address, length) == 0;
    if (!accepted && errno == EINPROGRESS) {
        pollfd pfd{fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        accepted = poll(&pfd, 1, msLeft(deadline)) == 1
            && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    accepted = accepted
        && answers(fd, reinterpret_cast<const unsigned char *>(greeting.constData()),
                   size_t(greeting.size()), deadline);
    close(fd);
    return accepted;
}

bool connectsLocally(const QByteArray &path, bool abstract, const QByteArray &greeting,
                     Deadline deadline)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const qsizetype offset = abstract ? 1 : 0; // an abstract name starts with a zero byte
    if (offset + path.size() >= qsizetype(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path + offset, path.constData(), size_t(path.size()));
    const auto length
        = socklen_t(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    return connects(AF_UNIX, reinterpret_cast<const sockaddr *>(&address), length, greeting,
                    deadline);
}

bool connectsOverTcp(const QByteArray &host, int port, const QByteArray &greeting,
                     Deadline deadline)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.constData(), QByteArray::number(port).constData(), &hints, &found) != 0)
        return false;
    bool accepted = false;
    for (addrinfo *a = found; a && !accepted; a = a->ai_next)
        accepted = connects(a->ai_family, a->ai_addr, a->ai_addrlen, greeting, deadline);
    freeaddrinfo(found);
    return accepted;
}

// DISPLAY is [protocol/][host]:number[.screen]; an empty host (or "unix") is the local socket.
bool xServerAnswers(const QByteArray &display)
{
    const qsizetype colon = display.lastIndexOf(':');
    if (colon < 0)
        return false;
    QByteArray host = display.left(colon);
    QByteArray protocol;
    if (const qsizetype slash = host.indexOf('/'); slash >= 0) {
        protocol = host.left(slash);
        host = host.mid(slash + 1);
    }
    if (host.endsWith(':')) // DECnet, which no X library here speaks
        return false;
    const QByteArray numberText = display.mid(colon + 1).split('.').value(0);
    bool ok = false;
    const int number = numberText.toInt(&ok);
    if (!ok || number < 0)
        return false;

    // The connection set-up of the X protocol, version 11.0, most significant byte first, with
    // no authorization: any server answers it (with a refusal, where it wants one), and one
    // that does not answer cannot be used.
    static const char setup[12] = {'B', 0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0};
    const QByteArray greeting(setup, sizeof setup);
    const Deadline deadline
        = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
    if (host.isEmpty() || host == "unix" || protocol == "unix" || protocol == "local") {
        const QByteArray socket = "/tmp/.X11-unix/X" + QByteArray::number(number);
#ifdef Q_OS_LINUX
        if (connectsLocally(socket, true, greeting, deadline))
            return true;
#endif
        return connectsLocally(socket, false, greeting, deadline);
    }
    return connectsOverTcp(host, 6000 + number, greeting, deadline);
}

// The compositor's socket: WAYLAND_DISPLAY (wayland-0 when unset) in the runtime folder, or as
// given when it is a path. It is asked for a round trip (wl_display.sync), which any compositor
// that runs answers at once.
bool waylandAnswers()
{
    QByteArray name = qgetenv("WAYLAND_DISPLAY");
    if (name.isEmpty())
        name = "wayland-0";
    if (!name.startsWith('/')) {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (runtime.isEmpty())
            return false;
        name = runtime + '/' + name;
    }
    // Object 1 (the display), request 0 (sync), 12 bytes, a callback as object 2; in the
    // machine's own byte order, as the protocol has it.
    const quint32 sync[3] = {1, (12u << 16) | 0u, 2};
    const QByteArray greeting(reinterpret_cast<const char *>(sync), sizeof sync);
    return connectsLocally(name, false, greeting,
                           std::chrono::steady_clock::now()
                               + std::chrono::milliseconds(kAnswerTimeoutMs));
}

} // namespace
#endif

bool GraphicalSession::available()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // Qt tries the platforms in turn and takes the first that starts: an explicit list names
    // them, and without one it tries Wayland where WAYLAND_DISPLAY is set, then X.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty()) {
        for (const QByteArray &candidate : platform.split(';')) {
            const QByteArray name = candidate.split(':').value(0).trimmed();
            if (name == "xcb") {
                const QByteArray display = qgetenv("DISPLAY");
                if (!display.isEmpty() && xServerAnswers(display))
                    return true;
            } else if (name.startsWith("wayland")) {
                if (waylandAnswers())
                    return true;
            } else {
                return true; // offscreen, vnc, eglfs...: the platform's own business
            }
        }
        return false;
    }
    if (!qgetenv("WAYLAND_DISPLAY").isEmpty() && waylandAnswers())
        return true;
    const QByteArray display = qgetenv("DISPLAY");
    return !display.isEmpty() && xServerAnswers(display);
#else
    return true;
#endif
}
