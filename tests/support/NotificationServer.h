#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// A desktop notification service of the test's own: org.freedesktop.Notifications on the session
// bus, over a connection of its own so that every call to it really crosses the bus, even from
// the test's own process. It keeps every Notify call and answers with ids 1, 2, 3... unless it
// is silent: then it answers none. A notice replaces one still shown under its id; once closed
// (expired, dismissed), a notice's id is taken as KDE Plasma takes it: the call is answered with
// that id and nothing is shown.
class NotificationServer : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call
    {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
        // The "image-data" hint read as the protocol has it, "(iiibiiay)": null when the hint
        // is missing or is not that.
        QImage image;
        uint id = 0; // what the service answered
        bool shown = false; // on the screen, as a new notice or in place of one still there
    };

    // Why a notice closed, as NotificationClosed tells it.
    enum CloseReason : uint { Expired = 1, Dismissed = 2, Closed = 3, Undefined = 4 };

    static inline const QString k_service = QStringLiteral("org.freedesktop.Notifications");

    ~NotificationServer() override;

    // Connects and takes the name: an empty text on success, else why not (no session bus, or
    // another client owns the name: a test then skips rather than talk to a real desktop).
    QString start();
    // Gives the name up (the bus has no notification service), and takes it back.
    bool releaseName();
    bool takeName();
    // Whether the bus would start a service of that name on demand once this one lets it go.
    static bool busCanStartOne();

    QList<Call> calls;
    // A service that takes every call and never answers.
    bool silent = false;
    // Each notice shown closes by itself (expires) this long after it was last shown; 0: never.
    int expireAfterMs = 0;
    QStringList summaries() const;
    // The notice with this id leaves the screen, and NotificationClosed says so.
    void close(uint id, CloseReason reason);
    bool isShown(uint id) const { return m_shown.contains(id); }

public slots:
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon,
                const QString &summary, const QString &body, const QStringList &actions,
                const QVariantMap &hints, int expireTimeout);
    void CloseNotification(uint id);
    QStringList GetCapabilities();
    QString GetServerInformation(QString &vendor, QString &version, QString &protocolVersion);

signals:
    void NotificationClosed(uint id, uint reason);
    void ActionInvoked(uint id, const QString &actionKey);

private:
    std::optional<QDBusConnection> m_bus;
    uint m_lastId = 0;
    QSet<uint> m_shown;
    // How many times each shown notice has been shown: an expiry counts only for the last time.
    QHash<uint, int> m_showings;
};
