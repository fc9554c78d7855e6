#pragma once

// Qt's link to the desktop's accessibility bus (AT-SPI, on Linux and the BSDs) decides once, as
// the program starts, whether to offer the program to assistive technology: only when the bus
// says a screen reader is on at that moment. It never looks again, so a screen reader started
// later would never hear the program. Keeping the link ready from the start lets it join the bus
// whenever there is one, now or later. Nothing travels on the bus until some assistive
// technology listens.
class AccessibilityBridge
{
public:
    // Called before the QApplication is made. A choice the user made in the environment stands.
    static void keepReady();
};
