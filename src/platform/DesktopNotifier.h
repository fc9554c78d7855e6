#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

// Shows the program's notices through the desktop's notification service
// (org.freedesktop.Notifications on the session bus), each one replacing the one before while
// that one is still shown, so that they never pile up. Once the service says the last one has
// closed (it expired, or the user dismissed it), or the service itself has gone, the next notice
// is a new one: some services (KDE Plasma) take the id of a notice that has expired, keep it in
// their history and show nothing. Where no service answers (none on the bus, or no bus: macOS,
// Windows), the notice goes to the tray instead. Nothing here waits: the service's answer, which
// carries the id the next notice replaces, comes back through the event loop.
//
// Notices never queue, even behind a service that never answers: one call at most is under
// way, a newer notice takes the place of one not yet sent, and a notice whose call failed is
// shown on the tray only if nothing newer has come since.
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
        // The image itself, sent along: the desktop's icon theme has none of the program's
        // pictures but its own icon, and a desktop that finds no icon by the name shows none.
        QImage picture;
    };

    static inline const QString k_appName = QStringLiteral("LiFi Menu");
    static inline const QString k_desktopEntry = QStringLiteral("org.lifi_menu.LiFiMenu");

    explicit DesktopNotifier(QObject *parent = nullptr);

    // What shows a notice when the service does not answer (none: it is dropped).
    void setFallback(std::function<void(const Notice &)> show);
    // How long the service has to answer before it counts as none.
    void setAnswerTimeout(int ms) { m_answerTimeoutMs = ms; }
    // Asked before a notice goes to the tray: while it answers true (the program's own menu is
    // open there, and the tray's message would cover it), the notice waits for trayFreed(). Only
    // the last one waiting is shown, as each replaces the one before.
    void setTrayBusy(std::function<bool()> busy);
    void trayFreed();
    void notify(const Notice &notice);

private slots:
    void noticeClosed(uint id, uint reason);

private:
    void watchService();
    void sendNext();
    void showOnTray(const Notice &notice);

    std::function<void(const Notice &)> m_fallback;
    std::function<bool()> m_trayBusy;
    std::optional<Notice> m_waitingForTray;
    // The newest notice waits here while the service has not answered the last one: it must
    // carry the id that answer gives.
    std::optional<Notice> m_waiting;
    bool m_sending = false;
    int m_answerTimeoutMs = 10000;
    bool m_watching = false;
    // The last notice the service showed, while it is still shown (0: none).
    quint32 m_lastId = 0;
};
