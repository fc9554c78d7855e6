#include "app/AppDelegate.h"

#include <QApplication>
#include <QWidget>

void AppDelegate::applicationDidFinishLaunching()
{
    // A tray utility has no window of its own to raise; a dialog that is open comes forward.
    if (QWidget *window = QApplication::activeModalWidget())
        window->activateWindow();
}

void AppDelegate::applicationWillTerminate() {}
