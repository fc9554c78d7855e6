/*
 * A D-Bus notification service for tests. start opens a second, named session-bus connection,
 * exports this object's slots and signals at the standard path, and claims the service name on
 * that connection. Notify records every call, with its decoded image, in calls, gives or reuses an
 * id, and can schedule an Expired close. close emits NotificationClosed only for ids still shown.
 * The destructor undoes start in reverse order.
 */
#include "support/NotificationServer.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QTimer>

#include <cstring>

namespace {
const QString kConnection = QStringLiteral("lifi-test-notification-service");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// The image a notice carries, as a server that draws it reads it: rows of red, green, blue and
// alpha bytes, each row as long as it says.
QImage imageOf(const QVariant &hint)
{
    if (!hint.canConvert<QDBusArgument>())
        return {};
    const QDBusArgument data = hint.value<QDBusArgument>();
    // Three ints, a bool, two ints and a byte array, read in that order below.
    if (data.currentSignature() != QLatin1String("(iiibiiay)"))
        return {};
    qint32 width = 0, height = 0, rowStride = 0, bitsPerSample = 0, channels = 0;
    bool hasAlpha = false;
    QByteArray bytes;
    data.beginStructure();
    data >> width >> height >> rowStride >> hasAlpha >> bitsPerSample >> channels >> bytes;
    data.endStructure();
    // Only 8-bit RGBA is drawn: width 10, height 3 needs rowStride of at least 40 and, with stride
    // 40, at least 120 bytes.
    if (width <= 0 || height <= 0 || bitsPerSample != 8 || !hasAlpha || channels != 4
        || rowStride < width * 4 || bytes.size() < qsizetype(rowStride) * height)
        return {};
    QImage image(width, height, QImage::Format_RGBA8888);
    // Each row copies just width*4 bytes, skipping any padding the stride adds.
    for (int y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), bytes.constData() + qsizetype(rowStride) * y,
                    size_t(width) * 4);
    return image;
}
} // namespace

NotificationServer::~NotificationServer()
{
    if (!m_bus)
        return;
    m_bus->interface()->unregisterService(k_service);
    m_bus->unregisterObject(kPath);
    m_bus.reset();
    QDBusConnection::disconnectFromBus(kConnection);
}

QString NotificationServer::start()
{
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected())
        return QStringLiteral("no session bus: run the suite under dbus-run-session, as ./dev "
                              "test and ctest do");
    // Checked on the shared connection first, so an existing owner gives a clear message instead
    // of a failed claim.
    if (session.interface()->isServiceRegistered(k_service))
        return QStringLiteral("a notification service already runs on this bus; the suite "
                              "needs one of its own");
    // A connection of its own lets the destructor drop the name and object by closing it.
    m_bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnection);
    if (!m_bus->isConnected())
        return QStringLiteral("cannot open a second connection to the session bus");
    if (!m_bus->registerObject(kPath, this,
                               QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals))
        return QStringLiteral("cannot register the service's object");
    if (!takeName())
        return QStringLiteral("another client took org.freedesktop.Notifications first");
    return QString();
}

bool NotificationServer::takeName()
{
    if (!m_bus)
        return false;
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply
        = m_bus->interface()->registerService(k_service, QDBusConnectionInterface::DontQueueService,
                                              QDBusConnectionInterface::DontAllowReplacement);
    // With no queueing, the name counts as taken only if granted at once.
    return reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
}

bool NotificationServer::releaseName()
{
    if (!m_bus)
        return false;
    const QDBusReply<bool> reply = m_bus->interface()->unregisterService(k_service);
    return reply.isValid() && reply.value();
}

bool NotificationServer::busCanStartOne()
{
    const QDBusReply<QStringList> startable
        = QDBusConnection::sessionBus().interface()->activatableServiceNames();
    // True when the bus could launch another notification service on demand.
    return startable.isValid() && startable.value().contains(k_service);
}

QStringList NotificationServer::summaries() const
{
    QStringList all;
    for (const Call &call : calls)
        all << call.summary;
    return all;
}

uint NotificationServer::Notify(const QString &appName, uint replacesId, const QString &appIcon,
                                const QString &summary, const QString &body,
                                const QStringList &actions, const QVariantMap &hints,
                                int expireTimeout)
{
    Call call{appName, replacesId,    appIcon,
              summary, body,          actions,
              hints,   expireTimeout, imageOf(hints.value(QStringLiteral("image-data"))),
              0,       false};
    // Silent calls are recorded with id 0 and never shown; the delayed reply means no answer is
    // sent.
    if (silent) {
        calls.append(call);
        setDelayedReply(true);
        return 0;
    }
    // Only ids already given are reused: with m_lastId 3, replacesId 5 gets the new id 4.
    if (replacesId != 0 && replacesId <= m_lastId) {
        // An id it gave: the notice in place of that one, if it is still shown.
        call.id = replacesId;
        // Replacing a closed notice records it but does not show it again.
        call.shown = m_shown.contains(replacesId);
    } else {
        call.id = ++m_lastId;
        call.shown = true;
    }
    calls.append(call);
    if (call.shown) {
        const uint id = call.id;
        m_shown.insert(id);
        // The count marks this showing: if id 2 is replaced before its timer fires, the count is 2
        // and the first timer, holding 1, does nothing.
        const int showing = ++m_showings[id];
        if (expireAfterMs > 0)
            QTimer::singleShot(expireAfterMs, this, [this, id, showing] {
                if (m_showings.value(id) == showing)
                    close(id, Expired);
            });
    }
    return call.id;
}

void NotificationServer::close(uint id, CloseReason reason)
{
    // Closing an id that is not shown emits nothing, so a repeat close signals once.
    if (!m_shown.remove(id))
        return;
    // Dropping the count also voids pending timers, since value() then gives 0.
    m_showings.remove(id);
    emit NotificationClosed(id, reason);
}

void NotificationServer::CloseNotification(uint id)
{
    close(id, Closed);
}

QStringList NotificationServer::GetCapabilities()
{
    return {QStringLiteral("body")};
}

QString NotificationServer::GetServerInformation(QString &vendor, QString &version,
                                                 QString &protocolVersion)
{
    vendor = QStringLiteral("lifi-menu tests");
    version = QStringLiteral("1");
    protocolVersion = QStringLiteral("1.2");
    return QStringLiteral("stand-in");
}
