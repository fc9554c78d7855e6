/*
 * Rewrites the text that line edits report to assistive technology. A process-wide update handler
 * turns insert, remove and update events from secret fields into same-length strings of the
 * field's password character. It hands every event on to the handler it replaced, or to Qt's own
 * delivery. install() sets the handler up, and isSecret() picks the fields.
 */
#include "ui/window/SecretFieldGuard.h"

#include <QAccessible>
#include <QLineEdit>
#include <QStyle>

namespace {

// The handler that install() replaced. When it is null, forward() lets Qt deliver the event
// itself.
QAccessible::UpdateHandler s_previous = nullptr;

// Hands an event on to whoever would have had it without the guard: a handler installed before
// it, or else Qt's own delivery to the platform (which runs while no handler is installed).
void forward(QAccessibleEvent *event)
{
    if (s_previous) {
        s_previous(event);
        return;
    }
    // With no handler installed, updateAccessibility takes Qt's default path instead of calling
    // guard again, which would recurse. The current handler is put back afterwards.
    const QAccessible::UpdateHandler current = QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(current);
}

QString masked(const QLineEdit *field, const QString &text)
{
    if (text.isEmpty())
        return text;
    // The bullet the field itself draws. For example, an insert of "abc" is told as three of these
    // characters.
    const QChar bullet(
        field->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, field));
    // size() counts UTF-16 units, so a character outside the basic plane becomes two bullets.
    return QString(text.size(), bullet);
}

void guard(QAccessibleEvent *event)
{
    const QAccessible::Event type = event->type();
    if (type != QAccessible::TextInserted && type != QAccessible::TextRemoved
        && type != QAccessible::TextUpdated) {
        forward(event);
        return;
    }
    const auto *field = qobject_cast<const QLineEdit *>(event->object());
    // Events from other widgets, or from fields shown in clear, pass on unchanged.
    if (!field || !SecretFieldGuard::isSecret(field)) {
        forward(event);
        return;
    }
    // The same change at the same place, told with bullets.
    QObject *object = event->object();
    if (type == QAccessible::TextInserted) {
        const auto *edit = static_cast<const QAccessibleTextInsertEvent *>(event);
        QAccessibleTextInsertEvent bullets(object, edit->changePosition(),
                                           masked(field, edit->textInserted()));
        // The cursor position is kept, so the reader still follows the caret.
        bullets.setCursorPosition(edit->cursorPosition());
        forward(&bullets);
    } else if (type == QAccessible::TextRemoved) {
        const auto *edit = static_cast<const QAccessibleTextRemoveEvent *>(event);
        QAccessibleTextRemoveEvent bullets(object, edit->changePosition(),
                                           masked(field, edit->textRemoved()));
        bullets.setCursorPosition(edit->cursorPosition());
        forward(&bullets);
    } else {
        const auto *edit = static_cast<const QAccessibleTextUpdateEvent *>(event);
        QAccessibleTextUpdateEvent bullets(object, edit->changePosition(),
                                           masked(field, edit->textRemoved()),
                                           masked(field, edit->textInserted()));
        bullets.setCursorPosition(edit->cursorPosition());
        forward(&bullets);
    }
}

} // namespace

void SecretFieldGuard::install()
{
    // The initializer runs once per process, so guard is never installed over itself, which would
    // leave s_previous pointing at guard.
    static const bool installed = [] {
        s_previous = QAccessible::installUpdateHandler(guard);
        return true;
    }();
    Q_UNUSED(installed);
}

bool SecretFieldGuard::isSecret(const QLineEdit *field)
{
    // A hidden field counts too: the clear field of a show/hide pair is cleared while hidden, and
    // that removal would otherwise be told in clear.
    return field->echoMode() != QLineEdit::Normal || !field->isVisible();
}
