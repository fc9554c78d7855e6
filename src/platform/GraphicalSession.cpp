#include "platform/GraphicalSession.h"

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
#include <cerrno>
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

// An X server that does not answer a connection by then is as good as absent.
constexpr int kConnectTimeoutMs = 2000;

// Connects without blocking past the time limit; true when the peer accepted.
bool connects(int domain, const sockaddr *address, socklen_t length)
{
    const int fd = socket(domain, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    bool accepted = connect(fd, address, length) == 0;
    if (!accepted && errno == EINPROGRESS) {
        pollfd pfd{fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        accepted = poll(&pfd, 1, kConnectTimeoutMs) == 1
            && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    close(fd);
    return accepted;
}

bool connectsLocally(const QByteArray &path, bool abstract)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const qsizetype offset = abstract ? 1 : 0; // an abstract name starts with a zero byte
    if (offset + path.size() >= qsizetype(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path + offset, path.constData(), size_t(path.size()));
    const auto length
        = socklen_t(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    return connects(AF_UNIX, reinterpret_cast<const sockaddr *>(&address), length);
}

bool connectsOverTcp(const QByteArray &host, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.constData(), QByteArray::number(port).constData(), &hints, &found) != 0)
        return false;
    bool accepted = false;
    for (addrinfo *a = found; a && !accepted; a = a->ai_next)
        accepted = connects(a->ai_family, a->ai_addr, a->ai_addrlen);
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

    if (host.isEmpty() || host == "unix" || protocol == "unix" || protocol == "local") {
        const QByteArray socket = "/tmp/.X11-unix/X" + QByteArray::number(number);
        return connectsLocally(socket, true) || connectsLocally(socket, false);
    }
    return connectsOverTcp(host, 6000 + number);
}

} // namespace
#endif

bool GraphicalSession::available()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty()) {
        // A list of candidates that are all xcb still needs an X server; anything else is
        // the platform's own business (offscreen needs nothing, wayland finds its socket).
        bool onlyX = true;
        for (const QByteArray &candidate : platform.split(';'))
            onlyX = onlyX && candidate.split(':').value(0).trimmed() == "xcb";
        if (!onlyX)
            return true;
    } else if (!qgetenv("WAYLAND_DISPLAY").isEmpty()) {
        return true;
    }
    const QByteArray display = qgetenv("DISPLAY");
    return !display.isEmpty() && xServerAnswers(display);
#else
    return true;
#endif
}
