/*
 * Watches one line edit through an event filter and remembers the uncommitted text from its input
 * method events. While that text is not empty, Enter is taken from the field and turned into a
 * commit of the text; at other times events pass through.
 */
#include "app/core/widgets/shared/ime_enter_guard.h"

#include <QCoreApplication>
#include <QInputMethodEvent>

bool isImeCommitEnter(const QKeyEvent& event, bool composing)
{
    if (event.type() != QEvent::KeyPress || event.isAutoRepeat()) return false;
    if (event.key() != Qt::Key_Return && event.key() != Qt::Key_Enter) return false;
    return composing;
}

ImeEnterGuard* ImeEnterGuard::install(QLineEdit* field)
{
    // Only direct children are searched, so a second install returns the same guard and no second
    // filter commits the text again.
    if (auto* existing = field->findChild<ImeEnterGuard*>(QString(), Qt::FindDirectChildrenOnly)) return existing;
    return new ImeEnterGuard(field);
}

ImeEnterGuard::ImeEnterGuard(QLineEdit* field) : QObject(field), field_(field)
{
    field->installEventFilter(this);
}

bool ImeEnterGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != field_) return false;
    if (event->type() == QEvent::InputMethod) {
        // The event is only observed; the field still has to handle it to show the composition.
        preedit_ = static_cast<QInputMethodEvent*>(event)->preeditString();
        return false;
    }
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (!enter || !composing()) return false;
        // While composing, Enter belongs to the input method: no shortcut may take it.
        if (event->type() == QEvent::ShortcutOverride) {
            // Accepting a ShortcutOverride makes Qt deliver the key as an ordinary KeyPress, which
            // the code below then handles, instead of firing a shortcut.
            event->accept();
            return true;
        }
        // A held Enter is swallowed while composing but commits nothing.
        if (key->isAutoRepeat()) return true;
        if (isImeCommitEnter(*key, composing())) {
            QInputMethodEvent commit;
            commit.setCommitString(preedit_);
            // The commit event already holds its own copy of the text. Clearing first ends the
            // composing state before sendEvent, which passes through this filter again.
            preedit_.clear();
            QCoreApplication::sendEvent(field_, &commit);
            return true;
        }
    }
    return false;
}
