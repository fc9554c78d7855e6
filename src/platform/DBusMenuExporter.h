#pragma once

#include "platform/DBusTypes.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVariantMap>

class QAction;
class QMenu;

// Offers a QMenu to a tray that draws menus itself, as com.canonical.dbusmenu: the host lays the
// menu out from the items' properties and sends back what the user clicked. Custom widgets do not
// travel: every item says what it shows through its action (text, icon, check state, enabled,
// visible, status tip).
//
// An item keeps its id for as long as its action lives. A change to an action reaches
// the host as new properties of that item alone; the layout's revision changes only when items
// arrive, leave or move. Both are sent once control is back in the event loop, so that a burst
// of changes goes out as one signal.
class DBusMenuExporter : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)
public:
    explicit DBusMenuExporter(QMenu *menu, QObject *parent = nullptr);
    ~DBusMenuExporter() override;

    // Puts the menu on the bus at that path; false when the path is taken.
    bool registerOn(QDBusConnection bus, const QString &path);
    QString path() const { return m_path; }

    // The item's id on the bus, or -1 for an action that is not exported.
    int idOf(const QAction *action) const;
    uint revision() const { return m_revision; }

    uint version() const { return 3; }
    QString textDirection() const;
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

    // What the host is told about an action.
    static QVariantMap propertiesOf(const QAction *action);
    // A menu text as a host shows it: "&&" is a plain "&", the first single "&" marks the
    // mnemonic (written "_" there), and a plain "_" is doubled.
    static QString labelOf(const QString &text);

public slots:
    uint GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames,
                   DBusTypes::MenuLayout &layout);
    QList<DBusTypes::MenuItem> GetGroupProperties(const QList<int> &ids,
                                                  const QStringList &propertyNames);
    QDBusVariant GetProperty(int id, const QString &name);
    void Event(int id, const QString &eventId, const QDBusVariant &data, uint timestamp);
    QList<int> EventGroup(const QList<DBusTypes::MenuEvent> &events);
    bool AboutToShow(int id);
    QList<int> AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors);

signals:
    void ItemsPropertiesUpdated(const QList<DBusTypes::MenuItem> &updatedProps,
                                const QList<DBusTypes::MenuItemKeys> &removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void track(QAction *action);
    void forget(int id);
    // Sends what changed since the last time: the layout first, then the items' properties.
    void schedule();
    void sync();
    // The action of a live item in the menu, or null.
    QAction *actionOf(int id) const;
    QVariantMap currentProperties(int id);
    static QVariantMap filtered(const QVariantMap &properties, const QStringList &names);
    bool handle(int id, const QString &eventId);

    QPointer<QMenu> m_menu;
    QString m_path;
    QString m_busName;
    QHash<const QAction *, int> m_ids;
    QHash<int, QPointer<QAction>> m_actions;
    // What the host was last given, per item.
    QHash<int, QVariantMap> m_sent;
    QList<int> m_layout;
    QSet<int> m_changed;
    int m_nextId = 1;
    uint m_revision = 1;
    bool m_scheduled = false;
};
