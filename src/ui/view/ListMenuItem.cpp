#include "ui/view/ListMenuItem.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QEvent>
#include <QMenu>
#include <QStyle>

#include <utility>

namespace {
// A row as a screen reader meets it in the menu: Qt's own menu item, which has no description,
// with the row's description added.
class AccessibleListMenuItem : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    explicit AccessibleListMenuItem(ListMenuItem *item)
        : m_item(item)
    { }

    bool isValid() const override { return m_item && menu(); }
    QObject *object() const override { return m_item; }
    QWindow *window() const override
    {
        const QMenu *shown = menu();
        return shown ? shown->windowHandle() : nullptr;
    }
    QAccessibleInterface *parent() const override
    {
        return QAccessible::queryAccessibleInterface(menu());
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override
    {
        return m_item && m_item->isSeparator() ? QAccessible::Separator : QAccessible::MenuItem;
    }
    QString text(QAccessible::Text t) const override
    {
        if (!m_item)
            return {};
        if (t == QAccessible::Name) {
            // "&&" is a plain "&"; a single one marks a mnemonic and is not read.
            QString name = m_item->text();
            for (qsizetype i = 0; i < name.size(); ++i) {
                if (name.at(i) == u'&')
                    name.remove(i, 1);
            }
            return name;
        }
        if (t == QAccessible::Description)
            return m_item->accessibleDescription();
        return {};
    }
    void setText(QAccessible::Text, const QString &) override { }
    QRect rect() const override
    {
        QMenu *shown = menu();
        if (!shown || !m_item)
            return {};
        const QRect place = shown->actionGeometry(m_item);
        return QRect(shown->mapToGlobal(place.topLeft()), place.size());
    }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        QMenu *shown = menu();
        if (!m_item || !shown)
            return s;
        if (!shown->isVisible() || !m_item->isVisible())
            s.invisible = true;
        if (m_item->isCaption()) {
            // Read, never chosen: no "unavailable" after its words.
            // The pointer resting on it makes it current too.
            s.focused
                = shown->isVisible() && (!shown->activeAction() || shown->activeAction() == m_item);
            return s;
        }
        s.focusable = true;
        if (shown->activeAction() == m_item)
            s.focused = true;
        if (!m_item->isEnabled())
            s.disabled = true;
        s.checkable = m_item->isCheckable();
        s.checked = m_item->isChecked();
        return s;
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface
            ? static_cast<QAccessibleActionInterface *>(this)
            : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override
    {
        if (name == pressAction() && m_item && m_item->isEnabled())
            m_item->trigger();
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QMenu *menu() const
    {
        if (!m_item)
            return nullptr;
        for (QObject *object : m_item->associatedObjects()) {
            if (auto *shown = qobject_cast<QMenu *>(object))
                return shown;
        }
        return nullptr;
    }

    QPointer<ListMenuItem> m_item;
};

const char *const rowsWatchedProperty = "_lifi_rows_watched";
} // namespace

// What a menu does that its rows follow. One per menu:
// - a menu that changes size moves the edge its rows are clipped to: each row looks again at
//   what of it shows;
// - a new current item moves the highlight: the opaque parts of the rows it leaves and reaches
//   are repainted in the same pass as the rows.
class RowsMenuWatch : public QObject
{
public:
    explicit RowsMenuWatch(QMenu *menu)
        : QObject(menu)
    {
        menu->setProperty(rowsWatchedProperty, true);
        menu->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Resize && event->type() != QEvent::UpdateRequest
            && event->type() != QEvent::Show)
            return false;
        auto *menu = qobject_cast<QMenu *>(watched);
        if (!menu)
            return false;
        if (event->type() == QEvent::Show) {
            // Once the menu is up, the reader is told of its caption, unless another item is
            // highlighted already (a menu opened from the keyboard).
            QMetaObject::invokeMethod(
                this, [menu] { tellCaption(menu); }, Qt::QueuedConnection);
            return false;
        }
        if (event->type() == QEvent::Resize) {
            for (QAction *action : menu->actions()) {
                auto *item = qobject_cast<ListMenuItem *>(action);
                if (item && item->m_keptOutOfBands && item->m_viewInMenu)
                    item->clipToMenu();
            }
        } else if (event->type() == QEvent::UpdateRequest) {
            // Delivered right before the menu is painted again.
            QAction *active = menu->activeAction();
            if (active != m_highlighted) {
                for (QAction *action : {m_highlighted.data(), active}) {
                    auto *item = qobject_cast<ListMenuItem *>(action);
                    if (item && item->m_viewInMenu)
                        ListMenuItem::repaintOpaqueParts(item->m_view);
                }
                m_highlighted = active;
            }
        }
        return false;
    }

private:
    static void tellCaption(QMenu *menu)
    {
        if (!QAccessible::isActive() || !menu->isVisible())
            return;
        for (QAction *action : menu->actions()) {
            auto *item = qobject_cast<ListMenuItem *>(action);
            if (item && item->isCaption() && item->isVisible()
                && (!menu->activeAction() || menu->activeAction() == item)) {
                QAccessibleEvent focus(item, QAccessible::Focus);
                QAccessible::updateAccessibility(&focus);
                return;
            }
        }
    }

    QPointer<QAction> m_highlighted;
};

namespace {
QAccessibleInterface *accessibleListMenuItem(const QString &className, QObject *object)
{
    if (className == QLatin1String("ListMenuItem"))
        if (auto *item = qobject_cast<ListMenuItem *>(object))
            return new AccessibleListMenuItem(item);
    return nullptr;
}
} // namespace

ListMenuItem::ListMenuItem(QObject *parent)
    : QWidgetAction(parent)
{
    static const bool installed = [] {
        QAccessible::installFactory(accessibleListMenuItem);
        return true;
    }();
    Q_UNUSED(installed);
}

void ListMenuItem::setAccessibleDescription(const QString &description)
{
    m_description = description;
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
    auto *menu = qobject_cast<QMenu *>(parent);
    if (menu && !menu->property(rowsWatchedProperty).toBool())
        new RowsMenuWatch(menu);
    return m_view;
}

void ListMenuItem::repaintOpaqueParts(QWidget *view)
{
    if (!view)
        return;
    for (QWidget *part : view->findChildren<QWidget *>()) {
        if (part->testAttribute(Qt::WA_OpaquePaintEvent))
            part->update();
    }
}

bool ListMenuItem::eventFilter(QObject *watched, QEvent *event)
{
    if (m_keptOutOfBands && watched == m_view
        && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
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
    const QRect shown = open.intersected(row).translated(-row.topLeft());
    if (open.contains(row)) {
        if (!m_view->mask().isEmpty())
            m_view->clearMask();
    } else {
        // An empty mask would show everything: a row wholly in a band keeps one pixel outside
        // itself.
        m_view->setMask(shown.isEmpty() ? QRegion(-1, -1, 1, 1) : QRegion(shown));
    }
    const bool wasInSight = std::exchange(m_inSight, !shown.isEmpty());
    if (m_inSight && !wasInSight)
        emit cameIntoSight();
}

void ListMenuItem::deleteWidget(QWidget *widget)
{
    if (widget == m_view) {
        // Kept for the next time the item is shown.
        widget->removeEventFilter(this);
        m_inSight = false;
        widget->hide();
        widget->setParent(nullptr);
        m_viewInMenu = false;
        return;
    }
    widget->hide();
    widget->deleteLater();
}
