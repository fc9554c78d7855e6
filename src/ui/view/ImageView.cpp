#include "ui/view/ImageView.h"

#include "ui/pictures/Images.h"
#include "ui/view/ConnectButton.h"

#include <QHash>
#include <QPainter>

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
    QPainter painter(this);
    // Whole logical pixels, so that the picture stays sharp.
    painter.drawPixmap(area.x() + (area.width() - drawn.width()) / 2,
                       area.y() + (area.height() - drawn.height()) / 2, m_rendered);
}
