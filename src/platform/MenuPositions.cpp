#include "platform/MenuPositions.h"

#include <QMenu>
#include <QWidgetAction>

int MenuPositions::count(const QMenu *menu)
{
    return int(menu->actions().size());
}

QAction *MenuPositions::itemAt(const QMenu *menu, int index)
{
    const auto actions = menu->actions();
    return index >= 0 && index < actions.size() ? actions.at(index) : nullptr;
}

void MenuPositions::insertItem(QMenu *menu, QAction *item, int index)
{
    menu->insertAction(itemAt(menu, index), item);
}

void MenuPositions::removeItemAt(QMenu *menu, int index)
{
    QAction *item = itemAt(menu, index);
    if (!item)
        return;
    menu->removeAction(item);
    item->deleteLater();
}

QAction *MenuPositions::itemWithTitle(const QMenu *menu, const QString &title)
{
    for (QAction *item : menu->actions()) {
        if (item->text() == title)
            return item;
    }
    return nullptr;
}

void MenuPositions::setItemView(QWidgetAction *item, QWidget *view)
{
    QList<QPair<QMenu *, int>> places;
    for (QObject *o : item->associatedObjects()) {
        if (auto *menu = qobject_cast<QMenu *>(o))
            places.append({menu, int(menu->actions().indexOf(item))});
    }
    for (const auto &place : places)
        place.first->removeAction(item);
    item->setDefaultWidget(view);
    for (const auto &place : places)
        insertItem(place.first, item, place.second);
}
