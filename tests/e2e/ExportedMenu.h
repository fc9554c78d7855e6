#pragma once

#include <QDBusArgument>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// What a host reads of the program's status item over D-Bus, read the way hosts read it.
namespace Exported {

// One item of the exported menu (com.canonical.dbusmenu).
struct Item
{
    int id = 0;
    QVariantMap properties;

    QString label() const { return properties.value(QStringLiteral("label")).toString(); }
    // The label as a host draws it: a doubled underscore is one underscore shown.
    QString shownLabel() const
    {
        return label().replace(QStringLiteral("__"), QStringLiteral("_"));
    }
    QString description() const
    {
        return properties.value(QStringLiteral("accessible-desc")).toString();
    }
    bool visible() const { return properties.value(QStringLiteral("visible"), true).toBool(); }
};

// The items of a layout (the second value of GetLayout's reply), top to bottom and depth first,
// the root left out.
QList<Item> items(const QDBusArgument &layout);

// The title and text of the item's ToolTip property, a (icon name, icon pixmaps, title, text)
// structure.
QStringList toolTip(const QDBusArgument &value);

} // namespace Exported
