#pragma once

class QWidget;
class QWidgetAction;

// Menu operations that QMenu does not offer.
namespace MenuPositions {
// Gives an item a view (or none). A menu asks for an item's widget only when the item is
// added, so an item that is already in a menu is taken out and put back at the same place.
void setItemView(QWidgetAction *item, QWidget *view);
} // namespace MenuPositions
