#include "ui/window/DisconnectWindow.h"

#include "ui/Texts.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>

QString DisconnectWindow::windowNibName() const
{
    return Key::NibName::k_disconnect;
}

void DisconnectWindow::windowDidLoad()
{
    titleTextField = outlet<QLabel>("titleTextField");
    auto *disconnectButton = outlet<QPushButton>("disconnectButton");
    auto *cancelButton = outlet<QPushButton>("cancelButton");

    auto *buttonBox = outlet<QDialogButtonBox>("buttonBox");
    buttonBox->addButton(disconnectButton, QDialogButtonBox::AcceptRole);
    buttonBox->addButton(cancelButton, QDialogButtonBox::RejectRole);
    setMessageIcon(outlet<QLabel>("iconLabel"), QStyle::SP_MessageBoxQuestion);

    connect(disconnectButton, &QAbstractButton::clicked, this, &DisconnectWindow::didDisconnect);
    connect(cancelButton, &QAbstractButton::clicked, this, &DisconnectWindow::closeWindow);

    // The owner names the network before showing, so the window is centred at its final size.
    if (!title.isNull())
        refreshWindow();
    WindowController::windowDidLoad();
}

void DisconnectWindow::refreshWindow()
{
    if (window())
        //: Asked when the user clicks the joined network. %1 is the name of the network.
        titleTextField->setText(tr("Do you want to disconnect the LiFi network %1 ?").arg(title));
}

void DisconnectWindow::closeWindow()
{
    if (delegate)
        delegate->cancelDisconnect();
}

void DisconnectWindow::didDisconnect()
{
    if (delegate)
        delegate->didDisconnect();
}
