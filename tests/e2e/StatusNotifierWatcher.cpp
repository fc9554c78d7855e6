/*
 * Stands in for a tray's StatusNotifierWatcher on the session bus. Items register through the slot
 * and are kept in m_items as service/path strings, each announced by a signal. When an item's bus
 * name leaves the bus, it is dropped with a signal, which a service watcher made on the first
 * registration reports.
 */
#include "e2e/StatusNotifierWatcher.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>

bool StatusNotifierWatcher::registerOnSessionBus()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The name is claimed only once the object is exported, since && stops at a failed
    // registerObject.
    return bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                              QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                                  | QDBusConnection::ExportAllProperties)
        && bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
}

void StatusNotifierWatcher::unregisterFromSessionBus()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    bus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
    m_items.clear();
    if (m_owners)
        m_owners->setWatchedServices({});
}

QString StatusNotifierWatcher::serviceOf(const QString &item)
{
    // ":1.42/org/x/Item" gives ":1.42" here and "/org/x/Item" from pathOf.
    return item.section(QLatin1Char('/'), 0, 0);
}

QString StatusNotifierWatcher::pathOf(const QString &item)
{
    return QLatin1Char('/') + item.section(QLatin1Char('/'), 1);
}

void StatusNotifierWatcher::RegisterStatusNotifierItem(const QString &serviceOrPath,
                                                       const QDBusMessage &message)
{
    // A path joins the sender's bus name, and a name gets the default path. So ":1.42" calling
    // with "/org/x/Item" gives ":1.42/org/x/Item", and "org.x.App" gives
    // "org.x.App/StatusNotifierItem". An item already held is ignored without a signal.
    const QString item = serviceOrPath.startsWith(QLatin1Char('/'))
        ? message.service() + serviceOrPath
        : serviceOrPath + QStringLiteral("/StatusNotifierItem");
    if (m_items.contains(item))
        return;
    if (!m_owners) {
        m_owners = new QDBusServiceWatcher(QString(), QDBusConnection::sessionBus(),
                                           QDBusServiceWatcher::WatchForUnregistration, this);
        connect(m_owners, &QDBusServiceWatcher::serviceUnregistered, this,
                [this](const QString &service) {
                    for (const QString &gone : m_items) {
                        if (serviceOf(gone) == service) {
                            m_items.removeAll(gone);
                            emit StatusNotifierItemUnregistered(gone);
                            break;
                        }
                    }
                });
    }
    m_owners->addWatchedService(serviceOf(item));
    m_items << item;
    emit StatusNotifierItemRegistered(item);
}

void StatusNotifierWatcher::RegisterStatusNotifierHost(const QString &service)
{
    Q_UNUSED(service);
    emit StatusNotifierHostRegistered();
}
