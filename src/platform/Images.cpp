#include "platform/Images.h"

#include <QFile>
#include <QHash>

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
