#include "ui/window/PassWordWindow.h"

#include "core/Wipe.h"

#include "core/beamctl/Protocol.h"
#include "ui/Texts.h"
#include "ui/window/SecretFieldGuard.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBoundaryFinder>

namespace {

// Length as the user sees it: a letter with a combining accent is one character.
qsizetype graphemeCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

bool isAcceptable(const QString &text)
{
    const qsizetype length = graphemeCount(text);
    return length >= 8 && length <= 63;
}

} // namespace

QString PassWordWindow::windowNibName() const
{
    return Key::NibName::k_passWord;
}

void PassWordWindow::windowDidLoad()
{
    titleTextField = outlet<QLabel>("titleTextField");
    password = outlet<QLineEdit>("password");
    showPassword = outlet<QLineEdit>("showPassword");
    shwpswd = outlet<QAbstractButton>("shwpswd");
    checkSavePswd = outlet<QCheckBox>("checkSavePswd");
    joinButton = outlet<QPushButton>("joinButton");
    auto *cancelButton = outlet<QPushButton>("cancelButton");

    // The box orders the buttons the way the desktop expects.
    auto *buttonBox = outlet<QDialogButtonBox>("buttonBox");
    buttonBox->addButton(joinButton, QDialogButtonBox::AcceptRole);
    buttonBox->addButton(cancelButton, QDialogButtonBox::RejectRole);

    connect(joinButton, &QAbstractButton::clicked, this, &PassWordWindow::join);
    connect(cancelButton, &QAbstractButton::clicked, this, &PassWordWindow::closeWindow);
    // clicked, not toggled: resetting the toggle must not move the text.
    connect(shwpswd, &QAbstractButton::clicked, this, &PassWordWindow::showHidePassword);
    connect(password, &QLineEdit::textChanged, this, &PassWordWindow::textDidChange);
    connect(showPassword, &QLineEdit::textChanged, this, &PassWordWindow::textDidChange);

    // A screen reader hears a bullet for each character typed, never the character.
    SecretFieldGuard::install();
    // Names for screen readers: the fields have no label of their own.
    password->setAccessibleName(tr("Password"));
    showPassword->setAccessibleName(tr("Password"));
    shwpswd->setAccessibleName(tr("Show the password"));
    checkSavePswd->setAccessibleName(tr("Remember this password"));

    showPassword->hide();
    shwpswd->setChecked(false);
    joinButton->setEnabled(false);
    // The owner names the network before showing, so the window is centred at its final size.
    if (!title.isNull())
        writePrompt();
    applyCanKeep();

    WindowController::windowDidLoad();
    password->setFocus();
}

void PassWordWindow::textDidChange()
{
    if (!joinButton)
        return;
    joinButton->setEnabled(isAcceptable(password->text()) || isAcceptable(showPassword->text()));
}

void PassWordWindow::refreshWindow()
{
    if (!window())
        return;
    showPassword->hide();
    password->show();
    shwpswd->setChecked(false);
    password->clear();
    showPassword->clear();
    writePrompt();
    applyCanKeep();
    password->setFocus();
}

void PassWordWindow::setCanKeepPasswords(bool canKeep)
{
    m_canKeep = canKeep;
    applyCanKeep();
}

void PassWordWindow::applyCanKeep()
{
    if (!isWindowLoaded() || !checkSavePswd)
        return;
    if (!keepNote) {
        keepNote = new QLabel(window());
        keepNote->setObjectName(QStringLiteral("keepNote"));
        keepNote->setWordWrap(true);
        keepNote->setTextFormat(Qt::PlainText);
        //: Under the greyed "Remember this password" box, where the desktop has no keychain.
        keepNote->setText(tr("This desktop has no keychain to keep passwords in: you will be "
                             "asked for this one again next time."));
        auto *grid = window()->findChild<QGridLayout *>(QStringLiteral("entryLayout"));
        if (grid)
            grid->addWidget(keepNote, grid->rowCount(), 1);
    }
    if (!m_canKeep && checkSavePswd->isEnabled()) {
        m_keepTurnedOff = checkSavePswd->isChecked();
        checkSavePswd->setChecked(false);
    } else if (m_canKeep && !checkSavePswd->isEnabled() && m_keepTurnedOff) {
        m_keepTurnedOff = false;
        checkSavePswd->setChecked(true);
    }
    checkSavePswd->setEnabled(m_canKeep);
    checkSavePswd->setToolTip(m_canKeep ? QString() : keepNote->text());
    keepNote->setVisible(!m_canKeep);
}

void PassWordWindow::join()
{
    if (!isWindowLoaded())
        return;
    const QString typed = isAcceptable(password->text()) ? password->text()
        : isAcceptable(showPassword->text())             ? showPassword->text()
                                                         : QString();
    // A copy of its own, in the tool's form, which the link wipes once the tool has it; the
    // fields' buffer is wiped here as they are emptied.
    const QString text = BeamctlProtocol::escapedPassword(typed);
    const bool isSaved = checkSavePswd->checkState() == Qt::Checked;
    const QString ssid = title;
    dismiss();

    carryOut([this, text, ssid, isSaved] {
        if (delegate)
            delegate->passwordDidUpdate(text, ssid, isSaved);
        if (delegate)
            delegate->closePassword();
    });
}

void PassWordWindow::closeWindow()
{
    dismiss();
    carryOut([this] {
        if (delegate)
            delegate->cancelPassword();
    });
}

void PassWordWindow::dismiss()
{
    if (!isWindowLoaded())
        return;
    // What was typed goes from the fields' memory, not only from their display.
    Wipe::text(password->text());
    Wipe::text(showPassword->text());
    password->clear();
    showPassword->clear();
    close();
}

void PassWordWindow::windowWillClose()
{
    closeWindow();
}

void PassWordWindow::carryOut(std::function<void()> action)
{
    if (actionRunner)
        actionRunner(std::move(action));
    else
        action();
}

void PassWordWindow::showHidePassword()
{
    if (!isWindowLoaded())
        return;
    showPassword->setHidden(!showPassword->isHidden());
    password->setHidden(!password->isHidden());
    // The text always lives in the visible field, and typing goes on there.
    if (!showPassword->isHidden()) {
        showPassword->setText(password->text());
        showPassword->setFocus();
        password->clear();
    } else {
        password->setText(showPassword->text());
        password->setFocus();
        showPassword->clear();
    }
}

void PassWordWindow::writePrompt()
{
    //: The password prompt's first line. %1 is the name of the network.
    titleTextField->setText(tr("The network (%1) requires a password.").arg(title));
}
