#include "ui/view/ImageView.h"

#include "ui/pictures/Images.h"
#include "ui/view/ConnectButton.h"

#include <QApplication>
#include <QHash>
#include <QMenu>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionMenuItem>

#include <optional>

ImageView::ImageView(QWidget *parent)
    : QWidget(parent)
{
    // A hidden picture keeps its place, so the columns of the rows line up.
    QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    policy.setRetainSizeWhenHidden(true);
    setSizePolicy(policy);
}

void ImageView::setImageName(const QString &name)
{
    if (name == m_imageName)
        return;
    m_imageName = name;
    update();
}

void ImageView::setTemplateImage(bool isTemplate)
{
    if (isTemplate == m_template)
        return;
    m_template = isTemplate;
    update();
}

void ImageView::setDrawsMenuBeneath(bool draws)
{
    m_drawsBeneath = draws;
    followMenuBeneath();
}

QWidget *ImageView::menuToDrawBeneath() const
{
    if (!m_drawsBeneath || !qApp->styleSheet().isEmpty())
        return nullptr;
    // Between the picture and the menu, nothing may draw but a row's highlight.
    for (QWidget *up = parentWidget(); up; up = up->parentWidget()) {
        if (up->autoFillBackground() || up->testAttribute(Qt::WA_StyledBackground)
            || !up->styleSheet().isEmpty() || up->graphicsEffect())
            return nullptr;
        if (qobject_cast<QMenu *>(up)) {
            const bool plain = !up->testAttribute(Qt::WA_TranslucentBackground)
                && !up->testAttribute(Qt::WA_NoSystemBackground)
                && !up->testAttribute(Qt::WA_OpaquePaintEvent);
            return plain ? up : nullptr;
        }
    }
    return nullptr;
}

void ImageView::followMenuBeneath()
{
    // Opaque only where it can draw what lies beneath: Qt then repaints it on its own.
    m_menuBeneath = menuToDrawBeneath();
    const bool opaque = !m_menuBeneath.isNull();
    if (testAttribute(Qt::WA_OpaquePaintEvent) != opaque) {
        setAttribute(Qt::WA_OpaquePaintEvent, opaque);
        update();
    }
}

void ImageView::changeEvent(QEvent *event)
{
    // A new parent, style or palette may change what lies beneath.
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::StyleChange
        || event->type() == QEvent::PaletteChange)
        followMenuBeneath();
}

void ImageView::showEvent(QShowEvent *event)
{
    // The menu's style has decided by now whether the menu is see-through.
    QWidget::showEvent(event);
    followMenuBeneath();
}

void ImageView::paintMenuBeneath(QPainter &painter, QWidget *menu) const
{
    // What the menu draws under its widget items, in the menu's coordinates: its background, its
    // panel and the area around its own items.
    painter.save();
    painter.translate(-mapTo(menu, QPoint()));
    painter.fillRect(menu->rect(), menu->palette().brush(menu->backgroundRole()));
    QStyleOptionMenuItem option;
    option.initFrom(menu);
    option.state = QStyle::State_None;
    option.checkType = QStyleOptionMenuItem::NotCheckable;
    option.maxIconWidth = 0;
    option.reservedShortcutWidth = 0;
    menu->style()->drawPrimitive(QStyle::PE_PanelMenu, &option, &painter, menu);
    option.menuItemType = QStyleOptionMenuItem::EmptyArea;
    option.menuRect = menu->rect();
    menu->style()->drawControl(QStyle::CE_MenuEmptyArea, &option, &painter, menu);
    painter.restore();
    // Then the row's highlight, where the row is the current item.
    for (QWidget *up = parentWidget(); up && up != menu; up = up->parentWidget()) {
        const auto *button = qobject_cast<const ConnectButton *>(up);
        if (button && button->isHighlighted()) {
            painter.save();
            painter.translate(-mapTo(button, QPoint()));
            button->paintHighlight(painter);
            painter.restore();
        }
    }
}

// The rows of a long list show the same few pictures.
QPixmap ImageView::renderedPicture(const Rendering &r)
{
    static auto *cache = new QHash<Rendering, QPixmap>;
    const auto known = cache->constFind(r);
    if (known != cache->cend())
        return *known;
    QPixmap pixmap = Images::pixmapNamed(r.name, r.size, r.ratio);
    if (!pixmap.isNull() && r.tinted) {
        QPainter tint(&pixmap);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(QRectF(QPointF(), pixmap.deviceIndependentSize()),
                      QColor::fromRgba(r.colour));
    }
    // A handful of pictures, sizes and colours in practice; a theme or screen that keeps
    // changing cannot make it grow for ever.
    if (cache->size() >= 256)
        cache->clear();
    cache->insert(r, pixmap);
    return pixmap;
}

void ImageView::paintEvent(QPaintEvent *)
{
    std::optional<QPainter> painter;
    if (m_menuBeneath) {
        painter.emplace(this);
        paintMenuBeneath(*painter, m_menuBeneath);
    }
    const QRect area = contentsRect();
    if (m_imageName.isEmpty() || area.isEmpty())
        return;
    Rendering wanted{m_imageName, area.size(), devicePixelRatioF(), m_template,
                     m_template ? ConnectButton::contentColor(this).rgba() : QRgb(0)};
    if (!(wanted == m_renderedFor)) {
        m_rendered = renderedPicture(wanted);
        m_renderedFor = std::move(wanted);
    }
    if (m_rendered.isNull())
        return;
    const QSize drawn = m_rendered.deviceIndependentSize().toSize();
    if (!painter)
        painter.emplace(this);
    // Whole logical pixels, so that the picture stays sharp.
    painter->drawPixmap(area.x() + (area.width() - drawn.width()) / 2,
                        area.y() + (area.height() - drawn.height()) / 2, m_rendered);
}
