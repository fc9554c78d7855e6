#pragma once

#include "ui/window/WindowController.h"

class PassWordWindowDelegate
{
public:
    virtual ~PassWordWindowDelegate() = default;
    virtual void passwordDidUpdate(const QString &password, const QString &ssid, bool isSaved) = 0;
    virtual void closePassword() = 0;
};

// Asks for the password of a protected network.
class PassWordWindow : public WindowController
{
    Q_OBJECT
public:
    using WindowController::WindowController;
    QString windowNibName() const override;

    PassWordWindowDelegate *delegate = nullptr;
    QString title;

    void refreshWindow();
};
