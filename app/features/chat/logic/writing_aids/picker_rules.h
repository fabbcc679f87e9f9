#pragma once
// The rules of the composer's pickers and popover without widgets: which trigger is open,
// where the cards go, how the highlight moves and scrolls, where the keys go, and which
// queries match the everyone row.

#include "app/features/chat/logic/writing_aids/mention_text_controller.h"

#include <QPoint>
#include <QSize>
#include <QString>

#include <optional>

enum class ComposerTriggerKind { mention, slash };

struct ComposerTrigger {
    int offset = 0;
    ComposerTriggerKind kind = ComposerTriggerKind::mention;
    bool operator==(const ComposerTrigger&) const = default;
};

// An open trigger keeps its kind; else "@" (when enabled) before "/" (when enabled).
std::optional<ComposerTrigger> computeComposerTrigger(const std::optional<ComposerTrigger>& active, int caret,
                                                      const QString& text, bool mentionEnabled, bool slashEnabled);
// The text between the trigger character and the caret ("" when the caret is not after it).
QString composerTriggerQuery(const ComposerTrigger& trigger, int caret, const QString& text);

inline constexpr int kPickerCardWidth = 280;
inline constexpr int kPickerCardMaxHeight = 220;
inline constexpr int kPickerEdgeMargin = 12;
inline constexpr int kMemberRowPitch = 41;
inline constexpr int kCommandRowPitch = 36;
inline constexpr int kPickerScrollMs = 150;

// The card's left edge and its bottom edge measured up from the window's bottom: 8 above the
// trigger character's top when it is known, else 8 above the composer (88 above the bottom
// inset when the composer is not laid out either).
int pickerCardLeft(int windowWidth, std::optional<QPoint> anchor);
int pickerCardBottomOffset(int windowHeight, std::optional<QPoint> anchor, std::optional<int> composerTop, int bottomInset = 0);

// Quick-phrase card: at anchor + (8, 8), flipped left or up at the edges, clamped to
// [16, w - cw - 16] and [24, h - ch - 16].
QPoint quickPhrasePopoverOrigin(QPoint anchor, QSize card, QSize window);

// -1 is no highlight; +1 from none goes to the first row, -1 to the last; no wrapping.
int movePickerHighlight(int highlight, int delta, int rowCount);
// The scroll offset that brings the highlighted row into view, or none when it is visible.
std::optional<double> pickerScrollTarget(int index, int pitch, double offset, double viewport, double maxExtent);

// What a key does while the composer has a picker.
enum class PickerKeyAction { notHandled, swallow, closeRowMenu, up, down, close, pick };
enum class PickerKey { up, down, escape, enter, other };
PickerKeyAction pickerKeyAction(bool pickerOpen, bool composing, bool rowMenuOpen, PickerKey key);

// Empty query, part of the label, part of "所有人", or a prefix of "all".
bool mentionMatchesEveryone(const QString& query, const QString& label);
