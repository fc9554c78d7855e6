#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>

class DBusMenuExporter;
class QMenu;
class QSystemTrayIcon;
class StatusNotifierItem;

// The program's one place in the tray, and the one place that gives it its icon and tooltip.
//
// When the session bus has a StatusNotifierItem watcher with a host registered as the program
// starts (the rule Qt follows too), the item is our own StatusNotifierItem with the menu exported
// over DBusMenu: the host draws the menu, and Qt's tray icon stays hidden (shown, it would be a
// second icon). Otherwise Qt's tray icon is shown (XEmbed trays, macOS) and the program pops its
// own menu up.
class TrayItem : public QObject
{
    Q_OBJECT
public:
    // The tray icon is not owned; it must outlive the item.
    explicit TrayItem(QSystemTrayIcon *trayIcon, QObject *parent = nullptr);
    ~TrayItem() override;

    // Looks for a host, then shows the icon there with this menu (not owned), or Qt's icon
    // without one. Asked once: a host that appears later is not looked for.
    void show(QMenu *menu);
    void setIcon(const QIcon &icon);
    // The tooltip's title (the link's state) and its text (the network, or nothing).
    void setToolTip(const QString &title, const QString &text);

    bool isShown() const { return m_shown; }
    // Between show() and the answer about a host.
    bool isLookingForHost() const { return m_asked && !m_shown; }
    // The exported menu, while the host draws it; null otherwise.
    DBusMenuExporter *exportedMenu() const { return m_exporter; }
    StatusNotifierItem *statusNotifierItem() const { return m_item; }

signals:
    // The icon is in the tray (ours or Qt's).
    void shown();

private:
    void showOn(bool hostFound);

    QPointer<QSystemTrayIcon> m_trayIcon;
    QPointer<QMenu> m_menu;
    DBusMenuExporter *m_exporter = nullptr;
    StatusNotifierItem *m_item = nullptr;
    QIcon m_icon;
    QString m_title;
    QString m_text;
    bool m_asked = false;
    bool m_shown = false;
};
