#include "platform/DesktopNotifier.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QStringList>
#include <QVariantMap>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
// Shown for as long as the service usually shows a notice.
constexpr qint32 kServerDefaultTimeout = -1;

// A picture as the "image-data" hint carries it: width, height, bytes per row, alpha, bits per
// sample, samples per pixel, then the pixels, row by row, in RGBA order.
QVariant imageData(const QImage &picture)
{
    const QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888);
    QDBusArgument argument;
    argument.beginStructure();
    argument << rgba.width() << rgba.height() << int(rgba.bytesPerLine()) << true << 8 << 4
             << QByteArray(reinterpret_cast<const char *>(rgba.constBits()),
                           qsizetype(rgba.sizeInBytes()));
    argument.endStructure();
    return QVariant::fromValue(argument);
}
} // namespace

DesktopNotifier::DesktopNotifier(QObject *parent)
    : QObject(parent)
{ }

void DesktopNotifier::setFallback(std::function<void(const Notice &)> show)
{
    m_fallback = std::move(show);
}

void DesktopNotifier::setTrayBusy(std::function<bool()> busy)
{
    m_trayBusy = std::move(busy);
}

void DesktopNotifier::trayFreed()
{
    if (!m_waitingForTray)
        return;
    const Notice notice = *m_waitingForTray;
    m_waitingForTray.reset();
    showOnTray(notice);
}

void DesktopNotifier::notify(const Notice &notice)
{
    m_waiting = notice;
    sendNext();
}

void DesktopNotifier::watchService()
{
    if (m_watching)
        return;
    m_watching = true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The id of a notice that has closed names nothing the service still shows.
    bus.connect(kService, kPath, kService, QStringLiteral("NotificationClosed"), this,
                SLOT(noticeClosed(uint, uint)));
    // Nor does any id of a service that has gone: the next one starts its own.
    auto *watcher
        = new QDBusServiceWatcher(kService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] { m_lastId = 0; });
}

void DesktopNotifier::noticeClosed(uint id, uint)
{
    if (id == m_lastId)
        m_lastId = 0;
}

void DesktopNotifier::sendNext()
{
    while (!m_sending && m_waiting) {
        const Notice notice = *m_waiting;
        m_waiting.reset();
#if defined(Q_OS_MACOS) || defined(Q_OS_WIN)
        // There the tray's message is the system's own notification.
        showOnTray(notice);
#else
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            showOnTray(notice);
            continue;
        }
        watchService();
        QDBusMessage call
            = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
        QVariantMap hints{{QStringLiteral("desktop-entry"), k_desktopEntry}};
        if (!notice.category.isEmpty())
            hints.insert(QStringLiteral("category"), notice.category);
        if (!notice.picture.isNull())
            hints.insert(QStringLiteral("image-data"), imageData(notice.picture));
        call << k_appName << m_lastId << notice.iconName << notice.summary << notice.body
             << QStringList() << hints << kServerDefaultTimeout;
        // Whether a service is there is known from its answer: an error (no owner of the name,
        // nothing that the bus can start, no answer in time) sends the notice to the tray.
        m_sending = true;
        // A service the bus starts on demand answers well within the limit; past it, it counts
        // as none.
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, m_answerTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, notice](QDBusPendingCallWatcher *answered) {
                    answered->deleteLater();
                    const QDBusPendingReply<quint32> reply = *answered;
                    if (reply.isError()) {
                        // A later service knows nothing of the last id.
                        m_lastId = 0;
                        // A newer notice says what is true now: this one would come late.
                        if (!m_waiting)
                            showOnTray(notice);
                    } else {
                        m_lastId = reply.value();
                    }
                    m_sending = false;
                    sendNext();
                });
#endif
    }
}

void DesktopNotifier::showOnTray(const Notice &notice)
{
    if (m_trayBusy && m_trayBusy()) {
        m_waitingForTray = notice;
        return;
    }
    if (m_fallback)
        m_fallback(notice);
}
