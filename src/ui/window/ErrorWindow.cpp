#include "ui/window/ErrorWindow.h"

#include "resources/KeyConstants.h"

QString ErrorWindow::windowNibName() const
{
    return Key::NibName::k_error;
}
