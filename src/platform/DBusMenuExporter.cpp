/*
 * Exports a flat QMenu over the DBusMenu protocol, with id 0 as the root and every action under
 * it. Each action gets an id from a counter when first seen; the menu's event filter and each
 * action's changed signal only mark what moved and schedule one zero-delay sync(). sync() emits
 * LayoutUpdated with a new revision when the order of ids changes, and ItemsPropertiesUpdated with
 * only the properties that differ from what the host was last handed. m_sent holds those
 * handed-out properties, so an item gets updates only after a Get call has given it to the host.
 * Clicks from the host trigger their action on a later pass of the event loop.
 */
#include "platform/DBusMenuExporter.h"

#include <QAction>
#include <QActionEvent>
#include <QActionGroup>
#include <QBuffer>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QTimer>

namespace {
const QString kUnknownId = QStringLiteral("com.canonical.dbusmenu.Error.UnknownId");
// Hosts draw menu icons at 16 or 22 pixels; twice that stays sharp on dense screens.
constexpr int kIconSide = 32;

// Keyed by the icon's cache key, so copies of one QIcon share one encoding.
QByteArray pngOf(const QIcon &icon)
{
    // One encoding per icon: rows share a handful of pictures, and each tick asks again.
    static QHash<qint64, QByteArray> encoded;
    const auto known = encoded.constFind(icon.cacheKey());
    if (known != encoded.constEnd())
        return *known;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A fixed ratio, so that every screen and platform sends the same picture.
    icon.pixmap(QSize(kIconSide, kIconSide), 1.0).toImage().save(&buffer, "PNG");
    // A coarse bound: once past 64 entries the whole cache is dropped, so it never holds more than
    // 65.
    if (encoded.size() > 64)
        encoded.clear();
    encoded.insert(icon.cacheKey(), bytes);
    return bytes;
}
} // namespace

// The actions present now get their ids in menu order and form the initial layout; later additions
// and removals arrive through the event filter.
DBusMenuExporter::DBusMenuExporter(QMenu *menu, QObject *parent)
    : QObject(parent)
    , m_menu(menu)
{
    DBusTypes::registerAll();
    const QList<QAction *> actions = menu->actions();
    for (QAction *action : actions) {
        track(action);
        m_layout.append(m_ids.value(action));
    }
    menu->installEventFilter(this);
}

DBusMenuExporter::~DBusMenuExporter()
{
    // The path is set only when registerOn succeeded, so a failed or never-made registration is
    // not undone here.
    if (!m_path.isEmpty())
        QDBusConnection(m_busName).unregisterObject(m_path);
}

// On failure m_path stays empty and the destructor unregisters nothing.
bool DBusMenuExporter::registerOn(QDBusConnection bus, const QString &path)
{
    if (!bus.registerObject(path, this,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                                | QDBusConnection::ExportAllProperties))
        return false;
    m_path = path;
    m_busName = bus.name();
    return true;
}

// -1 for an action that was never tracked or has been forgotten.
int DBusMenuExporter::idOf(const QAction *action) const
{
    return m_ids.value(action, -1);
}

QString DBusMenuExporter::textDirection() const
{
    return QGuiApplication::isRightToLeft() ? QStringLiteral("rtl") : QStringLiteral("ltr");
}

// Turns Qt's mnemonic marks into DBusMenu's: "_" is doubled, "&&" becomes "&", and only the first
// single "&" becomes "_". For example "Save && &Quit_now" gives "Save & _Quit__now".
QString DBusMenuExporter::labelOf(const QString &text)
{
    QString label;
    label.reserve(text.size() + 4);
    bool mnemonic = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'_') {
            label += QStringLiteral("__");
        } else if (c == u'&') {
            if (i + 1 < text.size() && text.at(i + 1) == u'&') {
                label += u'&';
                ++i;
            } else if (i + 1 < text.size() && !mnemonic) {
                mnemonic = true;
                label += u'_';
            }
            // A further single "&" marks nothing, as in Qt's own menus.
        } else {
            label += c;
        }
    }
    return label;
}

// Keys are left out rather than sent empty (no icon, not checkable, no status tip); sync() reports
// a key that disappears as removed.
QVariantMap DBusMenuExporter::propertiesOf(const QAction *action)
{
    QVariantMap properties;
    properties.insert(QStringLiteral("visible"), action->isVisible());
    if (action->isSeparator()) {
        properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
        return properties;
    }
    properties.insert(QStringLiteral("label"), labelOf(action->text()));
    properties.insert(QStringLiteral("enabled"), action->isEnabled());
    if (!action->icon().isNull())
        properties.insert(QStringLiteral("icon-data"), pngOf(action->icon()));
    if (action->isCheckable()) {
        // Only an exclusive group makes a checkable action a radio item; any other checkable
        // action is a checkmark.
        const bool radio = action->actionGroup() && action->actionGroup()->isExclusive();
        properties.insert(QStringLiteral("toggle-type"),
                          radio ? QStringLiteral("radio") : QStringLiteral("checkmark"));
        properties.insert(QStringLiteral("toggle-state"), action->isChecked() ? 1 : 0);
    }
    if (!action->statusTip().isEmpty())
        properties.insert(QStringLiteral("accessible-desc"), action->statusTip());
    return properties;
}

// An empty list means every property; names the item lacks are skipped, not reported.
QVariantMap DBusMenuExporter::filtered(const QVariantMap &properties, const QStringList &names)
{
    if (names.isEmpty())
        return properties;
    QVariantMap kept;
    for (const QString &name : names) {
        const auto found = properties.constFind(name);
        if (found != properties.constEnd())
            kept.insert(name, *found);
    }
    return kept;
}

// The counter only grows, so an id is never given to a second action. The lambda captures the id,
// not the action, so a change is marked by id.
void DBusMenuExporter::track(QAction *action)
{
    const int id = m_nextId++;
    m_ids.insert(action, id);
    m_actions.insert(id, action);
    connect(action, &QAction::changed, this, [this, id] {
        m_changed.insert(id);
        schedule();
    });
}

void DBusMenuExporter::forget(int id)
{
    // The QPointer is null once the action is destroyed, and then m_ids can only be searched by
    // value.
    const QPointer<QAction> action = m_actions.take(id);
    if (action) {
        disconnect(action, nullptr, this, nullptr);
        m_ids.remove(action);
    } else {
        // Gone already: its address may belong to another action by now.
        for (auto it = m_ids.begin(); it != m_ids.end();) {
            if (it.value() == id)
                it = m_ids.erase(it);
            else
                ++it;
        }
    }
    m_sent.remove(id);
    m_changed.remove(id);
}

bool DBusMenuExporter::eventFilter(QObject *watched, QEvent *event)
{
    // Removal only schedules: the id survives until sync() finds it missing from the menu.
    if (watched == m_menu
        && (event->type() == QEvent::ActionAdded || event->type() == QEvent::ActionRemoved)) {
        if (event->type() == QEvent::ActionAdded) {
            QAction *action = static_cast<QActionEvent *>(event)->action();
            const auto known = m_ids.constFind(action);
            // An action that left and came back keeps its id; a new one at a freed address
            // does not.
            if (known != m_ids.constEnd() && !m_actions.value(*known))
                forget(*known);
            if (!m_ids.contains(action))
                track(action);
        }
        schedule();
    }
    // Events always pass on to the menu.
    return QObject::eventFilter(watched, event);
}

// Any number of changes in one pass of the event loop cost a single sync().
void DBusMenuExporter::schedule()
{
    if (m_scheduled)
        return;
    m_scheduled = true;
    QTimer::singleShot(0, this, [this] { sync(); });
}

void DBusMenuExporter::sync()
{
    m_scheduled = false;
    if (!m_menu)
        return;
    QList<int> layout;
    const QList<QAction *> actions = m_menu->actions();
    layout.reserve(actions.size());
    for (const QAction *action : actions)
        layout.append(m_ids.value(action, -1));
    const QSet<int> present(layout.cbegin(), layout.cend());
    // Iterates over a copy of the keys because forget() takes entries out of m_actions.
    for (const int id : QList<int>(m_actions.keyBegin(), m_actions.keyEnd())) {
        if (present.contains(id))
            continue;
        if (!m_actions.value(id)) {
            forget(id);
            continue;
        }
        // Out of the menu but alive: it keeps its id, and the host reads it anew if it returns.
        m_sent.remove(id);
        m_changed.remove(id);
    }
    // The revision changes only when the order of ids does; a property change alone never bumps
    // it.
    if (layout != m_layout) {
        m_layout = layout;
        ++m_revision;
        emit LayoutUpdated(m_revision, 0);
    }

    QList<DBusTypes::MenuItem> updated;
    QList<DBusTypes::MenuItemKeys> removed;
    // Sorted so that the signal lists items in id order whatever order the set holds them in.
    QList<int> changed(m_changed.cbegin(), m_changed.cend());
    m_changed.clear();
    std::sort(changed.begin(), changed.end());
    for (const int id : std::as_const(changed)) {
        const QAction *action = actionOf(id);
        // An item the host has not been given yet comes with the layout.
        if (!action || !m_sent.contains(id))
            continue;
        const QVariantMap now = propertiesOf(action);
        const QVariantMap before = m_sent.value(id);
        // For example, before {label "_Connect", enabled true} and now {label "_Disconnect",
        // enabled true, icon-data ...} sends label and icon-data; had the icon gone instead,
        // "icon-data" would be listed as removed.
        if (now == before)
            continue;
        DBusTypes::MenuItem item{id, {}};
        for (auto it = now.constBegin(); it != now.constEnd(); ++it) {
            if (before.value(it.key()) != it.value())
                item.properties.insert(it.key(), it.value());
        }
        DBusTypes::MenuItemKeys gone{id, {}};
        for (auto it = before.constBegin(); it != before.constEnd(); ++it) {
            if (!now.contains(it.key()))
                gone.keys.append(it.key());
        }
        if (!item.properties.isEmpty())
            updated.append(item);
        if (!gone.keys.isEmpty())
            removed.append(gone);
        // The next difference is taken against what was just sent.
        m_sent.insert(id, now);
    }
    if (!updated.isEmpty() || !removed.isEmpty())
        emit ItemsPropertiesUpdated(updated, removed);
}

// Only ids in the current layout count: an action alive but out of the menu is unknown to the
// host.
QAction *DBusMenuExporter::actionOf(int id) const
{
    return m_layout.contains(id) ? m_actions.value(id).data() : nullptr;
}

// Records the full property set as handed out, even when the caller filters it down.
QVariantMap DBusMenuExporter::currentProperties(int id)
{
    const QAction *action = actionOf(id);
    if (!action)
        return {};
    QVariantMap properties = propertiesOf(action);
    m_sent.insert(id, properties);
    return properties;
}

// Only the root has children, one level deep whatever depth above zero is asked; depth 0 gives the
// root alone. A non-root id gives that item's properties and no children.
uint DBusMenuExporter::GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames,
                                 DBusTypes::MenuLayout &layout)
{
    // What the host reads is what it was told about: pending news goes out first.
    sync();
    layout = {};
    layout.id = parentId;
    if (parentId == 0) {
        layout.properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
        if (recursionDepth != 0) {
            for (const int id : std::as_const(m_layout)) {
                if (!actionOf(id))
                    continue;
                layout.children.append({id, filtered(currentProperties(id), propertyNames), {}});
            }
        }
    } else if (actionOf(parentId)) {
        layout.properties = filtered(currentProperties(parentId), propertyNames);
    } else if (calledFromDBus()) {
        sendErrorReply(kUnknownId, QStringLiteral("no menu item %1").arg(parentId));
    }
    return m_revision;
}

QList<DBusTypes::MenuItem> DBusMenuExporter::GetGroupProperties(const QList<int> &ids,
                                                                const QStringList &propertyNames)
{
    sync();
    QList<DBusTypes::MenuItem> items;
    // No ids asks for every item.
    const QList<int> wanted = ids.isEmpty() ? m_layout : ids;
    for (const int id : wanted) {
        if (actionOf(id))
            items.append({id, filtered(currentProperties(id), propertyNames)});
    }
    return items;
}

QDBusVariant DBusMenuExporter::GetProperty(int id, const QString &name)
{
    sync();
    if (!actionOf(id)) {
        if (calledFromDBus())
            sendErrorReply(kUnknownId, QStringLiteral("no menu item %1").arg(id));
        // Over D-Bus the error reply replaces this value; only a local caller sees the 0.
        return QDBusVariant(QVariant(0));
    }
    const QVariant value = propertiesOf(actionOf(id)).value(name);
    if (!value.isValid()) {
        if (calledFromDBus())
            sendErrorReply(QStringLiteral("com.canonical.dbusmenu.Error.UnknownProperty"),
                           QStringLiteral("item %1 has no property %2").arg(id).arg(name));
        return QDBusVariant(QVariant(0));
    }
    return QDBusVariant(value);
}

// Returns false only for an unknown id other than the root. Events other than "clicked", such as
// opened or hovered, are accepted and ignored, and so are clicks on disabled, hidden or separator
// items.
bool DBusMenuExporter::handle(int id, const QString &eventId)
{
    QAction *action = actionOf(id);
    if (id != 0 && !action)
        return false;
    if (eventId != QLatin1String("clicked") || !action)
        return true;
    if (!action->isEnabled() || !action->isVisible() || action->isSeparator())
        return true;
    // After the reply: what the item does may take a while, or end the program.
    QPointer<QAction> later(action);
    // The QPointer lets an action deleted before the timer fires simply do nothing.
    QTimer::singleShot(0, this, [later] {
        if (later)
            later->trigger();
    });
    return true;
}

void DBusMenuExporter::Event(int id, const QString &eventId, const QDBusVariant &data,
                             uint timestamp)
{
    Q_UNUSED(data);
    Q_UNUSED(timestamp);
    if (!handle(id, eventId) && calledFromDBus())
        sendErrorReply(kUnknownId, QStringLiteral("no menu item %1").arg(id));
}

QList<int> DBusMenuExporter::EventGroup(const QList<DBusTypes::MenuEvent> &events)
{
    QList<int> unknown;
    for (const DBusTypes::MenuEvent &event : events) {
        if (!handle(event.id, event.eventId))
            unknown.append(event.id);
    }
    // An error only when every event named an unknown item; a partly known group gets the unknown
    // ids as its answer, and an empty group gets an empty one.
    if (!events.isEmpty() && unknown.size() == events.size() && calledFromDBus())
        sendErrorReply(kUnknownId, QStringLiteral("no such menu items"));
    return unknown;
}

// False tells the host the layout needs no update before showing.
bool DBusMenuExporter::AboutToShow(int id)
{
    Q_UNUSED(id);
    // The menu is kept up to date as it changes: nothing to fetch first.
    return false;
}

// No item needs updating; the unknown ids other than the root come back in idErrors.
QList<int> DBusMenuExporter::AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors)
{
    idErrors.clear();
    for (const int id : ids) {
        if (id != 0 && !actionOf(id))
            idErrors.append(id);
    }
    return {};
}
