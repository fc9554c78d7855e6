#include "app/AppDelegate.h"

#include "system/ToolProcess.h"

#include <QApplication>
#include <QWidget>

void AppDelegate::applicationDidFinishLaunching()
{
    // A tray utility has no window of its own to raise; a dialog that is open comes forward.
    if (QWidget *window = QApplication::activeModalWidget())
        window->activateWindow();
}

void AppDelegate::applicationWillTerminate()
{
    // The running tool's process group goes, and no run starts after it: nothing is left behind,
    // whatever was still queued.
    ToolProcess::stopAll();
}
