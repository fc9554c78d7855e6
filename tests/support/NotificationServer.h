#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// A desktop notification service of the test's own: org.freedesktop.Notifications on the session
// bus, over a connection of its own so that every call to it really crosses the bus, even from
// the test's own process. It keeps every Notify call and answers with ids 1, 2, 3... unless it
// is silent: then it answers none.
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
        uint id = 0; // what the service answered
    };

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
    QStringList summaries() const;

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
};
