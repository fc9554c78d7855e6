#include "ui/LinkNotifications.h"

#include "data/Preferences.h"
#include "platform/DesktopNotifier.h"

LinkNotifications::LinkNotifications(LinkWatch *watch, QSystemTrayIcon *tray, QObject *parent)
    : QObject(parent)
    , m_notifier(new DesktopNotifier(this))
{
    m_notifier->setFallback(tray);
    connect(watch, &LinkWatch::joined, this, &LinkNotifications::joined);
    connect(watch, &LinkWatch::joinFailed, this, &LinkNotifications::joinFailed);
    connect(watch, &LinkWatch::linkLost, this, &LinkNotifications::linkLost);
}

// The network's name goes in the summary, which servers show as plain text (a body may be read
// as markup).

void LinkNotifications::joined(const QString &ssid)
{
    if (!Preferences::notifications())
        return;
    m_notifier->notify({tr("Connected to %1").arg(ssid), tr("The LiFi link is up."),
                        QStringLiteral("network-lifi-signal-good-symbolic"),
                        QStringLiteral("network.connected")});
}

void LinkNotifications::joinFailed(const QString &ssid, LinkWatch::Failure why)
{
    if (!Preferences::notifications())
        return;
    const QString body = why == LinkWatch::Failure::PasswordGivenUp
        ? tr("The password was not accepted. Choose the network in the menu to enter it again.")
        : tr("The network did not answer. It may be out of reach.");
    m_notifier->notify({tr("Could not connect to %1").arg(ssid), body,
                        QStringLiteral("network-lifi-offline-symbolic"),
                        QStringLiteral("network.error")});
}

void LinkNotifications::linkLost(const QString &ssid)
{
    if (!Preferences::notifications())
        return;
    // A link that came up by itself may have no name known.
    m_notifier->notify(
        {ssid.isEmpty() ? tr("LiFi disconnected") : tr("Disconnected from %1").arg(ssid),
         tr("The LiFi link went down. The network may be out of reach."),
         QStringLiteral("network-lifi-offline-symbolic"), QStringLiteral("network.disconnected")});
}
