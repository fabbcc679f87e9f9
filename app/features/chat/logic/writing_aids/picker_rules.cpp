/*
 * Decides, without keeping state, which composer trigger is open and what its query is, where the
 * picker card or popover goes, and how keys, highlight and scrolling respond. Callers pass in the
 * current trigger, highlight or scroll offset and get the next one back.
 */
#include "app/features/chat/logic/writing_aids/picker_rules.h"

#include <algorithm>

std::optional<ComposerTrigger> computeComposerTrigger(const std::optional<ComposerTrigger>& active, int caret,
                                                      const QString& text, bool mentionEnabled, bool slashEnabled)
{
    // The enabled flags apply to fresh triggers only. When the active one ends, the code falls
    // through, so a new trigger just before the caret can open in the same call.
    if (active) {
        const std::optional<int> kept = active->kind == ComposerTriggerKind::mention
                                            ? computeMentionTrigger(caret, active->offset, text)
                                            : computeSlashTrigger(caret, active->offset, text);
        if (kept) return ComposerTrigger{*kept, active->kind};
    }
    if (mentionEnabled)
        if (const auto at = computeMentionTrigger(caret, std::nullopt, text)) return ComposerTrigger{*at, ComposerTriggerKind::mention};
    if (slashEnabled)
        if (const auto at = computeSlashTrigger(caret, std::nullopt, text)) return ComposerTrigger{*at, ComposerTriggerKind::slash};
    return std::nullopt;
}

QString composerTriggerQuery(const ComposerTrigger& trigger, int caret, const QString& text)
{
    // The query excludes the trigger character: "hi @an" with offset 3 and caret 6 gives "an".
    if (caret < trigger.offset + 1 || caret > text.size()) return QString();
    return text.mid(trigger.offset + 1, caret - trigger.offset - 1);
}

int pickerCardLeft(int windowWidth, std::optional<QPoint> anchor)
{
    // This width check also keeps the lower clamp bound below the upper one, which std::clamp
    // requires.
    if (anchor && windowWidth - kPickerCardWidth - kPickerEdgeMargin > kPickerEdgeMargin)
        return std::clamp(anchor->x(), kPickerEdgeMargin, windowWidth - kPickerCardWidth - kPickerEdgeMargin);
    return kPickerEdgeMargin;
}

int pickerCardBottomOffset(int windowHeight, std::optional<QPoint> anchor, std::optional<int> composerTop, int bottomInset)
{
    // Measured up from the window's bottom edge: an anchor at y 500 in a window 800 high gives
    // 308, leaving a gap of 8 above the anchor.
    if (anchor) return windowHeight - anchor->y() + 8;
    if (!composerTop) return bottomInset + 88;
    return std::clamp(windowHeight - *composerTop + 8, 8, windowHeight);
}

QPoint quickPhrasePopoverOrigin(QPoint anchor, QSize card, QSize window)
{
    int x = anchor.x() + 8;
    int y = anchor.y() + 8;
    // Flips to the other side of the anchor on overflow. With window width 400, card width 200 and
    // anchor x 300, 308 would overflow, so x becomes 92.
    if (x + card.width() > window.width() - 16) x = anchor.x() - 8 - card.width();
    if (y + card.height() > window.height() - 16) y = anchor.y() - 8 - card.height();
    // The minimum is applied last, so a card too large for the window keeps its left and top
    // margins and overflows right or down.
    x = std::max(16, std::min(x, window.width() - card.width() - 16));
    y = std::max(24, std::min(y, window.height() - card.height() - 16));
    return {x, y};
}

int movePickerHighlight(int highlight, int delta, int rowCount)
{
    if (rowCount <= 0) return highlight;
    // A negative highlight means no row yet: moving down starts at the first row, up at the last.
    if (highlight < 0) return delta > 0 ? 0 : rowCount - 1;
    return std::clamp(highlight + delta, 0, rowCount - 1);
}

// Scrolls just far enough to show the whole row, or gives none if it is already visible. With
// pitch 40, viewport 200 and offset 0, row 5 ends at 240, so the target is 40.
std::optional<double> pickerScrollTarget(int index, int pitch, double offset, double viewport, double maxExtent)
{
    if (index < 0) return std::nullopt;
    const double top = double(index) * pitch;
    double target;
    if (top < offset) target = top;
    else if (top + pitch > offset + viewport) target = top + pitch - viewport;
    else return std::nullopt;
    return std::clamp(target, 0.0, std::max(0.0, maxExtent));
}

PickerKeyAction pickerKeyAction(bool pickerOpen, bool composing, bool rowMenuOpen, PickerKey key)
{
    // Composition is checked first, leaving Enter and the arrows to the input method.
    if (!pickerOpen || composing) return PickerKeyAction::notHandled;
    if (rowMenuOpen) return key == PickerKey::escape ? PickerKeyAction::closeRowMenu : PickerKeyAction::swallow;
    switch (key) {
    case PickerKey::down: return PickerKeyAction::down;
    case PickerKey::up: return PickerKeyAction::up;
    case PickerKey::escape: return PickerKeyAction::close;
    case PickerKey::enter: return PickerKeyAction::pick;
    case PickerKey::other: return PickerKeyAction::notHandled;
    }
    return PickerKeyAction::notHandled;
}

bool mentionMatchesEveryone(const QString& query, const QString& label)
{
    if (query.isEmpty()) return true;
    if (label.toLower().contains(query.toLower())) return true;
    // These fixed words match whatever the label says: any part of the Chinese one, but only a
    // beginning of "all", so "al" passes and "ll" does not.
    if (QStringLiteral("所有人").contains(query)) return true;
    return QStringLiteral("all").startsWith(query.toLower());
}
