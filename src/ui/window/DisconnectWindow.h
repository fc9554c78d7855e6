#pragma once

#include "ui/window/WindowController.h"

#include <QPointer>

class QLabel;

class DisconnectWindowDelegate
{
public:
    virtual ~DisconnectWindowDelegate() = default;
    virtual void cancelDisconnect() = 0;
    virtual void didDisconnect() = 0;
};

// Asks whether to leave the chosen network. Its own close control notifies nobody: the link
// stays up.
class DisconnectWindow : public WindowController
{
    Q_OBJECT
public:
    using WindowController::WindowController;
    QString windowNibName() const override;

    DisconnectWindowDelegate *delegate = nullptr;
    // Outlet, bound by object name once the window has been loaded.
    QPointer<QLabel> titleTextField;
    // The network to leave; set by the owner before each question.
    QString title;

    // Writes the question line for title.
    void refreshWindow();
    // Cancel.
    void closeWindow() override;
    // Confirm.
    void didDisconnect();

protected:
    void windowDidLoad() override;
};
