#pragma once

#include "desktop/DBusTypes.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QString>

#include <functional>

// The program's icon in a tray that speaks org.kde.StatusNotifierItem (KDE Plasma, GNOME's
// AppIndicator extension, Cinnamon, most Wayland panels). The item says that it is a menu: the
// host opens the menu it is given (a DBusMenu object) on a click, and draws it itself.
class StatusNotifierItem : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ iconThemePath)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(QList<DBusTypes::IconPixmap> IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ noName)
    Q_PROPERTY(QList<DBusTypes::IconPixmap> OverlayIconPixmap READ noPixmap)
    Q_PROPERTY(QString AttentionIconName READ noName)
    Q_PROPERTY(QList<DBusTypes::IconPixmap> AttentionIconPixmap READ noPixmap)
    Q_PROPERTY(QString AttentionMovieName READ noName)
    Q_PROPERTY(DBusTypes::ToolTip ToolTip READ toolTip)
public:
    StatusNotifierItem(const QString &id, const QString &title, QObject *parent = nullptr);
    ~StatusNotifierItem() override;

    // Answers, once the bus has, whether a tray host is registered with the watcher (never by
    // waiting: `then` runs from the event loop). Without a session bus the answer is no.
    static void findHost(QObject *context, std::function<void(bool)> then);

    // Puts the item on the bus, the menu at menuPath being already there. False when the item's
    // path is taken.
    bool registerOn(QDBusConnection bus, const QString &menuPath);
    // Offers the item to the watcher there is now (a panel that has just started, or restarted).
    void offerToWatcher();

    void setIcon(const QIcon &icon);
    void setToolTip(const QString &title, const QString &text);
    // The item's name as hosts show it (and read it to screen readers).
    void setTitle(const QString &title);

    QString category() const { return QStringLiteral("Hardware"); }
    QString id() const { return m_id; }
    QString title() const { return m_title; }
    QString status() const { return m_status; }
    // Called when a host that does not open the menu itself is clicked, with the place on the
    // screen it gives (not a signal: every signal of the item goes out on the bus).
    std::function<void(const QPoint &)> onActivate;
    // "Active", or "NeedsAttention" while the item has something to tell.
    void setStatus(const QString &status);
    int windowId() const { return 0; }
    QString iconThemePath() const { return {}; }
    QDBusObjectPath menu() const { return m_menu; }
    bool itemIsMenu() const { return true; }
    QString iconName() const;
    QList<DBusTypes::IconPixmap> iconPixmap() const { return m_pixmaps; }
    QString noName() const { return {}; }
    QList<DBusTypes::IconPixmap> noPixmap() const { return {}; }
    DBusTypes::ToolTip toolTip() const { return m_toolTip; }

    // The host opens the exported menu itself on a click: hosts that ignore ItemIsMenu call
    // Activate instead, which is passed on.
public slots:
    void Activate(int x, int y);
    void SecondaryActivate(int x, int y);
    void ContextMenu(int x, int y);
    void Scroll(int delta, const QString &orientation);

signals:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewMenu();
    void NewToolTip();
    void NewStatus(const QString &status);

private:
    QString m_id;
    QString m_title;
    QDBusObjectPath m_menu;
    QIcon m_icon;
    QList<DBusTypes::IconPixmap> m_pixmaps;
    DBusTypes::ToolTip m_toolTip;
    QString m_status = QStringLiteral("Active");
    QString m_busName;
    bool m_registered = false;
};
