#pragma once

#include "ui/window/WindowController.h"

class ErrorWindowDelegate
{
public:
    virtual ~ErrorWindowDelegate() = default;
    virtual void closeError() = 0;
};

// Tells that the adapter tool cannot be started; dismissing it ends the program.
class ErrorWindow : public WindowController
{
    Q_OBJECT
public:
    using WindowController::WindowController;
    QString windowNibName() const override;

    ErrorWindowDelegate *delegate = nullptr;
};
