// The three dialogs: password prompt, disconnect question and tool-missing notice.

#include "core/ToolQueue.h"
#include "support/TestSupport.h"
#include "system/Preferences.h"
#include "system/StoredKeys.h"
#include "ui/window/DisconnectWindow.h"
#include "ui/window/ErrorWindow.h"
#include "ui/window/PassWordWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QWindow>

#include <memory>

namespace {

// The dialogs' owner in these tests: it writes down what reaches it and, unlike the real owner,
// closes nothing, so that a window that hides itself shows up.
class Recorder : public PassWordWindowDelegate,
                 public DisconnectWindowDelegate,
                 public ErrorWindowDelegate
{
public:
    // Each delegate callback appends its own name as it arrives, so comparing the whole list
    // catches a missing, extra or out-of-order callback, not just a wrong value.
    QStringList calls;
    // These three hold the arguments of the last passwordDidUpdate and stay as they are when it
    // never comes.
    QString password;
    QString ssid;
    bool isSaved = false;

    // Overwrites all three fields on every call, so after two joins only the second one's values
    // remain.
    void passwordDidUpdate(const QString &pswd, const QString &name, bool saved) override
    {
        calls << QStringLiteral("passwordDidUpdate");
        password = pswd;
        ssid = name;
        isSaved = saved;
    }
    // Each hook only logs its name and closes nothing, so any window found hidden afterwards was
    // hidden by the dialog itself.
    void closePassword() override { calls << QStringLiteral("closePassword"); }
    void cancelPassword() override { calls << QStringLiteral("cancelPassword"); }
    void cancelDisconnect() override { calls << QStringLiteral("cancelDisconnect"); }
    void didDisconnect() override { calls << QStringLiteral("didDisconnect"); }
    void closeError() override { calls << QStringLiteral("closeError"); }
};

// A successful join reports the password first and the close second; the tests compare against
// this exact order.
const QStringList kJoined = {QStringLiteral("passwordDidUpdate"), QStringLiteral("closePassword")};

// The password dialog opened the way its owner opens it for a prompt.
struct Prompt
{
    // Declared before the dialog, so it is built first and destroyed last, and the pointer the
    // dialog keeps to it stays valid for the dialog's whole life.
    Recorder owner;
    PassWordWindow dialog;

    // The delegate is attached before any showing, so no answer can go out with no owner to
    // receive it.
    Prompt() { dialog.delegate = &owner; }
    // Sets the name before showing and refreshes last, after floating; reopening with another name
    // goes through the same steps, which is how the title line gets replaced.
    void open(const QString &name)
    {
        dialog.title = name;
        dialog.showWindow();
        dialog.setFloating(true);
        dialog.refreshWindow();
    }
    // Only one of the two fields is shown at a time, and the show-password box swaps them; this
    // returns the one not hidden, so typed keys reach the field a user would see.
    QLineEdit *visibleField() const
    {
        return dialog.password->isHidden() ? dialog.showPassword.data() : dialog.password.data();
    }
};

// The user's way of closing a window: the close request the window system sends.
void useCloseControl(QWidget *window)
{
    // windowHandle is null until the widget has a native window; QVERIFY then returns from this
    // function before close is attempted.
    QVERIFY(window->windowHandle());
    // Closing through the QWindow delivers a close event to the widget the way the title bar's
    // control does, rather than calling the widget's own close.
    window->windowHandle()->close();
}

// Types text the way a keyboard does, one key press per character, accents included.
void typeText(QWidget *widget, const QString &text)
{
    for (const QChar ch : text) {
        if (ch.unicode() < 0x80)
            QTest::keyClick(widget, ch.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}

// A click on a check box's own box: a wide check box ignores clicks far from its text.
void clickBox(QAbstractButton *box)
{
    // Clicks a fixed 6 px from the left edge at half the height, instead of at the centre, which
    // on a wide check box would fall away from its text.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

// Reads the stored choice straight from QSettings; a missing key reads as an empty string.
QString storedChoice()
{
    return QSettings().value(Key::Value::k_selectedLiFi).toString();
}

} // namespace

class TestDialogs : public QObject
{
    Q_OBJECT

private slots:
    void joinRule_data();
    void joinRule();
    void escaping_data();
    void escaping();
    void saveBox_data();
    void saveBox();
    void enterJoinsOnlyWhenEnabled();
    void togglingTwiceRestoresTheMaskedField();
    void reopeningResetsAllButTheSaveBox();
    void cancelGoesAtOnceAndTellsTheOwner_data();
    void cancelGoesAtOnceAndTellsTheOwner();

    void questionLine_data();
    void questionLine();
    void disconnectAnswers_data();
    void disconnectAnswers();

    void errorDismissal_data();
    void errorDismissal();
    void errorNotice_data();
    void errorNotice();

    void loadedOncePerDialog_data();
    void loadedOncePerDialog();
    void floatingKeepsTheWindowInFront_data();
    void floatingKeepsTheWindowInFront();

private:
    // A member of the test object, so it lives from the first test function to the last.
    TestSupport::Sandbox m_sandbox;
};

// ---- password dialog ---------------------------------------------------------------------------

void TestDialogs::joinRule_data()
{
    // Each row gives the text typed, whether it goes into the plain field, and whether Join should
    // then be enabled.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("inPlainField");
    QTest::addColumn<bool>("enabled");

    // QString length 2, but one character on screen; the rows below show that the rule counts
    // characters, not code units.
    const QString accented = QStringLiteral("e\u0301"); // two code points, one character
    // The accepted range is 8 to 63 characters: 7 and 64 are refused, while 8 and 63 are accepted.
    QTest::newRow("7 characters") << QStringLiteral("abcdefg") << false << false;
    QTest::newRow("8 characters") << QStringLiteral("abcdefgh") << false << true;
    QTest::newRow("63 characters") << QString(63, u'x') << false << true;
    QTest::newRow("64 characters") << QString(64, u'x') << false << false;
    // "caf" + 2 units + "abcd" is 9 code units but 8 characters, and it is accepted; the next row
    // is 8 units, 7 characters, and is refused.
    QTest::newRow("8 with a combining accent")
        << QStringLiteral("caf") + accented + "abcd" << false << true;
    QTest::newRow("7 with a combining accent, 8 code points")
        << QStringLiteral("caf") + accented + "abc" << false << false;
    // 2 + 62 = 64 code units, which a unit count would refuse; as 63 characters it is accepted.
    QTest::newRow("63 with a combining accent, 64 code points")
        << accented + QString(62, u'x') << false << true;
    // Eight spaces pass, so blanks are counted and not trimmed before the rule.
    QTest::newRow("blanks count") << QStringLiteral("        ") << false << true;
    // After the toggle the rule applies to the plain field, while the masked field stays empty.
    QTest::newRow("10 in the plain field, masked empty")
        << QStringLiteral("0123456789") << true << true;
    QTest::newRow("7 in the plain field") << QStringLiteral("0123456") << true << false;
}

void TestDialogs::joinRule()
{
    QFETCH(QString, typed);
    QFETCH(bool, inPlainField);
    QFETCH(bool, enabled);

    Prompt prompt;
    prompt.open(QStringLiteral("LiFi-Office"));
    PassWordWindow &dialog = prompt.dialog;
    // A freshly opened prompt has an empty field, so Join starts disabled.
    QVERIFY(!dialog.joinButton->isEnabled());
    if (inPlainField)
        dialog.shwpswd->click();
    typeText(prompt.visibleField(), typed);
    QCOMPARE(prompt.visibleField()->text(), typed);
    // The masked field holds text only when the typing went into it, not into the plain field.
    QCOMPARE(dialog.password->text().isEmpty(), inPlainField);

    QCOMPARE(dialog.joinButton->isEnabled(), enabled);
    // Calling join() directly goes around a disabled button: the refused rows still report both
    // calls, but with an empty password.
    dialog.join();
    QCOMPARE(prompt.owner.calls, kJoined);
    // Text outside the rule is never handed over.
    QCOMPARE(prompt.owner.password, enabled ? typed : QString());
}

void TestDialogs::escaping_data()
{
    // Every double quote gains a backslash before it, and existing backslashes are left single.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("delivered");

    // Ten typed characters with two quotes give 12 delivered characters.
    QTest::newRow("ten with two quotes arrive as twelve")
        << QStringLiteral("ab\"cd\"efgh") << QStringLiteral("ab\\\"cd\\\"efgh");
    QTest::newRow("a backslash arrives unchanged")
        << QStringLiteral("pass\\word1") << QStringLiteral("pass\\word1");
    // Typed ab\"cdefg (9 characters) arrives as ab\\"cdefg (10 characters): the typed backslash
    // stays, and the quote gets its own backslash.
    QTest::newRow("a backslash before a quote is not doubled")
        << QStringLiteral("ab\\\"cdefg") << QStringLiteral("ab\\\\\"cdefg");
    // 1 + 61 + 1 = 63 typed characters pass the rule, and 65 are delivered, so the length rule is
    // applied before escaping.
    QTest::newRow("63 with quotes are accepted and arrive longer") << QStringLiteral("\"")
            + QString(61, u'q') + "\"" << QStringLiteral("\\\"") + QString(61, u'q') + "\\\"";
}

void TestDialogs::escaping()
{
    QFETCH(QString, typed);
    QFETCH(QString, delivered);

    Prompt prompt;
    prompt.open(QStringLiteral("Labo-Photon"));
    typeText(prompt.visibleField(), typed);
    QVERIFY(prompt.dialog.joinButton->isEnabled());
    // A real click on the button, unlike joinRule's direct call, also exercises the enabled-button
    // path a user takes.
    QTest::mouseClick(prompt.dialog.joinButton, Qt::LeftButton);

    QCOMPARE(prompt.owner.calls, kJoined);
    QCOMPARE(prompt.owner.password, delivered);
    QCOMPARE(prompt.owner.ssid, QStringLiteral("Labo-Photon"));
    // The answer is given: the window is gone at once, whatever the owner does with it.
    QVERIFY(!prompt.dialog.window()->isVisible());
    // The password went on: the window keeps no copy of it.
    QVERIFY(prompt.dialog.password->text().isEmpty());
    QVERIFY(prompt.dialog.showPassword->text().isEmpty());
}

void TestDialogs::saveBox_data()
{
    // Only a fully checked box asks for saving; the mixed state reports false just like unchecked.
    QTest::addColumn<Qt::CheckState>("state");
    QTest::addColumn<bool>("isSaved");
    QTest::newRow("on") << Qt::Checked << true;
    QTest::newRow("off") << Qt::Unchecked << false;
    QTest::newRow("mixed") << Qt::PartiallyChecked << false;
}

void TestDialogs::saveBox()
{
    QFETCH(Qt::CheckState, state);
    QFETCH(bool, isSaved);

    Prompt prompt;
    // Preset to the opposite of the expected flag, so the row fails unless passwordDidUpdate
    // actually writes it.
    prompt.owner.isSaved = !isSaved;
    prompt.open(QStringLiteral("LiFi-Office"));
    prompt.dialog.checkSavePswd->setCheckState(state);
    // 15 characters, well inside the 8 to 63 range, so the join always goes ahead.
    typeText(prompt.visibleField(), QStringLiteral("office-light-42"));
    QTest::mouseClick(prompt.dialog.joinButton, Qt::LeftButton);
    QCOMPARE(prompt.owner.calls, kJoined);
    QCOMPARE(prompt.owner.isSaved, isSaved);
}

void TestDialogs::enterJoinsOnlyWhenEnabled()
{
    Prompt prompt;
    prompt.open(QStringLiteral("LiFi-Office"));
    QLineEdit *field = prompt.visibleField();
    // Seven characters are one short of the rule, so Return must do nothing and the owner hears
    // nothing.
    typeText(field, QStringLiteral("1234567"));
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(prompt.owner.calls, QStringList());

    // The eighth character makes "12345678", and the same Return key now joins and hides the
    // window.
    typeText(field, QStringLiteral("8"));
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(prompt.owner.calls, kJoined);
    QCOMPARE(prompt.owner.password, QStringLiteral("12345678"));
    QVERIFY(!prompt.dialog.window()->isVisible());
}

void TestDialogs::togglingTwiceRestoresTheMaskedField()
{
    Prompt prompt;
    prompt.open(QStringLiteral("LiFi-Office"));
    PassWordWindow &dialog = prompt.dialog;
    // The focus widget is only meaningful once the window is active, so the focus checks wait for
    // activation first.
    QVERIFY(QTest::qWaitForWindowActive(dialog.window()));
    QCOMPARE(QApplication::focusWidget(), dialog.password.data());
    typeText(dialog.password, QStringLiteral("croissant"));

    // The first toggle moves the text into the plain field, empties the masked one and moves the
    // focus with it.
    clickBox(dialog.shwpswd);
    QVERIFY(dialog.shwpswd->isChecked());
    QVERIFY(dialog.password->isHidden());
    QVERIFY(dialog.showPassword->isVisible());
    QCOMPARE(dialog.showPassword->text(), QStringLiteral("croissant"));
    QCOMPARE(dialog.password->text(), QString());
    QCOMPARE(QApplication::focusWidget(), dialog.showPassword.data());
    // Typing goes on in the field that is now visible.
    typeText(QApplication::focusWidget(), QStringLiteral("-au-beurre"));

    // The second toggle carries back everything typed meanwhile, giving "croissant" +
    // "-au-beurre".
    clickBox(dialog.shwpswd);
    QVERIFY(!dialog.shwpswd->isChecked());
    QVERIFY(dialog.password->isVisible());
    QVERIFY(dialog.showPassword->isHidden());
    QCOMPARE(dialog.password->text(), QStringLiteral("croissant-au-beurre"));
    QCOMPARE(dialog.showPassword->text(), QString());
    QCOMPARE(QApplication::focusWidget(), dialog.password.data());
}

void TestDialogs::reopeningResetsAllButTheSaveBox()
{
    Prompt prompt;
    PassWordWindow &dialog = prompt.dialog;
    prompt.open(QStringLiteral("LiFi-Office"));
    typeText(dialog.password, QStringLiteral("wrong-guess"));
    // Leaves the prompt in plain mode with text in it, so reopening has to undo both.
    clickBox(dialog.shwpswd);
    typeText(dialog.showPassword, QStringLiteral("-again"));
    // The only state expected to survive the close.
    dialog.checkSavePswd->setCheckState(Qt::Unchecked);
    dialog.close();
    QVERIFY(!dialog.window()->isVisible());

    // The new name must replace the old one in the title sentence, in parentheses, accents
    // included.
    prompt.open(QStringLiteral("Café Lumière"));
    QCOMPARE(dialog.titleTextField->text(),
             QStringLiteral("The network (Café Lumière) requires a password."));
    QCOMPARE(dialog.password->text(), QString());
    QCOMPARE(dialog.showPassword->text(), QString());
    QVERIFY(dialog.password->isVisible());
    QVERIFY(dialog.showPassword->isHidden());
    QVERIFY(!dialog.shwpswd->isChecked());
    QCOMPARE(dialog.checkSavePswd->checkState(), Qt::Unchecked);
    // Focus must go back to the masked field, even though the prompt was last closed in plain
    // mode.
    QVERIFY(QTest::qWaitForWindowActive(dialog.window()));
    QCOMPARE(QApplication::focusWidget(), dialog.password.data());

    typeText(QApplication::focusWidget(), QStringLiteral("croissant-au-beurre"));
    QTest::mouseClick(dialog.joinButton, Qt::LeftButton);
    QCOMPARE(prompt.owner.ssid, QStringLiteral("Café Lumière"));
    QCOMPARE(prompt.owner.password, QStringLiteral("croissant-au-beurre"));
    // The save box was left unchecked before closing and still is, so the join reports no saving.
    QCOMPARE(prompt.owner.isSaved, false);
}

void TestDialogs::cancelGoesAtOnceAndTellsTheOwner_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("typed");
    QTest::newRow("cancel button, nothing typed") << "cancel" << QString();
    // Quotes that a join would escape make no difference here, because cancelling hands over
    // nothing.
    QTest::newRow("cancel button after typing") << "cancel" << QStringLiteral("photon\"beam\"1");
    QTest::newRow("Escape") << "Escape" << QStringLiteral("photon");
    // The window manager's close is the same answer: the network was never joined.
    QTest::newRow("the title bar's close") << "close" << QStringLiteral("photon");
}

void TestDialogs::cancelGoesAtOnceAndTellsTheOwner()
{
    QFETCH(QString, how);
    QFETCH(QString, typed);

    // Set before opening, so that storedChoice can show the dialog did not touch the choice.
    Preferences::setSelectedLiFi(QStringLiteral("Labo-Photon"));
    Prompt prompt;
    prompt.open(QStringLiteral("Labo-Photon"));
    typeText(prompt.visibleField(), typed);
    if (how == "Escape") {
        QTest::keyClick(prompt.visibleField(), Qt::Key_Escape);
    } else if (how == "close") {
        useCloseControl(prompt.dialog.window());
    } else {
        // Looked up by object name; QVERIFY stops the run if no button has that name.
        auto *cancel
            = prompt.dialog.window()->findChild<QPushButton *>(QStringLiteral("cancelButton"));
        QVERIFY(cancel);
        QTest::mouseClick(cancel, Qt::LeftButton);
    }

    // Exactly one callback: no passwordDidUpdate, even when text had been typed.
    QCOMPARE(prompt.owner.calls, QStringList{QStringLiteral("cancelPassword")});
    QVERIFY(prompt.dialog.password->text().isEmpty()
            && prompt.dialog.showPassword->text().isEmpty());
    QVERIFY(!prompt.dialog.window()->isVisible());
    // What becomes of the choice is the owner's: the dialog leaves it alone.
    QCOMPARE(storedChoice(), QStringLiteral("Labo-Photon"));
}

// ---- disconnect dialog -------------------------------------------------------------------------

void TestDialogs::questionLine_data()
{
    // The name goes between "network " and " ?"; an empty name leaves two spaces there.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("line");
    QTest::newRow("plain name") << QStringLiteral("LiFi-Office")
                                << QStringLiteral(
                                       "Do you want to disconnect the LiFi network LiFi-Office ?");
    QTest::newRow("non-ASCII name")
        << QStringLiteral("Café Lumière")
        << QStringLiteral("Do you want to disconnect the LiFi network Café Lumière ?");
    QTest::newRow("empty name") << QString()
                                << QStringLiteral("Do you want to disconnect the LiFi network  ?");
}

void TestDialogs::questionLine()
{
    QFETCH(QString, name);
    QFETCH(QString, line);

    // Shown twice with refresh before floating (the reverse of Prompt::open), the first time with
    // "Atelier".
    DisconnectWindow dialog;
    // Asked once before, so the line must be replaced, not kept.
    for (const QString &title : {QStringLiteral("Atelier"), name}) {
        dialog.title = title;
        dialog.showWindow();
        dialog.refreshWindow();
        dialog.setFloating(true);
    }
    QCOMPARE(dialog.titleTextField->text(), line);
}

void TestDialogs::disconnectAnswers_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("calls");
    // The Recorder closes nothing, so a window that is still visible means the dialog leaves
    // hiding to its owner; only the close control hides it, and it notifies nobody.
    QTest::addColumn<bool>("staysVisible");
    QTest::newRow("confirm button") << "disconnectButton" << QStringList{"didDisconnect"} << true;
    QTest::newRow("cancel button") << "cancelButton" << QStringList{"cancelDisconnect"} << true;
    QTest::newRow("Enter") << "Enter" << QStringList{"didDisconnect"} << true;
    QTest::newRow("Escape") << "Escape" << QStringList{"cancelDisconnect"} << true;
    QTest::newRow("close control notifies nobody") << "close" << QStringList() << false;
}

void TestDialogs::disconnectAnswers()
{
    QFETCH(QString, answer);
    QFETCH(QStringList, calls);
    QFETCH(bool, staysVisible);

    Recorder owner;
    DisconnectWindow dialog;
    dialog.delegate = &owner;
    dialog.title = QStringLiteral("LiFi Guest");
    dialog.showWindow();
    dialog.refreshWindow();
    dialog.setFloating(true);
    QWidget *window = dialog.window();
    // Waits for activation, so that focusWidget is non-null when the key clicks are sent.
    QVERIFY(QTest::qWaitForWindowActive(window));

    if (answer == "Enter")
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    else if (answer == "Escape")
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    else if (answer == "close")
        useCloseControl(window);
    else
        QTest::mouseClick(window->findChild<QPushButton *>(answer), Qt::LeftButton);

    QCOMPARE(owner.calls, calls);
    QCOMPARE(window->isVisible(), staysVisible);
}

// ---- error dialog ------------------------------------------------------------------------------

void TestDialogs::errorDismissal_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("staysVisible");
    // Every route reports closeError once; only the close control hides the window itself.
    QTest::newRow("button") << "button" << true;
    QTest::newRow("Enter") << "Enter" << true;
    QTest::newRow("Escape") << "Escape" << true;
    QTest::newRow("close control") << "close" << false;
}

void TestDialogs::errorDismissal()
{
    QFETCH(QString, how);
    QFETCH(bool, staysVisible);

    Recorder owner;
    auto dialog = std::make_unique<ErrorWindow>();
    dialog->delegate = &owner;
    dialog->showWindow();
    dialog->setFloating(true);
    QWidget *window = dialog->window();
    QVERIFY(QTest::qWaitForWindowActive(window));

    if (how == "button")
        QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("quitButton")),
                          Qt::LeftButton);
    else if (how == "Enter")
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    else if (how == "Escape")
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    else
        useCloseControl(window);

    QCOMPARE(owner.calls, QStringList{QStringLiteral("closeError")});
    QCOMPARE(window->isVisible(), staysVisible);
}

void TestDialogs::errorNotice_data()
{
    // The second row takes ToolQueue::toolPath() at row-building time, so it checks whichever path
    // is in use during the run.
    QTest::addColumn<QString>("toolPath");
    QTest::addColumn<QString>("named");
    QTest::newRow("given path") << QStringLiteral("/opt/lifi/bin/beamctl")
                                << QStringLiteral("/opt/lifi/bin/beamctl");
    QTest::newRow("the tool path in use") << ToolQueue::toolPath() << ToolQueue::toolPath();
}

void TestDialogs::errorNotice()
{
    QFETCH(QString, toolPath);
    QFETCH(QString, named);

    ErrorWindow dialog;
    dialog.toolPath = toolPath;
    dialog.showWindow();
    // The notice must name the tool and contain no leftover "%1", which shows the path was
    // substituted into the text.
    const QString notice = dialog.pswdTextField->text();
    QVERIFY2(notice.contains(QStringLiteral("cannot be started")), qPrintable(notice));
    QVERIFY2(notice.contains(named), qPrintable(notice));
    QVERIFY2(!notice.contains(QStringLiteral("%1")), qPrintable(notice));
}

// ---- what the three share ----------------------------------------------------------------------

namespace {

// Any kind other than "password" or "disconnect" yields the error dialog, which is given no title.
// The owner must outlive the dialog, which the callers ensure by declaring it first.
std::unique_ptr<WindowController> makeDialog(const QString &kind, Recorder *owner)
{
    if (kind == "password") {
        auto dialog = std::make_unique<PassWordWindow>();
        dialog->delegate = owner;
        dialog->title = QStringLiteral("LiFi-Office");
        return dialog;
    }
    if (kind == "disconnect") {
        auto dialog = std::make_unique<DisconnectWindow>();
        dialog->delegate = owner;
        dialog->title = QStringLiteral("LiFi-Office");
        return dialog;
    }
    auto dialog = std::make_unique<ErrorWindow>();
    dialog->delegate = owner;
    return dialog;
}

// Called from each _data function, since addColumn and newRow fill the data table of the current
// test.
void addDialogRows()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("password") << QStringLiteral("password");
    QTest::newRow("disconnect") << QStringLiteral("disconnect");
    QTest::newRow("error") << QStringLiteral("error");
}

} // namespace

void TestDialogs::loadedOncePerDialog_data()
{
    addDialogRows();
}

void TestDialogs::loadedOncePerDialog()
{
    QFETCH(QString, kind);
    Recorder owner;
    const auto dialog = makeDialog(kind, &owner);
    // Nothing is loaded until the first showing.
    QVERIFY(!dialog->isWindowLoaded());

    dialog->showWindow();
    QWidget *window = dialog->window();
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QVERIFY(QTest::qWaitForWindowActive(window));
    const QRect screen = window->screen()->availableGeometry();
    // Allows a distance of up to 2 px, for rounding when a window is centred on an odd-sized area.
    QVERIFY2((window->geometry().center() - screen.center()).manhattanLength() <= 2,
             "the window opens centred on the screen");

    // Loading again would centre it again; the user's placement survives a second showing.
    const QPoint placedByUser = screen.topLeft() + QPoint(7, 9);
    window->move(placedByUser);
    // This close comes from the controller, not from the user, so no callback is expected; the
    // final check confirms that.
    dialog->close();
    QVERIFY(!window->isVisible());
    dialog->showWindow();
    // A second showing reuses the same widget instead of building a new one.
    QCOMPARE(dialog->window(), window);
    QVERIFY(window->isVisible());
    QCOMPARE(window->pos(), placedByUser);
    QVERIFY(QTest::qWaitForWindowActive(window));
    QCOMPARE(owner.calls, QStringList());
}

void TestDialogs::floatingKeepsTheWindowInFront_data()
{
    addDialogRows();
}

void TestDialogs::floatingKeepsTheWindowInFront()
{
    QFETCH(QString, kind);
    Recorder owner;
    const auto dialog = makeDialog(kind, &owner);
    dialog->showWindow();
    QWidget *window = dialog->window();
    const QPoint pos = window->pos();

    // In Qt, changing the window flags hides a widget, so the checks below confirm the dialog
    // shows it again at the same position.
    dialog->setFloating(true);
    QVERIFY(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(window->isVisible());
    QCOMPARE(window->pos(), pos);
    QVERIFY(QTest::qWaitForWindowActive(window));

    // Turning floating off must drop the hint and keep the window shown.
    dialog->setFloating(false);
    QVERIFY(!window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(window->isVisible());
    // Changing the level is no close by the user.
    QCOMPARE(owner.calls, QStringList());
}

QTEST_MAIN(TestDialogs)
#include "test_dialogs.moc"
