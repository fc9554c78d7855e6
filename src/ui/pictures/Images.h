#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

// Images are looked up by name among the compiled-in resources (":/images/<name>.svg").
// A name that is not there gives a null image, never an error.
namespace Images {
QIcon iconNamed(const QString &name);
// The icon theme's own icon of that name when it has one, else ours.
QIcon themedIconNamed(const QString &name);
bool exists(const QString &name);
// The named image with a smaller one (a badge) in its lower right corner, in one mid-grey
// picture: for menus that others draw, whose colours are not known (none: the image alone).
QIcon badgedIcon(const QString &name, const QString &badge);
// Renders the named image at the given logical size for the screen of the given widget.
QPixmap pixmapNamed(const QString &name, const QSize &size, qreal devicePixelRatio);
} // namespace Images
