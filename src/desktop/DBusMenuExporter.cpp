#include "desktop/DBusMenuExporter.h"

#include <QAction>
#include <QActionEvent>
#include <QActionGroup>
#include <QBuffer>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QRegularExpression>
#include <QTimer>

namespace {
const QString kUnknownId = QStringLiteral("com.canonical.dbusmenu.Error.UnknownId");
// The item properties of the protocol; a caller's other names are not looked for.
const QSet<QString> kPropertyNames{
    QStringLiteral("type"),         QStringLiteral("label"),
    QStringLiteral("enabled"),      QStringLiteral("visible"),
    QStringLiteral("icon-name"),    QStringLiteral("icon-data"),
    QStringLiteral("shortcut"),     QStringLiteral("toggle-type"),
    QStringLiteral("toggle-state"), QStringLiteral("children-display"),
    QStringLiteral("disposition"),  QStringLiteral("accessible-desc")};
// The ids a reply names as unknown: no more than a menu holds.
constexpr qsizetype kMaxErrors = 1024;
// Hosts draw menu icons at 16 or 22 pixels; twice that stays sharp on dense screens.
constexpr int kIconSide = 32;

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
    if (encoded.size() > 64)
        encoded.clear();
    encoded.insert(icon.cacheKey(), bytes);
    return bytes;
}
// A label as the protocol writes it, back to the words it shows: "__" is "_", and a single
// "_" marks the mnemonic and shows nothing.
QString shownText(const QString &label)
{
    QString text;
    text.reserve(label.size());
    for (qsizetype i = 0; i < label.size(); ++i) {
        if (label.at(i) == u'_' && i + 1 < label.size())
            ++i;
        else if (label.at(i) == u'_')
            continue;
        text += label.at(i);
    }
    return text;
}

// GNOME's AppIndicator shows a label after taking out its first "_" that comes before any other
// character, once, and leaves "__" as it is: the words are given with one "_" in front that it
// takes out, where it would take one out of them.
QString gnomeLabel(const QString &label)
{
    static const QRegularExpression taken(QStringLiteral("_[^_]"));
    const QString text = shownText(label);
    return text.contains(taken) ? QLatin1Char('_') + text : text;
}
} // namespace

DBusMenuExporter::DBusMenuExporter(QMenu *menu, QObject *parent)
    : QObject(parent)
    , m_menu(menu)
{
    DBusTypes::registerAll();
    const QList<QAction *> actions = menu->actions();
    for (QAction *action : actions) {
        track(action);
        // Hidden items are not offered.
        if (action->isVisible()) {
            m_layout.append(m_ids.value(action));
            m_inLayout.insert(m_ids.value(action));
        }
    }
    menu->installEventFilter(this);
    m_holdTimer = new QTimer(this);
    m_holdTimer->setSingleShot(true);
    m_holdTimer->setInterval(k_holdLimit);
    connect(m_holdTimer, &QTimer::timeout, this, [this] { release(QString()); });
}

DBusMenuExporter::~DBusMenuExporter()
{
    if (!m_path.isEmpty())
        QDBusConnection(m_busName).unregisterObject(m_path);
}

bool DBusMenuExporter::registerOn(QDBusConnection bus, const QString &path)
{
    if (!bus.registerObject(path, this,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                                | QDBusConnection::ExportAllProperties))
        return false;
    m_path = path;
    m_busName = bus.name();
    // A host that leaves the bus with the menu open lets go of it.
    m_holderWatcher = new QDBusServiceWatcher(QString(), bus,
                                              QDBusServiceWatcher::WatchForUnregistration, this);
    connect(m_holderWatcher, &QDBusServiceWatcher::serviceUnregistered, this,
            [this](const QString &host) { release(host); });
    // GNOME Shell reads labels its own way (see gnomeLabel()): which caller it is.
    const QString shell = QStringLiteral("org.gnome.Shell");
    auto *shellWatcher
        = new QDBusServiceWatcher(shell, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(
        shellWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
        [this](const QString &, const QString &, const QString &owner) { m_gnomeShell = owner; });
    if (bus.interface())
        m_gnomeShell = bus.interface()->serviceOwner(shell).value();
    return true;
}

int DBusMenuExporter::idOf(const QAction *action) const
{
    return m_ids.value(action, -1);
}

QString DBusMenuExporter::textDirection() const
{
    return QGuiApplication::isRightToLeft() ? QStringLiteral("rtl") : QStringLiteral("ltr");
}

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

QVariantMap DBusMenuExporter::propertiesOf(const QAction *action)
{
    QVariantMap properties;
    properties.insert(QStringLiteral("visible"), action->isVisible());
    if (action->isSeparator()) {
        properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
        return properties;
    }
    properties.insert(QStringLiteral("label"), labelOf(action->text()));
    properties.insert(QStringLiteral("enabled"),
                      action->isEnabled() || action->property(k_inert).toBool());
    if (!action->icon().isNull())
        properties.insert(QStringLiteral("icon-data"), pngOf(action->icon()));
    if (action->isCheckable()) {
        const bool radio = action->actionGroup() && action->actionGroup()->isExclusive();
        properties.insert(QStringLiteral("toggle-type"),
                          radio ? QStringLiteral("radio") : QStringLiteral("checkmark"));
        properties.insert(QStringLiteral("toggle-state"), action->isChecked() ? 1 : 0);
    }
    if (!action->statusTip().isEmpty())
        properties.insert(QStringLiteral("accessible-desc"), action->statusTip());
    return properties;
}

std::optional<QSet<QString>> DBusMenuExporter::wantedNames(const QStringList &names)
{
    if (names.isEmpty())
        return std::nullopt;
    QSet<QString> wanted;
    for (const QString &name : names) {
        if (kPropertyNames.contains(name)) {
            wanted.insert(name);
            if (wanted.size() == kPropertyNames.size())
                break;
        }
    }
    return wanted;
}

QVariantMap DBusMenuExporter::filtered(const QVariantMap &properties,
                                       const std::optional<QSet<QString>> &names)
{
    if (!names)
        return properties;
    QVariantMap kept;
    for (const QString &name : *names) {
        const auto found = properties.constFind(name);
        if (found != properties.constEnd())
            kept.insert(name, *found);
    }
    return kept;
}

void DBusMenuExporter::setHoldLimit(std::chrono::milliseconds limit)
{
    m_holdTimer->setInterval(limit);
}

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
    // A host holding the menu open keeps seeing the item as it was last sent.
    if (!m_inLayout.contains(id))
        m_sent.remove(id);
    m_changed.remove(id);
}

bool DBusMenuExporter::eventFilter(QObject *watched, QEvent *event)
{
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
    return QObject::eventFilter(watched, event);
}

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
    if (!isHeld()) {
        QList<int> layout;
        const QList<QAction *> actions = m_menu->actions();
        layout.reserve(actions.size());
        for (const QAction *action : actions) {
            if (action->isVisible())
                layout.append(m_ids.value(action, -1));
        }
        const QSet<int> present(layout.cbegin(), layout.cend());
        for (const int id : QList<int>(m_actions.keyBegin(), m_actions.keyEnd())) {
            if (!m_actions.value(id) && !present.contains(id)) {
                m_inLayout.remove(id);
                forget(id);
            }
        }
        if (layout != m_layout) {
            // Only where GNOME Shell is there to read it: other hosts move items right, and
            // keep what they know of an item (its id) over a change.
            if (!m_gnomeShell.isEmpty())
                renumberMoved(layout);
            const QSet<int> now(layout.cbegin(), layout.cend());
            // Items that left (or hid) are read anew if they come back.
            for (const int id : std::as_const(m_layout)) {
                if (!now.contains(id)) {
                    m_sent.remove(id);
                    m_changed.remove(id);
                }
            }
            m_layout = layout;
            m_inLayout = now;
            ++m_revision;
            emit LayoutUpdated(m_revision, 0);
        }
    }

    QList<DBusTypes::MenuItem> updated;
    QList<DBusTypes::MenuItemKeys> removed;
    QList<int> changed(m_changed.cbegin(), m_changed.cend());
    m_changed.clear();
    // (Items hidden while the layout holds still keep their news for later.)
    std::sort(changed.begin(), changed.end());
    for (const int id : std::as_const(changed)) {
        const QAction *action = actionOf(id);
        // An item the host has not been given yet comes with the layout; a hidden one stays as
        // the host has it until the menu is laid out again.
        if (!action || !m_sent.contains(id))
            continue;
        if (!action->isVisible()) {
            if (isHeld())
                m_changed.insert(id);
            continue;
        }
        const QVariantMap now = propertiesOf(action);
        const QVariantMap before = m_sent.value(id);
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
        m_sent.insert(id, now);
    }
    if (!updated.isEmpty() || !removed.isEmpty())
        emit ItemsPropertiesUpdated(updated, removed);
}

void DBusMenuExporter::renumberMoved(QList<int> &layout)
{
    // GNOME's AppIndicator applies a new layout by moving the items it already has, and at the
    // top level its moves go astray; only additions and removals land where they should. So an
    // item that stayed but changed places is offered as a new one: everything between the part
    // that stayed at the front and the part that stayed at the back comes as new items, unless
    // it only arrived (a removal ahead of items that stay throws the extension's count off for
    // the additions after them too). Moves happen while no host has the menu open, so nobody
    // sees the swap.
    qsizetype front = 0;
    while (front < layout.size() && front < m_layout.size()
           && layout.at(front) == m_layout.at(front))
        ++front;
    qsizetype back = 0;
    while (back < layout.size() - front && back < m_layout.size() - front
           && layout.at(layout.size() - 1 - back) == m_layout.at(m_layout.size() - 1 - back))
        ++back;
    const QSet<int> before(m_layout.cbegin() + front, m_layout.cend() - back);
    for (qsizetype i = front; i < layout.size() - back; ++i) {
        const int old = layout.at(i);
        QAction *action = m_actions.value(old);
        if (!before.contains(old) || !action)
            continue;
        disconnect(action, nullptr, this, nullptr);
        m_ids.remove(action);
        m_actions.remove(old);
        m_sent.remove(old);
        m_changed.remove(old);
        track(action);
        layout[i] = m_ids.value(action);
    }
}

QAction *DBusMenuExporter::actionOf(int id) const
{
    return m_inLayout.contains(id) ? m_actions.value(id).data() : nullptr;
}

QVariantMap DBusMenuExporter::currentProperties(int id)
{
    if (id == 0)
        return {{QStringLiteral("children-display"), QStringLiteral("submenu")}};
    const QAction *action = actionOf(id);
    // Hidden or gone while a host holds the menu open: what it was given still stands.
    if (!action || !action->isVisible())
        return m_sent.value(id);
    QVariantMap properties = propertiesOf(action);
    m_sent.insert(id, properties);
    return properties;
}

QVariantMap DBusMenuExporter::forCaller(QVariantMap properties) const
{
    const auto label = properties.find(QStringLiteral("label"));
    if (label != properties.end() && !m_gnomeShell.isEmpty() && caller() == m_gnomeShell)
        *label = gnomeLabel(label->toString());
    return properties;
}

QString DBusMenuExporter::caller() const
{
    return calledFromDBus() ? message().service() : QString();
}

uint DBusMenuExporter::GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames,
                                 DBusTypes::MenuLayout &layout)
{
    // What the host reads is what it was told about: pending news goes out first.
    sync();
    layout = {};
    layout.id = parentId;
    if (!isKnown(parentId)) {
        if (calledFromDBus())
            sendErrorReply(kUnknownId, QStringLiteral("no menu item %1").arg(parentId));
        return m_revision;
    }
    const std::optional<QSet<QString>> names = wantedNames(propertyNames);
    layout.properties = forCaller(filtered(currentProperties(parentId), names));
    if (parentId == 0 && recursionDepth != 0) {
        layout.children.reserve(m_layout.size());
        for (const int id : std::as_const(m_layout)) {
            if (m_actions.value(id) || m_sent.contains(id))
                layout.children.append({id, forCaller(filtered(currentProperties(id), names)), {}});
        }
    }
    return m_revision;
}

QList<DBusTypes::MenuItem> DBusMenuExporter::GetGroupProperties(const QList<int> &ids,
                                                                const QStringList &propertyNames)
{
    sync();
    const std::optional<QSet<QString>> names = wantedNames(propertyNames);
    QList<DBusTypes::MenuItem> items;
    if (ids.isEmpty()) {
        // No ids asks for every item.
        items.append({0, filtered(currentProperties(0), names)});
        for (const int id : std::as_const(m_layout))
            items.append({id, forCaller(filtered(currentProperties(id), names))});
        return items;
    }
    // Each known item once, however often it is asked for: the reply is never larger than the
    // menu.
    QSet<int> seen;
    for (const int id : ids) {
        if (!isKnown(id) || seen.contains(id))
            continue;
        seen.insert(id);
        items.append({id, forCaller(filtered(currentProperties(id), names))});
        if (seen.size() > m_layout.size())
            break;
    }
    return items;
}

QDBusVariant DBusMenuExporter::GetProperty(int id, const QString &name)
{
    sync();
    if (!isKnown(id)) {
        if (calledFromDBus())
            sendErrorReply(kUnknownId, QStringLiteral("no menu item %1").arg(id));
        return QDBusVariant(QVariant(0));
    }
    const QVariant value
        = kPropertyNames.contains(name) ? forCaller(currentProperties(id)).value(name) : QVariant();
    if (!value.isValid()) {
        if (calledFromDBus())
            sendErrorReply(QStringLiteral("com.canonical.dbusmenu.Error.UnknownProperty"),
                           QStringLiteral("item %1 has no property %2").arg(id).arg(name.left(64)));
        return QDBusVariant(QVariant(0));
    }
    return QDBusVariant(value);
}

bool DBusMenuExporter::handle(int id, const QString &eventId, QSet<int> *clicked)
{
    if (!isKnown(id))
        return false;
    if (id == 0) {
        if (eventId == QLatin1String("opened"))
            hold();
        else if (eventId == QLatin1String("closed"))
            release(caller());
        return true;
    }
    if (eventId != QLatin1String("clicked"))
        return true;
    // One click per item and group: a flood of clicks on a row is one click.
    if (clicked) {
        if (clicked->contains(id))
            return true;
        clicked->insert(id);
    }
    QAction *action = actionOf(id);
    if (!action || !action->isEnabled() || action->isSeparator()
        || action->property(k_inert).toBool())
        return true;
    // After the reply: what the item does may take a while, or end the program.
    QPointer<QAction> later(action);
    QTimer::singleShot(0, this, [later] {
        if (later)
            later->trigger();
    });
    return true;
}

void DBusMenuExporter::hold()
{
    const QString host = caller();
    if (!isHeld())
        // The host reads the menu as it is now, then it holds still.
        sync();
    if (!host.isEmpty() && m_holderWatcher && !m_holders.contains(host))
        m_holderWatcher->addWatchedService(host);
    m_holders.insert(host);
    m_holdTimer->start();
    emit opened();
}

void DBusMenuExporter::release(const QString &host)
{
    if (host.isEmpty() && !m_holdTimer->isActive()) {
        // The time limit: every host lets go.
        m_holders.clear();
    } else {
        if (!m_holders.remove(host))
            return;
    }
    if (m_holderWatcher && !host.isEmpty())
        m_holderWatcher->removeWatchedService(host);
    if (m_holders.isEmpty()) {
        m_holdTimer->stop();
        if (m_holderWatcher)
            m_holderWatcher->setWatchedServices({});
        // What waited comes in now.
        schedule();
    }
}

void DBusMenuExporter::Event(int id, const QString &eventId, const QDBusVariant &data,
                             uint timestamp)
{
    Q_UNUSED(data);
    Q_UNUSED(timestamp);
    if (!handle(id, eventId) && calledFromDBus())
        sendErrorReply(kUnknownId, QStringLiteral("no menu item %1").arg(id));
}

QList<int> DBusMenuExporter::EventGroup(const DBusTypes::MenuEventGroup &events)
{
    QList<int> unknown;
    QSet<int> clicked;
    for (const DBusTypes::MenuEvent &event : events.events) {
        if (!handle(event.id, event.eventId, &clicked) && unknown.size() < kMaxErrors
            && !unknown.contains(event.id))
            unknown.append(event.id);
    }
    if (!events.events.isEmpty() && unknown.size() == events.events.size() && calledFromDBus())
        sendErrorReply(kUnknownId, QStringLiteral("no such menu items"));
    return unknown;
}

bool DBusMenuExporter::AboutToShow(int id)
{
    if (!isKnown(id)) {
        if (calledFromDBus())
            sendErrorReply(kUnknownId, QStringLiteral("no menu item %1").arg(id));
        return false;
    }
    if (id != 0)
        return false;
    // Not an opening: GNOME's AppIndicator asks this once when the item registers, with no
    // "closed" to follow. Only the "opened" event holds the layout; here the host just gets
    // what is pending before it reads.
    const uint before = m_revision;
    if (!isHeld())
        sync();
    return m_revision != before;
}

QList<int> DBusMenuExporter::AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors)
{
    idErrors.clear();
    QList<int> updated;
    bool root = false;
    QSet<int> errors;
    for (const int id : ids) {
        if (id == 0) {
            root = true;
        } else if (!isKnown(id) && errors.size() < kMaxErrors && !errors.contains(id)) {
            errors.insert(id);
            idErrors.append(id);
        }
    }
    if (root && AboutToShow(0))
        updated.append(0);
    return updated;
}
