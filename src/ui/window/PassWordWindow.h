#pragma once

#include "ui/window/WindowController.h"

#include <QPointer>

#include <functional>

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
    // The user cancelled the prompt (Cancel, Escape or the title bar's close): the owner decides
    // what becomes of the choice, then closes.
    virtual void cancelPassword() = 0;
};

// Asks for the password of a protected network. Created once and reused for every prompt. The
// user's answer (join, cancel, the title bar's close) hides the window and empties its fields at
// once, whatever the owner still has to do with it, so that no second answer can follow.
class PassWordWindow : public WindowController
{
    Q_OBJECT
public:
    using WindowController::WindowController;
    QString windowNibName() const override;

    PassWordWindowDelegate *delegate = nullptr;
    // Where the user's answers (join, cancel) are carried out; at once when unset. The owner
    // runs them in turn with its other work; the window itself is hidden and emptied at once.
    std::function<void(std::function<void()> action)> actionRunner;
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
    // Cancel: the owner is told, and decides about the chosen network.
    void closeWindow() override;
    void showHidePassword();
    // Where no keychain can keep the password, the box to remember it is off and greyed, and
    // a line under it says why.
    void setCanKeepPasswords(bool canKeep);
    bool canKeepPasswords() const { return m_canKeep; }
    QPointer<QLabel> keepNote;

protected:
    void windowDidLoad() override;
    // Closing the window from its title bar is the same answer as Cancel.
    void windowWillClose() override;

private:
    void writePrompt();
    // The answer is given: the window goes away at once, and keeps no copy of what was typed.
    void dismiss();
    void carryOut(std::function<void()> action);
    void applyCanKeep();

    bool m_canKeep = true;
    // The box was turned off here, not by the user: it comes back on with a keychain.
    bool m_keepTurnedOff = false;
};
