#include "ui/window/DisconnectWindow.h"

#include "resources/KeyConstants.h"

QString DisconnectWindow::windowNibName() const
{
    return Key::NibName::k_disconnect;
}

void DisconnectWindow::refreshWindow() {}
