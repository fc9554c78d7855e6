/*
 * Decodes D-Bus values the way a status-item host reads them. A dbusmenu layout, a nested (id,
 * properties, children) structure, is flattened depth first into items. A ToolTip structure is
 * reduced to its title and text.
 */
#include "e2e/ExportedMenu.h"

#include <QDBusVariant>

namespace {

void readItem(const QDBusArgument &argument, QList<Exported::Item> *items, bool root = false)
{
    Exported::Item item;
    argument.beginStructure();
    argument >> item.id >> item.properties;
    // The root's structure is walked only for its children.
    if (!root)
        items->append(item);
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        // Each child arrives as a variant wrapping another layout structure, read recursively so a
        // submenu's items follow their parent.
        readItem(child.variant().value<QDBusArgument>(), items);
    }
    argument.endArray();
    argument.endStructure();
}

} // namespace

QList<Exported::Item> Exported::items(const QDBusArgument &layout)
{
    QList<Item> found;
    readItem(layout, &found, true);
    return found;
}

QStringList Exported::toolTip(const QDBusArgument &value)
{
    QString iconName, title, text;
    value.beginStructure();
    value >> iconName;
    value.beginArray();
    // The icon pixmaps are read and dropped, but each one must be consumed for the stream to reach
    // title and text.
    while (!value.atEnd()) {
        int width = 0, height = 0;
        QByteArray pixels;
        value.beginStructure();
        value >> width >> height >> pixels;
        value.endStructure();
    }
    value.endArray();
    value >> title >> text;
    value.endStructure();
    return {title, text};
}
