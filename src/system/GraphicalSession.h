#pragma once

// Whether the windowing system can be reached, asked before a QApplication is made: Qt aborts
// (and would leave a core behind) when its platform plugin finds no display.
class GraphicalSession
{
public:
    // On Linux and the BSDs: one of the platforms Qt would try must start. X and Wayland
    // count when their server answers within a second (a stale socket, or a server that is
    // stopped, does not); any other platform named in QT_QPA_PLATFORM (offscreen...) is trusted.
    // macOS and Windows always have a display.
    static bool available();
};
