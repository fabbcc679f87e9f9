#pragma once
// What a key press in the composer's field means, in the order the composer decides it: the
// picker first, then paste, then Enter (a composition's commit, a line break, or a send).

#include <QKeyEvent>

#include <functional>

enum class ComposerKeyResult { handled, ignored, skipRemaining };
enum class ComposerKeyAction { none, send, paste };

struct ComposerKeyDecision {
    ComposerKeyResult result = ComposerKeyResult::ignored;
    ComposerKeyAction action = ComposerKeyAction::none;
    bool operator==(const ComposerKeyDecision&) const = default;
};

// pickerKey sees key presses and repeats first and answers whether it took them.
ComposerKeyDecision decideComposerKey(const QKeyEvent& event, bool composing, bool canSend,
                                      const std::function<bool(const QKeyEvent&)>& pickerKey = {});
