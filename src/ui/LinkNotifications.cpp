#include "ui/LinkNotifications.h"

#include "core/LinkSession.h"
#include "desktop/DesktopNotifier.h"
#include "desktop/TrayItem.h"
#include "system/Preferences.h"
#include "ui/pictures/Images.h"

#include <QMenu>
#include <QPointer>

namespace {
// A notice with its picture drawn, which goes along with the picture's name.
DesktopNotifier::Notice notice(const QString &summary, const QString &body, const QString &image,
                               const QString &category)
{
    const int side = DesktopNotifier::k_imageSide;
    return {summary, body, image, category,
            Images::pixmapNamed(image, QSize(side, side), 1.0).toImage()};
}
} // namespace

LinkNotifications::LinkNotifications(LinkWatch *watch, TrayItem *tray, QMenu *menu, QObject *parent)
    : QObject(parent)
    , m_notifier(new DesktopNotifier(this))
    , m_keychainNotifier(new DesktopNotifier(this))
{
    for (DesktopNotifier *notifier : {m_notifier, m_keychainNotifier}) {
        notifier->setFallback(
            [tray = QPointer<TrayItem>(tray)](const DesktopNotifier::Notice &notice) {
                if (tray)
                    tray->showMessage(notice.summary, notice.body,
                                      Images::themedIconNamed(notice.iconName));
            });
        if (menu) {
            notifier->setTrayBusy(
                [open = QPointer<QMenu>(menu)] { return open && open->isVisible(); });
            // Once the menu is gone from the screen.
            connect(menu, &QMenu::aboutToHide, notifier, &DesktopNotifier::trayFreed,
                    Qt::QueuedConnection);
        }
    }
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
    //: Notification title: a join the user asked for worked. %1 is the name of the network.
    const QString summary = tr("Connected to %1").arg(ssid);
    //: Notification text under "Connected to %1".
    const QString body = tr("The LiFi link is up.");
    m_notifier->notify(notice(summary, body, QStringLiteral("lifi-menu-signal-good"),
                              QStringLiteral("network.connected")));
}

void LinkNotifications::joinFailed(const QString &ssid, LinkWatch::Failure why)
{
    if (!Preferences::notifications())
        return;
    //: Notification title: a join failed. %1 is the name of the network.
    const QString summary = tr("Could not connect to %1").arg(ssid);
    QString body;
    if (why == LinkWatch::Failure::PasswordGivenUp)
        //: Notification text under "Could not connect to %1": the password kept failing and
        //: has been forgotten; clicking the network asks for it again.
        body = tr("The password was not accepted. Choose the network in the menu to enter it "
                  "again.");
    else
        //: Notification text under "Could not connect to %1": no link came within 30 seconds.
        body = tr("The network did not answer. It may be out of reach.");
    m_notifier->notify(notice(summary, body, QStringLiteral("lifi-menu-offline"),
                              QStringLiteral("network.error")));
}

void LinkNotifications::linkLost(const QString &ssid)
{
    if (!Preferences::notifications())
        return;
    QString summary;
    if (ssid.isEmpty())
        // A link that came up by itself may have no name known.
        //: Notification title: the link went down by itself, the network's name unknown.
        summary = tr("LiFi disconnected");
    else
        //: Notification title: the link went down without the user asking. %1 is the name of
        //: the network.
        summary = tr("Disconnected from %1").arg(ssid);
    //: Notification text under "Disconnected from %1".
    const QString body = tr("The LiFi link went down. The network may be out of reach.");
    m_notifier->notify(notice(summary, body, QStringLiteral("lifi-menu-offline"),
                              QStringLiteral("network.disconnected")));
}

void LinkNotifications::watchKeychain(LinkSession *session)
{
    connect(session, &LinkSession::passwordNotKept, this, &LinkNotifications::passwordNotKept);
}

void LinkNotifications::passwordNotKept(const QString &ssid, const QString &why)
{
    if (m_toldNotKept || !Preferences::notifications())
        return;
    m_toldNotKept = true;
    //: Notification title: the keychain refused to keep a network's password. %1 is the name
    //: of the network.
    const QString summary = tr("The password of %1 was not kept");
    QString body;
    if (why.isEmpty())
        //: Notification text under "The password of %1 was not kept".
        body = tr("The keychain did not keep it. You will be asked for it again next time.");
    else
        //: Notification text under "The password of %1 was not kept". %1 is the keychain's own
        //: reason, as it gives it (often in English).
        body = tr("The keychain did not keep it (%1). You will be asked for it again next time.")
                   .arg(why);
    m_keychainNotifier->notify(notice(summary.arg(ssid), body, QStringLiteral("lifi-menu"),
                                      QStringLiteral("network.error")));
}
