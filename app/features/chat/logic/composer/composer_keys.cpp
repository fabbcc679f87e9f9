/*
 * Maps a key event to a result and an action through a chain of early returns, so the first
 * matching rule wins; it keeps no state and leaves acting on the answer to the caller.
 */
#include "app/features/chat/logic/composer/composer_keys.h"

ComposerKeyDecision decideComposerKey(const QKeyEvent& event, bool composing, bool canSend,
                                      const std::function<bool(const QKeyEvent&)>& pickerKey)
{
    if (event.type() != QEvent::KeyPress) return {};
    if (pickerKey && pickerKey(event)) return {ComposerKeyResult::handled, ComposerKeyAction::none};
    // Repeats reach the field as usual: holding Enter sends once.
    if (event.isAutoRepeat()) return {};
    const Qt::KeyboardModifiers mods = event.modifiers();
    if (event.key() == Qt::Key_V && (mods & (Qt::ControlModifier | Qt::MetaModifier)))
        return {ComposerKeyResult::handled, ComposerKeyAction::paste};
    if (event.key() != Qt::Key_Return && event.key() != Qt::Key_Enter) return {};
    if (composing) return {ComposerKeyResult::skipRemaining, ComposerKeyAction::none};
    if (mods & Qt::ShiftModifier) return {};
    // Enter is taken even when canSend is false, so a draft that can't be sent gains no line break
    // instead.
    return {ComposerKeyResult::handled, canSend ? ComposerKeyAction::send : ComposerKeyAction::none};
}
