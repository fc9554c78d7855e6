#include "ui/MenuPlacement.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace {
using Screen = MenuPlacement::Screen;

enum class Side { None, Top, Bottom, Left, Right };

// A place on a screen, and the panel it lies on, if any.
struct Spot
{
    qsizetype screen = -1;
    Side side = Side::None;
    // The panel's strip is reserved, so its inner edge is known.
    bool reserved = false;
};

// A host may give the icon's corner, a pixel or two off the strip.
constexpr int kStripSlack = 4;

qsizetype screenOf(QPoint p, const QList<Screen> &screens)
{
    for (qsizetype i = 0; i < screens.size(); ++i) {
        if (screens.at(i).geometry.contains(p))
            return i;
    }
    return -1;
}

QRect usable(const Screen &screen)
{
    return screen.available.isValid() ? screen.available : screen.geometry;
}

Spot spotOf(QPoint p, const QList<Screen> &screens)
{
    const qsizetype i = screenOf(p, screens);
    if (i < 0)
        return {};
    const QRect g = screens.at(i).geometry;
    const QRect a = usable(screens.at(i));
    if (a != g) {
        if (a.top() > g.top() && p.y() < a.top() + kStripSlack)
            return {i, Side::Top, true};
        if (a.bottom() < g.bottom() && p.y() > a.bottom() - kStripSlack)
            return {i, Side::Bottom, true};
        if (a.left() > g.left() && p.x() < a.left() + kStripSlack)
            return {i, Side::Left, true};
        if (a.right() < g.right() && p.x() > a.right() - kStripSlack)
            return {i, Side::Right, true};
        return {i, Side::None, false};
    }
    // Nothing reserved (no window manager says where the panels are): the nearest edge.
    const std::pair<int, Side> edges[] = {{p.y() - g.top(), Side::Top},
                                          {g.bottom() - p.y(), Side::Bottom},
                                          {p.x() - g.left(), Side::Left},
                                          {g.right() - p.x(), Side::Right}};
    const auto nearest
        = std::min_element(std::begin(edges), std::end(edges),
                           [](const auto &l, const auto &r) { return l.first < r.first; });
    if (nearest->first < MenuPlacement::k_edgeBand)
        return {i, nearest->second, false};
    return {i, Side::None, false};
}
} // namespace

QList<MenuPlacement::Screen> MenuPlacement::screens()
{
    QList<Screen> all;
    for (const QScreen *screen : QGuiApplication::screens())
        all.append({screen->geometry(), screen->availableGeometry(), screen->devicePixelRatio()});
    return all;
}

std::optional<QPoint> MenuPlacement::logicalPoint(QPoint host, const QList<Screen> &screens)
{
    if (screenOf(host, screens) >= 0)
        return host;
    // A scaled screen keeps its top-left corner where the device has it; its size is divided.
    for (const Screen &screen : screens) {
        if (screen.ratio <= 1.0)
            continue;
        const QPoint origin = screen.geometry.topLeft();
        const QRect device(origin, screen.geometry.size() * screen.ratio);
        if (device.contains(host))
            return origin + (host - origin) / screen.ratio;
    }
    return std::nullopt;
}

QPoint MenuPlacement::place(std::optional<QPoint> host, QPoint pointer, QSize menu,
                            const QList<Screen> &screens)
{
    const std::optional<QPoint> given = host ? logicalPoint(*host, screens) : std::nullopt;
    const Spot atPointer = spotOf(pointer, screens);
    QPoint anchor = pointer;
    Spot spot = atPointer;
    if (given) {
        const Spot atGiven = spotOf(*given, screens);
        const bool agrees = (*given - pointer).manhattanLength() <= k_nearPointer;
        if (atGiven.side != Side::None && (atPointer.side == Side::None || agrees)) {
            anchor = *given;
            spot = atGiven;
        }
    }
    if (spot.screen < 0)
        return anchor;

    const QRect a = usable(screens.at(spot.screen));
    QPoint at = anchor;
    switch (spot.side) {
    case Side::Top:
        at.setY(spot.reserved ? a.top() : anchor.y());
        break;
    case Side::Bottom:
        at.setY((spot.reserved ? a.bottom() + 1 : anchor.y()) - menu.height());
        break;
    case Side::Left:
        at.setX(spot.reserved ? a.left() : anchor.x());
        break;
    case Side::Right:
        at.setX((spot.reserved ? a.right() + 1 : anchor.x()) - menu.width());
        break;
    case Side::None:
        // Below and right of the point, turned over where it would not fit.
        if (at.x() + menu.width() > a.right() + 1)
            at.rx() -= menu.width();
        if (at.y() + menu.height() > a.bottom() + 1)
            at.ry() -= menu.height();
        break;
    }
    // Along the panel it starts at the icon, and stays within what the panels leave free.
    at.setX(std::clamp(at.x(), a.left(), std::max(a.left(), a.right() + 1 - menu.width())));
    at.setY(std::clamp(at.y(), a.top(), std::max(a.top(), a.bottom() + 1 - menu.height())));
    return at;
}
