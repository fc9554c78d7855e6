#pragma once

#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QStringList>

class QDBusServiceWatcher;

// The watcher a StatusNotifierItem tray runs (KDE Plasma, GNOME's AppIndicator extension, most
// panels): org.kde.StatusNotifierWatcher on /StatusNotifierWatcher, with a host registered, so
// that a program on the bus offers its icon there.
class StatusNotifierWatcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isStatusNotifierHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredStatusNotifierItems)
public:
    // Takes the watcher's name and path on the session bus; false when that fails.
    bool registerOnSessionBus();
    // Leaves the bus, as a panel that quits: its name and its items go.
    void unregisterFromSessionBus();

    bool isStatusNotifierHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList registeredStatusNotifierItems() const { return m_items; }

    // An item as "service/path", split for calling it.
    static QString serviceOf(const QString &item);
    static QString pathOf(const QString &item);

public slots:
    // The argument is the item's bus name, or its object path on the caller's connection.
    void RegisterStatusNotifierItem(const QString &serviceOrPath, const QDBusMessage &message);
    void RegisterStatusNotifierHost(const QString &service);

signals:
    void StatusNotifierItemRegistered(const QString &item);
    void StatusNotifierItemUnregistered(const QString &item);
    void StatusNotifierHostRegistered();

private:
    QStringList m_items;
    // Items leave with their program, as a real watcher sees them go.
    QDBusServiceWatcher *m_owners = nullptr;
};
