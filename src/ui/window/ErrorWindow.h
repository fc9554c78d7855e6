#pragma once

#include "ui/window/WindowController.h"

#include <QPointer>

class QLabel;

class ErrorWindowDelegate
{
public:
    virtual ~ErrorWindowDelegate() = default;
    virtual void closeError() = 0;
};

// Tells that the adapter tool cannot be started; dismissing it in any way reaches closeError().
class ErrorWindow : public WindowController
{
    Q_OBJECT
public:
    using WindowController::WindowController;
    QString windowNibName() const override;

    ErrorWindowDelegate *delegate = nullptr;
    // Outlet, bound by object name once the window has been loaded: the notice.
    QPointer<QLabel> pswdTextField;
    // Where the tool was looked for, named in the notice; set by the owner before it shows the
    // window.
    QString toolPath;

    // The dialog's one button (and Escape).
    void closeWindow() override;

protected:
    void windowDidLoad() override;
    void windowWillClose() override;
};
