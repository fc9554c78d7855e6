#pragma once

#include "desktop/DBusTypes.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <optional>

class QAction;
class QDBusServiceWatcher;
class QMenu;
class QTimer;

// Offers a QMenu to a tray that draws menus itself, as com.canonical.dbusmenu: the host lays the
// menu out from the items' properties and sends back what the user clicked. Custom widgets do not
// travel: every item says what it shows through its action (text, icon, check state, enabled,
// status tip as the words a screen reader says). Hidden actions are not offered at all.
//
// An item keeps its id for as long as its action lives (where GNOME Shell is on the bus, one
// that changes places comes back as a new item, see renumberMoved()). A change to an action reaches
// the host as new properties of that item alone; the layout's revision changes only when items
// arrive (or show), leave (or hide) or move. Both are sent once control is back in the event
// loop, so that a burst of changes goes out as one signal.
//
// While a host has the menu open (from its "opened" event to its "closed"; AboutToShow is no
// opening, some hosts call it at registration), the layout holds still: items change in place
// only, and arrivals, departures and moves wait until it closes, as the program's own menu
// does. A host that never says "closed" lets go after holdLimit(), and one that leaves the bus
// at once.
//
// What a caller asks is bounded before any work: ids are taken once each and unknown ones
// skipped, so that no reply is larger than the menu; property names are the protocol's own; an
// event group is read up to a sane size and acts at most once per item.
class DBusMenuExporter : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)
public:
    // An action whose property of this name is true is offered as enabled, so that hosts draw
    // it in full colour, but a click on it does nothing (an item that only tells).
    static constexpr const char *k_inert = "dbusMenuInert";
    static constexpr std::chrono::milliseconds k_holdLimit{60000};

    explicit DBusMenuExporter(QMenu *menu, QObject *parent = nullptr);
    ~DBusMenuExporter() override;

    // Puts the menu on the bus at that path; false when the path is taken.
    bool registerOn(QDBusConnection bus, const QString &path);
    QString path() const { return m_path; }

    // The item's id on the bus, or -1 for an action that is not exported.
    int idOf(const QAction *action) const;
    uint revision() const { return m_revision; }
    // True while a host has the menu open.
    bool isHeld() const { return !m_holders.isEmpty(); }
    void setHoldLimit(std::chrono::milliseconds limit);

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
    QList<int> EventGroup(const DBusTypes::MenuEventGroup &events);
    bool AboutToShow(int id);
    QList<int> AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors);

signals:
    void ItemsPropertiesUpdated(const QList<DBusTypes::MenuItem> &updatedProps,
                                const QList<DBusTypes::MenuItemKeys> &removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);
    // A host opens the menu.
    void opened();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void track(QAction *action);
    void forget(int id);
    // Sends what changed since the last time: the layout first, then the items' properties.
    void schedule();
    void sync();
    // Gives the items of a new layout that changed places new ids.
    void renumberMoved(QList<int> &layout);
    // The action of an item the host has in its layout, if it still lives.
    QAction *actionOf(int id) const;
    bool isKnown(int id) const { return id == 0 || m_inLayout.contains(id); }
    // What the host is given for an item now (the root included); recorded as sent.
    QVariantMap currentProperties(int id);
    // nullopt: every property; otherwise the protocol's names that were asked for, once each.
    static std::optional<QSet<QString>> wantedNames(const QStringList &names);
    static QVariantMap filtered(const QVariantMap &properties,
                                const std::optional<QSet<QString>> &names);
    // Acts on one event; false for an item the host cannot know.
    bool handle(int id, const QString &eventId, QSet<int> *clicked = nullptr);
    void hold();
    void release(const QString &host);
    QString caller() const;
    // The properties as the caller reads them.
    QVariantMap forCaller(QVariantMap properties) const;

    QPointer<QMenu> m_menu;
    QString m_path;
    QString m_busName;
    QHash<const QAction *, int> m_ids;
    QHash<int, QPointer<QAction>> m_actions;
    // What the host was last given, per item.
    QHash<int, QVariantMap> m_sent;
    QList<int> m_layout;
    QSet<int> m_inLayout;
    QSet<int> m_changed;
    int m_nextId = 1;
    uint m_revision = 1;
    bool m_scheduled = false;
    // The hosts that have the menu open, by bus name.
    QSet<QString> m_holders;
    QTimer *m_holdTimer = nullptr;
    QDBusServiceWatcher *m_holderWatcher = nullptr;
    // GNOME Shell's name on the bus, while it runs.
    QString m_gnomeShell;
};
