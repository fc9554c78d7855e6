#include "platform/Images.h"

#include <QFile>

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
    return exists(name) ? QIcon(pathFor(name)) : QIcon();
}

QPixmap Images::pixmapNamed(const QString &name, const QSize &size, qreal devicePixelRatio)
{
    const QIcon icon = iconNamed(name);
    if (icon.isNull())
        return QPixmap();
    QPixmap pixmap = icon.pixmap(size, devicePixelRatio);
    return pixmap;
}
