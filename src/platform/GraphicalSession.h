#pragma once

// Whether the windowing system can be reached, asked before a QApplication is made: Qt aborts
// (and would leave a core behind) when its platform plugin finds no display.
class GraphicalSession
{
public:
    // On Linux: an explicit QT_QPA_PLATFORM is trusted (offscreen, wayland...), except when it
    // names only xcb; so is WAYLAND_DISPLAY. Otherwise DISPLAY must name an X server that
    // accepts a connection. macOS and Windows always have a display.
    static bool available();
};
