#pragma once

#include <QObject>

#include "core/LinkWatch.h"

class DesktopNotifier;
class LinkSession;
class QMenu;
class TrayItem;

// Tells the user, in a desktop notification, what happened to the link: a join they asked for
// that worked, a join that failed, a link that went down without their asking. Each new one
// replaces the last. It only listens to the link's watch, and says nothing while the
// "notifications" preference is off.
class LinkNotifications : public QObject
{
    Q_OBJECT
public:
    // The tray shows the notices where the desktop has no notification service, though never
    // over the program's open menu: they wait until it closes.
    LinkNotifications(LinkWatch *watch, TrayItem *tray, QMenu *menu, QObject *parent = nullptr);

    // Also tells, once, that the keychain did not keep a password the user asked it to keep:
    // otherwise only standard output would say so, and the next join would ask again unexplained.
    void watchKeychain(LinkSession *session);

private:
    void joined(const QString &ssid);
    void passwordNotKept(const QString &ssid, const QString &why);
    void joinFailed(const QString &ssid, LinkWatch::Failure why);
    void linkLost(const QString &ssid);

    DesktopNotifier *m_notifier = nullptr;
    // A notice of its own, which the link's next notice does not replace.
    DesktopNotifier *m_keychainNotifier = nullptr;
    bool m_toldNotKept = false;
};
