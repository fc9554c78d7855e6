/*
 * Replaces an item's widget by taking the item out of each menu that holds it and putting it back
 * before the same neighbour, so each menu picks up the new widget.
 */
#include "platform/MenuPositions.h"

#include <QMenu>
#include <QWidgetAction>

void MenuPositions::setItemView(QWidgetAction *item, QWidget *view)
{
    QList<QPair<QMenu *, QAction *>> places;
    for (QObject *o : item->associatedObjects()) {
        if (auto *menu = qobject_cast<QMenu *>(o)) {
            const auto actions = menu->actions();
            // The next action, or null when the item is last; inserting before null appends, so
            // the item goes back at the end.
            places.append({menu, actions.value(actions.indexOf(item) + 1)});
        }
    }
    for (const auto &place : places)
        place.first->removeAction(item);
    item->setDefaultWidget(view);
    for (const auto &place : places)
        place.first->insertAction(place.second, item);
}
