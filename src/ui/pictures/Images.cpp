#include "ui/pictures/Images.h"

#include <QFile>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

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
    // right, in the lower part) leave free. The image lies at the square's foot, across its
    // width, at one scale both ways: the signal pictures are made so that their edges then fall
    // on whole pixels.
    if (exists(name)) {
        QSvgRenderer image(pathFor(name));
        const QSizeF size = image.viewBoxF().size();
        if (image.isValid() && !size.isEmpty()) {
            const qreal height = side * size.height() / size.width();
            image.render(&painter, QRectF(0, side - height, side, height));
        }
    }
    const QIcon mark = badge.isEmpty() ? QIcon() : iconNamed(badge);
    if (!mark.isNull()) {
        // A clear margin keeps the badge apart from what it covers.
        const QRectF badgeArea(0, 0, 15, 15);
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.fillRect(badgeArea.adjusted(0, 0, 1, 1), Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        mark.paint(&painter, badgeArea.toRect());
    }
    // The images are drawn in one colour, the host's menu unknown: a grey that stands out at 3:1
    // or more from light menus (white, Breeze's) and dark ones (GNOME Shell's, Breeze Dark's).
    // The bars the signal does not reach are outlines in it, not faint: faint ones vanished.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(picture.rect(), QColor(0x85, 0x85, 0x85));
    painter.end();
    const QIcon icon(QPixmap::fromImage(picture));
    icons->insert(key, icon);
    return icon;
}
