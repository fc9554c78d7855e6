#include "ui/pictures/Images.h"

#include <QFile>
#include <QHash>
#include <QImage>
#include <QPainter>

#include <cmath>

namespace {
QString pathFor(const QString &name)
{
    return QStringLiteral(":/images/%1.svg").arg(name);
}
} // namespace

bool Images::exists(const QString &name)
{
    return !name.isEmpty() && QFile::exists(pathFor(name));
}

QIcon Images::iconNamed(const QString &name)
{
    // One icon per name for the whole run: a new icon renders anew and leaves its pictures in the
    // pixmap cache under a key of its own, so the header's dot, drawn every tick, filled the cache.
    // Never freed: icons must not outlive the application object at exit.
    static auto *icons = new QHash<QString, QIcon>;
    const auto known = icons->constFind(name);
    if (known != icons->constEnd())
        return *known;
    const QIcon icon = exists(name) ? QIcon(pathFor(name)) : QIcon();
    icons->insert(name, icon);
    return icon;
}

QIcon Images::themedIconNamed(const QString &name)
{
    static auto *icons = new QHash<QString, QIcon>;
    const auto known = icons->constFind(name);
    if (known != icons->constEnd())
        return *known;
    const QIcon icon = QIcon::fromTheme(name, iconNamed(name));
    icons->insert(name, icon);
    return icon;
}

QPixmap Images::pixmapNamed(const QString &name, const QSize &size, qreal devicePixelRatio)
{
    const QIcon icon = iconNamed(name);
    if (icon.isNull())
        return QPixmap();
    QPixmap pixmap = icon.pixmap(size, devicePixelRatio);
    return pixmap;
}

QIcon Images::badgedIcon(const QString &name, const QString &badge)
{
    static auto *icons = new QHash<QString, QIcon>;
    const QString key = name + QLatin1Char('|') + badge;
    const auto known = icons->constFind(key);
    if (known != icons->constEnd())
        return *known;
    constexpr int side = 32;
    QImage picture(side, side, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // The image takes the whole square: hosts draw it at 16 or 22 pixels, where every pixel
    // counts. A badge goes in the upper left corner, which the signal bars (rising to the
    // right, in the lower part) leave free.
    const QRectF imageArea(0, 0, side, side);
    const QIcon image = iconNamed(name);
    if (!image.isNull()) {
        // Asked at the size it is drawn: an SVG icon answers by rendering at the size asked.
        const QSize drawn = image.actualSize(imageArea.size().toSize())
                                .scaled(imageArea.size().toSize(), Qt::KeepAspectRatio);
        const QRectF at(imageArea.x() + (imageArea.width() - drawn.width()) / 2,
                        imageArea.y() + imageArea.height() - drawn.height(), drawn.width(),
                        drawn.height());
        image.paint(&painter, at.toRect());
    }
    const QIcon mark = badge.isEmpty() ? QIcon() : iconNamed(badge);
    if (!mark.isNull()) {
        // A clear margin keeps the badge apart from what it covers.
        const QRectF badgeArea(0, 0, 15, 15);
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.fillRect(badgeArea.adjusted(0, 0, 2, 2), Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        mark.paint(&painter, badgeArea.toRect());
    }
    // The images are drawn in one colour; grey reads on light and dark menus alike.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(picture.rect(), QColor(0x80, 0x80, 0x80));
    painter.end();
    // What is drawn faint (the bars the signal does not reach) is lifted, so that it still
    // shows against a dark menu; what is drawn whole stays as it is.
    for (int y = 0; y < side; ++y) {
        auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < side; ++x) {
            const int alpha = qAlpha(line[x]);
            if (alpha == 0 || alpha == 255)
                continue;
            const int lifted = qMin(255, int(std::lround(255.0 * std::sqrt(alpha / 255.0))));
            // Premultiplied: the colour goes up with the alpha.
            line[x] = qRgba(0x80 * lifted / 255, 0x80 * lifted / 255, 0x80 * lifted / 255,
                            lifted);
        }
    }
    const QIcon icon(QPixmap::fromImage(picture));
    icons->insert(key, icon);
    return icon;
}
