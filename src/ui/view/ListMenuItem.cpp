#include "ui/view/ListMenuItem.h"

#include "platform/Bundle.h"
#include "platform/MenuPositions.h"

#include <QMenu>

ListMenuItem::ListMenuItem(QObject *parent)
    : QWidgetAction(parent)
{
}

ListMenuItem::~ListMenuItem()
{
    // A view in a menu is deleted with the item's created widgets.
    if (!m_viewInMenu)
        delete m_view.data();
}

void ListMenuItem::setView(QWidget *view)
{
    QList<QPair<QMenu *, int>> places;
    for (QObject *object : associatedObjects()) {
        if (auto *menu = qobject_cast<QMenu *>(object))
            places.append({menu, int(menu->actions().indexOf(this))});
    }
    // Taking the item out releases the view it had.
    for (const auto &place : std::as_const(places))
        place.first->removeAction(this);
    if (m_view != view && !m_viewInMenu)
        delete m_view.data();
    m_view = view;
    m_viewInMenu = false;
    for (const auto &place : std::as_const(places))
        MenuPositions::insertItem(place.first, this, place.second);
}

QWidget *ListMenuItem::createWidget(QWidget *parent)
{
    // One view, so one menu at a time.
    if (!m_view || m_viewInMenu)
        return nullptr;
    m_view->setParent(parent);
    m_viewInMenu = true;
    return m_view;
}

void ListMenuItem::deleteWidget(QWidget *widget)
{
    if (widget == m_view) {
        m_view = nullptr;
        m_viewInMenu = false;
    }
    widget->hide();
    // A row goes back to the bundle for the next build. Otherwise it is deleted later: the menu
    // may be taking the row out from inside one of the row's own handlers.
    if (!Bundle::recycle(widget))
        widget->deleteLater();
}
