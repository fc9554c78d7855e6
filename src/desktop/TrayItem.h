#pragma once

#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

class DBusMenuExporter;
class QDBusServiceWatcher;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class StatusNotifierItem;

// The program's one place in the tray, and the one place that gives it its icon and tooltip.
//
// Where the session bus has a StatusNotifierItem watcher with a host registered, the item is our
// own StatusNotifierItem with the menu exported over DBusMenu: the host draws the menu, and Qt's
// tray icon stays hidden (shown, it would be a second icon). Otherwise Qt's tray icon is shown
// (XEmbed trays, macOS) and the program pops its own menu up.
//
// The tray follows the panels as they come and go, without ever waiting for one: a host that
// appears after the start takes the icon over from Qt's (one icon, never two), one that restarts
// is offered the item again, and when the last host goes while an XEmbed tray is there, Qt's
// icon comes back. Wayland has no XEmbed: there Qt's icon is never shown.
class TrayItem : public QObject
{
    Q_OBJECT
public:
    // The tray icon is not owned; it must outlive the item.
    explicit TrayItem(QSystemTrayIcon *trayIcon, QObject *parent = nullptr);
    ~TrayItem() override;

    // Shows the icon with this menu (not owned): on the host there is, or with Qt's icon, from
    // the first answer about a host on; then follows the hosts.
    void show(QMenu *menu);
    void setIcon(const QIcon &icon);
    // The tooltip's title (the link's state) and its text (the network, or nothing).
    void setToolTip(const QString &title, const QString &text);
    // A notice for the user where no notification service shows it: Qt's icon shows it as a
    // message; on a host the item's tooltip carries it, with the item asking for attention,
    // until the menu is next opened (and standard error has it too).
    void showMessage(const QString &summary, const QString &body, const QIcon &icon);

    bool isShown() const { return m_shown; }
    // Between show() and the first answer about a host.
    bool isLookingForHost() const { return m_asked && !m_shown; }
    // The exported menu, while a host draws it; null otherwise.
    DBusMenuExporter *exportedMenu() const;
    StatusNotifierItem *statusNotifierItem() const { return m_item; }

signals:
    // The icon is in the tray (ours or Qt's).
    void shown();
    // A host took the menu over, or left it to Qt's icon again (see exportedMenu()).
    void hostChanged();
    // A host that does not open the menu itself was clicked at this place on the screen.
    void activated(const QPoint &at);

private slots:
    void askForHost();
    void busLost();

private:
    void apply(bool hostThere);
    bool ensureItem();
    // Qt's icon can stand in: an X11 tray, or a system without D-Bus trays.
    bool qtIconCanShow() const;
    void clearAttention();
    // The item is on the bus for a host, none is there, and Qt's icon could stand in.
    bool waitsForHost() const;
    void lookForTray();

    QPointer<QSystemTrayIcon> m_trayIcon;
    QPointer<QMenu> m_menu;
    DBusMenuExporter *m_exporter = nullptr;
    StatusNotifierItem *m_item = nullptr;
    QDBusServiceWatcher *m_watcher = nullptr;
    QTimer *m_trayLook = nullptr;
    QIcon m_icon;
    QString m_title;
    QString m_text;
    bool m_toolTipSet = false;
    bool m_asked = false;
    bool m_shown = false;
    bool m_hostThere = false;
    // What the bus last said: a host is registered.
    bool m_hostSeen = false;
    // Qt decides once, as it starts, whether its icon goes through D-Bus: only one made with no
    // host there is an XEmbed icon that can stand in later.
    bool m_qtIconIsXEmbed = true;
    // A notice shown on the item: its tooltip until the menu opens.
    bool m_attention = false;
    QString m_attentionTitle;
    QString m_attentionText;
    int m_hostQuestion = 0;
    bool m_busLost = false;
};
