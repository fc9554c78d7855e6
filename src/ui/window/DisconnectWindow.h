#pragma once

#include "ui/window/WindowController.h"

class DisconnectWindowDelegate
{
public:
    virtual ~DisconnectWindowDelegate() = default;
    virtual void cancelDisconnect() = 0;
    virtual void didDisconnect() = 0;
};

// Asks whether to leave the chosen network.
class DisconnectWindow : public WindowController
{
    Q_OBJECT
public:
    using WindowController::WindowController;
    QString windowNibName() const override;

    DisconnectWindowDelegate *delegate = nullptr;
    QString title;

    void refreshWindow();
};
