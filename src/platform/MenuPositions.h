#pragma once

#include <QString>

class QAction;
class QMenu;
class QWidget;
class QWidgetAction;

// Index operations on a menu: position i is the i-th action of the menu, separators included.
namespace MenuPositions {
int count(const QMenu *menu);
QAction *itemAt(const QMenu *menu, int index);
// Inserts the action so that it ends up at the index (at the end when the index is past it).
void insertItem(QMenu *menu, QAction *item, int index);
// Takes the action at the index out of the menu and deletes it (later, so that a handler of
// the item that is running can still finish).
void removeItemAt(QMenu *menu, int index);
// The first action whose text equals the title, or null.
QAction *itemWithTitle(const QMenu *menu, const QString &title);
// Gives an item a view (or none). A menu asks for an item's widget only when the item is
// added, so an item that is already in a menu is taken out and put back at the same place.
void setItemView(QWidgetAction *item, QWidget *view);
} // namespace MenuPositions
