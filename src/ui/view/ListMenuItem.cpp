#include "ui/view/ListMenuItem.h"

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
    QList<QPair<QMenu *, QAction *>> places;
    for (QObject *object : associatedObjects()) {
        if (auto *menu = qobject_cast<QMenu *>(object)) {
            const auto actions = menu->actions();
            const qsizetype at = actions.indexOf(this);
            places.append({menu, actions.value(at + 1)});
        }
    }
    // Taking the item out releases the view it had.
    for (const auto &place : std::as_const(places))
        place.first->removeAction(this);
    if (m_view != view)
        delete m_view.data();
    m_view = view;
    m_viewInMenu = false;
    for (const auto &place : std::as_const(places))
        place.first->insertAction(place.second, this);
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
        // Kept for the next time the item is shown.
        widget->hide();
        widget->setParent(nullptr);
        m_viewInMenu = false;
        return;
    }
    widget->hide();
    widget->deleteLater();
}
