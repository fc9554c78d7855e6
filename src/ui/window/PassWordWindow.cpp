#include "ui/window/PassWordWindow.h"

#include "resources/KeyConstants.h"

QString PassWordWindow::windowNibName() const
{
    return Key::NibName::k_passWord;
}

void PassWordWindow::refreshWindow() {}
