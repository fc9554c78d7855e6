#include "ui/view/ConnectButton.h"

#include "ui/view/ListMenuItem.h"

#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QStyleOptionMenuItem>
#include <QToolTip>

ConnectButton::ConnectButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    // Without tracking, moves without a pressed button would stop here instead of reaching the
    // menu.
    setMouseTracking(true);
    // Held down, the button is highlighted: its pictures draw the highlight beneath themselves.
    const auto repaintPictures = [this] { ListMenuItem::repaintOpaqueParts(this); };
    connect(this, &QAbstractButton::pressed, this, repaintPictures);
    connect(this, &QAbstractButton::released, this, repaintPictures);
}

QWidget *ConnectButton::menuItemWidget(QMenu **menu) const
{
    QWidget *item = const_cast<ConnectButton *>(this);
    for (QWidget *up = item->parentWidget(); up; up = up->parentWidget()) {
        if (auto *found = qobject_cast<QMenu *>(up)) {
            *menu = found;
            return item;
        }
        item = up;
    }
    *menu = nullptr;
    return nullptr;
}

bool ConnectButton::isHighlighted() const
{
    if (isDown())
        return true;
    QMenu *menu = nullptr;
    QWidget *item = menuItemWidget(&menu);
    if (!menu)
        return underMouse();
    // The menu lays each item's widget out over the item's place.
    QAction *active = menu->activeAction();
    return active && menu->actionGeometry(active).contains(item->geometry().center());
}

QColor ConnectButton::contentColor(const QWidget *content)
{
    for (const QWidget *w = content; w; w = w->parentWidget()) {
        if (const auto *button = qobject_cast<const ConnectButton *>(w)) {
            return content->palette().color(button->isHighlighted() ? QPalette::HighlightedText
                                                                    : QPalette::Text);
        }
    }
    return content->palette().color(content->foregroundRole());
}

void ConnectButton::paintEvent(QPaintEvent *)
{
    if (!isHighlighted())
        return;
    QPainter painter(this);
    paintHighlight(painter);
}

void ConnectButton::paintHighlight(QPainter &painter) const
{
    QMenu *menu = nullptr;
    menuItemWidget(&menu);
    QStyleOptionMenuItem option;
    option.initFrom(this);
    option.state |= QStyle::State_Selected;
    option.menuItemType = QStyleOptionMenuItem::Normal;
    option.checkType = QStyleOptionMenuItem::NotCheckable;
    option.menuRect = rect();
    // The style's own menu-item highlight, so that the row looks like the items around it.
    style()->drawControl(QStyle::CE_MenuItem, &option, &painter,
                         menu ? static_cast<const QWidget *>(menu) : this);
}

bool ConnectButton::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        // The tooltip only repeats the name: worth showing when the row cuts it short (the label
        // that shows the name says whether it does).
        bool cut = false;
        for (const QObject *child : findChildren<QObject *>()) {
            const QVariant elided = child->property("elided");
            cut = cut || (elided.isValid() && elided.toBool());
        }
        if (!cut) {
            QToolTip::hideText();
            event->ignore();
            return true;
        }
    }
    return QAbstractButton::event(event);
}

void ConnectButton::keyPressEvent(QKeyEvent *event)
{
    event->ignore();
}

void ConnectButton::keyReleaseEvent(QKeyEvent *event)
{
    event->ignore();
}
