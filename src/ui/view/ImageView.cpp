#include "ui/view/ImageView.h"

#include "ui/pictures/Images.h"
#include "ui/view/ConnectButton.h"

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

void ImageView::paintEvent(QPaintEvent *)
{
    const QSize size = contentsRect().size();
    if (m_imageName.isEmpty() || size.isEmpty())
        return;
    const qreal ratio = devicePixelRatioF();
    const QColor colour = m_template ? ConnectButton::contentColor(this) : QColor();
    const QString key = QStringLiteral("%1|%2x%3|%4|%5")
                            .arg(m_imageName)
                            .arg(size.width())
                            .arg(size.height())
                            .arg(ratio)
                            .arg(colour.isValid() ? colour.name(QColor::HexArgb) : QString());
    if (key != m_renderedKey) {
        m_renderedKey = key;
        m_rendered = Images::pixmapNamed(m_imageName, size, ratio);
        if (!m_rendered.isNull() && m_template) {
            QPainter tint(&m_rendered);
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(QRectF(QPointF(), m_rendered.deviceIndependentSize()), colour);
        }
    }
    if (m_rendered.isNull())
        return;
    const QSize drawn = m_rendered.deviceIndependentSize().toSize();
    const QRect area = contentsRect();
    QPainter painter(this);
    // Whole logical pixels, so that the picture stays sharp.
    painter.drawPixmap(area.x() + (area.width() - drawn.width()) / 2,
                       area.y() + (area.height() - drawn.height()) / 2, m_rendered);
}
