#include "ui/view/ListMenuItem.h"

#include <QEvent>
#include <QMenu>
#include <QStyle>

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
    m_view->installEventFilter(this);
    return m_view;
}

bool ListMenuItem::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        clipToMenu();
    return QWidgetAction::eventFilter(watched, event);
}

void ListMenuItem::clipToMenu()
{
    auto *menu = m_view ? qobject_cast<QMenu *>(m_view->parentWidget()) : nullptr;
    if (!menu)
        return;
    const QStyle *style = menu->style();
    const int band = style->pixelMetric(QStyle::PM_MenuScrollerHeight, nullptr, menu)
        + style->pixelMetric(QStyle::PM_MenuPanelWidth, nullptr, menu)
        + style->pixelMetric(QStyle::PM_MenuVMargin, nullptr, menu);
    const QRect open = menu->rect().adjusted(0, band, 0, -band);
    const QRect row = m_view->geometry();
    if (open.contains(row)) {
        if (!m_view->mask().isEmpty())
            m_view->clearMask();
        return;
    }
    // An empty mask would show everything: a row wholly in a band keeps one pixel outside itself.
    const QRect shown = open.intersected(row).translated(-row.topLeft());
    m_view->setMask(shown.isEmpty() ? QRegion(-1, -1, 1, 1) : QRegion(shown));
}

void ListMenuItem::deleteWidget(QWidget *widget)
{
    if (widget == m_view) {
        // Kept for the next time the item is shown.
        widget->removeEventFilter(this);
        widget->hide();
        widget->setParent(nullptr);
        m_viewInMenu = false;
        return;
    }
    widget->hide();
    widget->deleteLater();
}
