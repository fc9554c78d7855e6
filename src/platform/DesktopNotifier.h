#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QSystemTrayIcon;

// Shows the program's notices through the desktop's notification service
// (org.freedesktop.Notifications on the session bus), each one replacing the one before so that
// they never pile up. Where no service answers (none on the bus, or no bus: macOS, Windows), the
// notice goes to the tray icon's own message instead. Nothing here waits: the service's answer,
// which carries the id the next notice replaces, comes back through the event loop.
class DesktopNotifier : public QObject
{
    Q_OBJECT
public:
    struct Notice
    {
        QString summary;
        QString body;
        // One of the program's images, which the desktop may also find in its icon theme.
        QString iconName;
        // The notification category (network.connected, network.disconnected, network.error).
        QString category;
    };

    static inline const QString k_appName = QStringLiteral("LiFi Menu");
    static inline const QString k_desktopEntry = QStringLiteral("org.lifi_menu.LiFiMenu");

    explicit DesktopNotifier(QObject *parent = nullptr);

    // The tray icon that shows a notice when the service does not answer (none: it is dropped).
    void setFallback(QSystemTrayIcon *tray);
    // Asked before a notice goes to the tray: while it answers true (the program's own menu is
    // open there, and the tray's message would cover it), the notice waits for trayFreed(). Only
    // the last one waiting is shown, as each replaces the one before.
    void setTrayBusy(std::function<bool()> busy);
    void trayFreed();
    void notify(const Notice &notice);

private:
    void sendNext();
    void showOnTray(const Notice &notice);

    QPointer<QSystemTrayIcon> m_tray;
    std::function<bool()> m_trayBusy;
    std::optional<Notice> m_waitingForTray;
    // Notices wait here while the service has not answered the last one: the next one must carry
    // the id that answer gives.
    QList<Notice> m_waiting;
    bool m_sending = false;
    quint32 m_lastId = 0;
};
