/*
 * Writes and reads the tray's D-Bus structures in the wire forms their header gives, and registers
 * them all with QtDBus. The menu layout nests: each child goes out wrapped in a variant and comes
 * back by unwrapping that variant and reading it as a layout again, to any depth. The event
 * group's reader stops at its size limit and marks the group as cut, so an oversized array from a
 * caller is not decoded past that point. registerAll has to run before any of these types crosses
 * the bus; later calls do nothing.
 */
#include "desktop/DBusTypes.h"

#include <QDBusMetaType>

QDBusArgument &operator<<(QDBusArgument &argument, const DBusTypes::MenuLayout &item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    // The array's element type is the variant, which makes the signature av; each child is
    // marshalled by this same operator inside its variant.
    argument.beginArray(QMetaType::fromType<QDBusVariant>());
    for (const DBusTypes::MenuLayout &child : item.children)
        argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusTypes::MenuLayout &item)
{
    // Reset first, since children are appended below and a reused object must not keep those of an
    // earlier read.
    item = {};
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant wrapped;
        argument >> wrapped;
        DBusTypes::MenuLayout child;
        // A received variant holds a custom structure as a still undecoded QDBusArgument; casting
        // to it and streaming into a layout recurses into this operator.
        qvariant_cast<QDBusArgument>(wrapped.variant()) >> child;
        item.children.append(child);
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const DBusTypes::MenuItem &item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusTypes::MenuItem &item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const DBusTypes::MenuItemKeys &item)
{
    argument.beginStructure();
    argument << item.id << item.keys;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusTypes::MenuItemKeys &item)
{
    argument.beginStructure();
    argument >> item.id >> item.keys;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const DBusTypes::MenuEvent &event)
{
    argument.beginStructure();
    // The order of the fields fixes the signature (isvu); the reader below keeps the same order.
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusTypes::MenuEvent &event)
{
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const DBusTypes::MenuEventGroup &group)
{
    argument.beginArray(QMetaType::fromType<DBusTypes::MenuEvent>());
    for (const DBusTypes::MenuEvent &event : group.events)
        argument << event;
    argument.endArray();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusTypes::MenuEventGroup &group)
{
    // Reset so that both the events and the cut flag start fresh on each read.
    group = {};
    argument.beginArray();
    while (!argument.atEnd()) {
        // The check comes before each read: an array of exactly 1024 events is read whole and not
        // cut, while a 1025th element stops the loop with k_limit events kept.
        if (group.events.size() == DBusTypes::MenuEventGroup::k_limit) {
            // Leaving the array skips the rest of it undecoded.
            group.cut = true;
            break;
        }
        DBusTypes::MenuEvent event;
        argument >> event;
        group.events.append(event);
    }
    argument.endArray();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const DBusTypes::IconPixmap &pixmap)
{
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.bytes;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusTypes::IconPixmap &pixmap)
{
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.bytes;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const DBusTypes::ToolTip &tip)
{
    argument.beginStructure();
    // The icon list goes out as a(iiay) through the IconPixmap operator above, which is why
    // QList<IconPixmap> is registered below as well.
    argument << tip.iconName << tip.icon << tip.title << tip.text;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusTypes::ToolTip &tip)
{
    argument.beginStructure();
    argument >> tip.iconName >> tip.icon >> tip.title >> tip.text;
    argument.endStructure();
    return argument;
}

void DBusTypes::registerAll()
{
    // A function-local static is initialised once, even when first calls race, so the
    // registrations run once however often registerAll is called.
    static const bool registered = [] {
        qDBusRegisterMetaType<MenuLayout>();
        qDBusRegisterMetaType<MenuItem>();
        // List types are registered on their own because properties and signals carry arrays of
        // these structures.
        qDBusRegisterMetaType<QList<MenuItem>>();
        qDBusRegisterMetaType<MenuItemKeys>();
        qDBusRegisterMetaType<QList<MenuItemKeys>>();
        qDBusRegisterMetaType<MenuEvent>();
        qDBusRegisterMetaType<QList<MenuEvent>>();
        qDBusRegisterMetaType<MenuEventGroup>();
        qDBusRegisterMetaType<IconPixmap>();
        qDBusRegisterMetaType<QList<IconPixmap>>();
        qDBusRegisterMetaType<ToolTip>();
        return true;
    }();
    Q_UNUSED(registered);
}
