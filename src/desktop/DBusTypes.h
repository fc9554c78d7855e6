#pragma once

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusVariant>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// The structures the tray's D-Bus interfaces carry, with their wire forms.
namespace DBusTypes {

// A menu item as a host lays it out: (ia{sv}av), the children each wrapped in a variant.
struct MenuLayout
{
    int id = 0;
    QVariantMap properties;
    QList<MenuLayout> children;
};

// (ia{sv}): an item's properties.
struct MenuItem
{
    int id = 0;
    QVariantMap properties;
};

// (ias): names of properties an item no longer has.
struct MenuItemKeys
{
    int id = 0;
    QStringList keys;
};

// (isvu): one event of a group.
struct MenuEvent
{
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};

// a(isvu) as a caller sends it to EventGroup, read no further than k_limit events: what lies
// beyond is left undecoded, so that an oversized group costs no more than a sane one.
struct MenuEventGroup
{
    static constexpr qsizetype k_limit = 1024;
    QList<MenuEvent> events;
    // Events beyond the limit were left out.
    bool cut = false;
};

// (iiay): one size of an icon, ARGB32 in network byte order.
struct IconPixmap
{
    int width = 0;
    int height = 0;
    QByteArray bytes;
};

// (sa(iiay)ss): icon name, icon pixmaps, title, text.
struct ToolTip
{
    QString iconName;
    QList<IconPixmap> icon;
    QString title;
    QString text;
};

// Makes the types known to QtDBus; safe to call more than once.
void registerAll();

} // namespace DBusTypes

Q_DECLARE_METATYPE(DBusTypes::MenuLayout)
Q_DECLARE_METATYPE(DBusTypes::MenuItem)
Q_DECLARE_METATYPE(DBusTypes::MenuItemKeys)
Q_DECLARE_METATYPE(DBusTypes::MenuEvent)
Q_DECLARE_METATYPE(DBusTypes::MenuEventGroup)
Q_DECLARE_METATYPE(DBusTypes::IconPixmap)
Q_DECLARE_METATYPE(DBusTypes::ToolTip)

QDBusArgument &operator<<(QDBusArgument &argument, const DBusTypes::MenuLayout &item);
const QDBusArgument &operator>>(const QDBusArgument &argument, DBusTypes::MenuLayout &item);
QDBusArgument &operator<<(QDBusArgument &argument, const DBusTypes::MenuItem &item);
const QDBusArgument &operator>>(const QDBusArgument &argument, DBusTypes::MenuItem &item);
QDBusArgument &operator<<(QDBusArgument &argument, const DBusTypes::MenuItemKeys &item);
const QDBusArgument &operator>>(const QDBusArgument &argument, DBusTypes::MenuItemKeys &item);
QDBusArgument &operator<<(QDBusArgument &argument, const DBusTypes::MenuEvent &event);
const QDBusArgument &operator>>(const QDBusArgument &argument, DBusTypes::MenuEvent &event);
QDBusArgument &operator<<(QDBusArgument &argument, const DBusTypes::MenuEventGroup &group);
const QDBusArgument &operator>>(const QDBusArgument &argument, DBusTypes::MenuEventGroup &group);
QDBusArgument &operator<<(QDBusArgument &argument, const DBusTypes::IconPixmap &pixmap);
const QDBusArgument &operator>>(const QDBusArgument &argument, DBusTypes::IconPixmap &pixmap);
QDBusArgument &operator<<(QDBusArgument &argument, const DBusTypes::ToolTip &tip);
const QDBusArgument &operator>>(const QDBusArgument &argument, DBusTypes::ToolTip &tip);
