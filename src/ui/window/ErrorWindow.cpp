/*
 * Shows the notice that the adapter tool cannot be started, with the searched path put into the
 * notice's placeholder. The quit button, Escape and the title bar's close all end in the
 * delegate's closeError().
 */
#include "ui/window/ErrorWindow.h"

#include "ui/Texts.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>

QString ErrorWindow::windowNibName() const
{
    return Key::NibName::k_error;
}

void ErrorWindow::windowDidLoad()
{
    pswdTextField = outlet<QLabel>("pswdTextField");
    auto *quitButton = outlet<QPushButton>("quitButton");
    outlet<QDialogButtonBox>("buttonBox")->addButton(quitButton, QDialogButtonBox::AcceptRole);
    setMessageIcon(outlet<QLabel>("iconLabel"), QStyle::SP_MessageBoxCritical);
    connect(quitButton, &QAbstractButton::clicked, this, &ErrorWindow::closeWindow);

    // The notice names the place it looked in, so the user knows where the tool belongs.
    pswdTextField->setText(pswdTextField->text().arg(QDir::toNativeSeparators(toolPath)));

    // Called last, so the window is sized, centred and shown only after the notice holds its final
    // text.
    WindowController::windowDidLoad();
}

void ErrorWindow::closeWindow()
{
    if (delegate)
        delegate->closeError();
}

// Called by the base filter on the window's Close event. The owner's close() only hides the
// window, so it does not come here.
void ErrorWindow::windowWillClose()
{
    if (delegate)
        delegate->closeError();
}
