#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

// Where the program's own menu opens when the tray is clicked: at the icon, beside the panel
// that holds it, never over that panel.
//
// Hosts give the click's place in ways of their own: in device pixels where the desktop is
// scaled (KDE Plasma at a scale of 2: a point off every screen in our logical coordinates), or
// relative to the icon rather than the screen (MATE's (0, 25)). The pointer, though, is on the
// icon after a click. So the host's point is taken where it lies on a panel and agrees with the
// pointer (or the pointer is not on a panel: a keyboard's activation); otherwise the pointer is.
//
// A panel is where the desktop reserves a strip along a screen's edge (the screen's geometry
// less its available geometry). Where a desktop reserves none, any point near an edge counts as
// on a panel of unknown thickness, and the menu opens at the point itself.
class MenuPlacement
{
public:
    struct Screen
    {
        QRect geometry; // logical pixels
        QRect available; // the geometry less the panels' strips
        qreal ratio = 1.0; // device pixels per logical pixel
    };

    MenuPlacement() = delete;

    // The screens as the application sees them.
    static QList<Screen> screens();

    // The host's point in logical pixels: as it is when it lies on a screen, else read as device
    // pixels of the screen it lies on then; none when it lies on no screen either way.
    static std::optional<QPoint> logicalPoint(QPoint host, const QList<Screen> &screens);

    // The top-left corner for a menu of this size, from the host's point (if any, as the host
    // sent it) and the pointer, both in logical pixels except as said above.
    static QPoint place(std::optional<QPoint> host, QPoint pointer, QSize menu,
                        const QList<Screen> &screens);

    // Where no strip is reserved, this near an edge counts as on a panel.
    static constexpr int k_edgeBand = 48;
    // How far the host's point may lie from the pointer and still be taken as the icon's.
    static constexpr int k_nearPointer = 96;
};
