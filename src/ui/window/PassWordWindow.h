#pragma once

#include "ui/window/WindowController.h"

#include <QPointer>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class PassWordWindowDelegate
{
public:
    virtual ~PassWordWindowDelegate() = default;
    virtual void passwordDidUpdate(const QString &password, const QString &ssid, bool isSaved) = 0;
    virtual void closePassword() = 0;
};

// Asks for the password of a protected network. Created once and reused for every prompt.
class PassWordWindow : public WindowController
{
    Q_OBJECT
public:
    using WindowController::WindowController;
    QString windowNibName() const override;

    PassWordWindowDelegate *delegate = nullptr;
    // Outlets, bound by object name once the window has been loaded.
    QPointer<QLabel> titleTextField;
    QPointer<QLineEdit> password;
    QPointer<QLineEdit> showPassword;
    QPointer<QAbstractButton> shwpswd;
    QPointer<QCheckBox> checkSavePswd;
    QPointer<QPushButton> joinButton;
    // The network asked for; set by the owner before each prompt.
    QString title;

    // Enables join while either field holds 8 to 63 user-perceived characters.
    void textDidChange();
    // Resets the fields for a new prompt and names the network.
    void refreshWindow();
    void join();
    // Cancel: forgets the chosen network.
    void closeWindow() override;
    void showHidePassword();

protected:
    void windowDidLoad() override;

private:
    void writePrompt();
};
