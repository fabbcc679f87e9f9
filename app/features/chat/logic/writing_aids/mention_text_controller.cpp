/*
 * Keeps mention runs aligned with the composer text by comparing each new value with the last one.
 * setValue passes the change through reconcile, which shifts, drops or deletes runs, and then
 * store publishes the result to the listeners. insertMention builds text and run together and so
 * goes to store directly. The trigger functions and mentionStylePieces hold no state and work only
 * on the values passed in.
 */
#include "app/features/chat/logic/writing_aids/mention_text_controller.h"

#include <QHash>

#include <algorithm>
#include <memory>

size_t qHash(const MentionRun& run, size_t seed)
{
    return qHashMulti(seed, run.start, run.end, run.userId, run.displayName);
}

namespace {

int mentionCommonPrefix(const QString& a, const QString& b)
{
    const int n = int(std::min(a.size(), b.size()));
    int i = 0;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// The prefix is taken off the limit so that the two matches never overlap. For "aa" becoming "aaa"
// the prefix is 2, the limit 0 and the suffix 0, which reads as one character inserted at 2.
int mentionCommonSuffix(const QString& a, const QString& b, int prefix)
{
    const int limit = int(std::min(a.size(), b.size())) - prefix;
    int i = 0;
    while (i < limit && a[a.size() - 1 - i] == b[b.size() - 1 - i]) ++i;
    return i;
}

struct MentionDeletion {
    int from;
    int to;
};

} // namespace

MentionTextEditingController::MentionTextEditingController(QString text)
{
    value_.text = std::move(text);
    value_.caret = int(value_.text.size());
    lastText_ = value_.text;
}

void MentionTextEditingController::setValue(ComposerTextValue value)
{
    if (!inserting_) {
        value = reconcile(lastText_, std::move(value));
        lastText_ = value.text;
    }
    store(std::move(value));
}

void MentionTextEditingController::store(ComposerTextValue value)
{
    value_ = std::move(value);
    // Iterates over a copy because a listener may add or remove listeners. The lookup skips those
    // removed earlier in this round, and those added now wait for the next value.
    const auto listeners = listeners_;
    for (const auto& [id, listener] : listeners)
        if (std::any_of(listeners_.begin(), listeners_.end(), [id = id](const auto& l) { return l.first == id; })) listener();
}

int MentionTextEditingController::addListener(std::function<void()> listener)
{
    listeners_.emplace_back(nextListenerId_, std::move(listener));
    return nextListenerId_++;
}

void MentionTextEditingController::removeListener(int id)
{
    std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
}

// Treats the change as one replaced range, p to e in the old text. Deleting the last "n" of "@Ann"
// in "hi @Ann ok" gives p = 6 and e = 7, which touches the run 3 to 7. The remaining "@An", 3 to
// 6, is queued and removed, and a caret at 6 lands on 3.
ComposerTextValue MentionTextEditingController::reconcile(const QString& oldText, ComposerTextValue next)
{
    const QString& newText = next.text;
    if (newText == oldText) return next;
    const int p = mentionCommonPrefix(oldText, newText);
    const int s = mentionCommonSuffix(oldText, newText, p);
    const int e = int(oldText.size()) - s;
    const int inserted = int(newText.size()) - s - p;

    // Nothing was deleted, so no text has to go. A run ending at the insertion point stays and one
    // starting there moves right; a run with the point strictly inside is dropped and its text
    // stays as plain characters.
    if (e == p) {
        std::vector<MentionRun> kept;
        for (const MentionRun& run : runs_) {
            if (run.end <= p) kept.push_back(run);
            else if (run.start >= p) kept.push_back(run.shifted(inserted));
        }
        runs_ = std::move(kept);
        return next;
    }

    const int d = int(newText.size()) - int(oldText.size());
    std::vector<MentionRun> kept;
    std::vector<MentionDeletion> queued;
    for (const MentionRun& run : runs_) {
        const bool touched = run.start < e && run.end > p;
        if (touched) {
            // What is left of a touched run before the edit keeps its old offsets, while what is
            // left after it has moved by d. If the edit covered the whole run, neither part exists
            // and only the run disappears.
            if (std::max(run.start, p) > run.start) queued.push_back({run.start, std::max(run.start, p)});
            const int afterFrom = std::max(run.start, e) + d;
            const int afterTo = run.end + d;
            if (afterTo > afterFrom) queued.push_back({afterFrom, afterTo});
        } else if (run.end <= p) {
            kept.push_back(run);
        } else {
            kept.push_back(run.shifted(d));
        }
    }
    if (queued.empty()) {
        runs_ = std::move(kept);
        return next;
    }
    // Going from the highest offset down keeps the ranges still queued valid, because a removal
    // only shifts what lies behind it.
    std::sort(queued.begin(), queued.end(), [](const MentionDeletion& a, const MentionDeletion& b) { return a.from > b.from; });
    QString text = newText;
    int caret = next.caret;
    for (const MentionDeletion& range : queued) {
        const int from = std::clamp(range.from, 0, int(text.size()));
        const int to = std::clamp(range.to, from, int(text.size()));
        const int length = to - from;
        text.remove(from, length);
        // A caret behind the removed range moves back with the text; one inside it falls to the
        // start of the range.
        if (caret >= to) caret -= length;
        else if (caret > from) caret = from;
        for (MentionRun& run : kept)
            if (run.end > from && run.start >= to) run = run.shifted(-length);
    }
    runs_ = std::move(kept);
    // The composing range is cleared, as its offsets referred to the text before these removals.
    return ComposerTextValue{text, caret, -1, -1};
}

void MentionTextEditingController::insertMention(int offset, const QString& displayName, const QString& userId)
{
    offset = std::clamp(offset, 0, int(value_.text.size()));
    const QString inserted = QLatin1Char('@') + displayName + QLatin1Char(' ');
    const QString text = value_.text.left(offset) + inserted + value_.text.mid(offset);
    for (MentionRun& run : runs_)
        if (run.start >= offset) run = run.shifted(int(inserted.size()));
    runs_.push_back({offset, offset + int(displayName.size()) + 1, userId, displayName});
    std::sort(runs_.begin(), runs_.end(), [](const MentionRun& a, const MentionRun& b) { return a.start < b.start; });
    inserting_ = true;
    store(ComposerTextValue{text, offset + int(inserted.size()), -1, -1});
    inserting_ = false;
    // store does not touch lastText_. Left stale, the next setValue would take the inserted
    // mention for part of the user's edit.
    lastText_ = text;
}

// Walks the runs in text order and emits the gaps between them as text, skipping empty gaps. "hi
// @Ann " with a run over 3 to 7 gives "hi ", the mention and " ". The mention carries the name
// stored in the run, not the characters in the field.
std::vector<Fragment> MentionTextEditingController::toFragments() const
{
    std::vector<Fragment> out;
    const QString& text = value_.text;
    if (text.isEmpty()) return out;
    std::vector<MentionRun> sorted = runs_;
    std::sort(sorted.begin(), sorted.end(), [](const MentionRun& a, const MentionRun& b) { return a.start < b.start; });
    int cursor = 0;
    for (const MentionRun& run : sorted) {
        if (cursor < run.start) out.emplace_back(TextFragment{text.mid(cursor, run.start - cursor)});
        out.emplace_back(MentionFragment{run.userId, run.displayName});
        cursor = run.end;
    }
    if (cursor < text.size()) out.emplace_back(TextFragment{text.mid(cursor)});
    return out;
}

// One entry per run, so a user mentioned twice appears twice.
std::vector<MentionFragment> MentionTextEditingController::toMentionFragments() const
{
    std::vector<MentionFragment> out;
    for (const MentionRun& run : runs_) out.push_back(MentionFragment{run.userId, run.displayName});
    return out;
}

std::vector<MentionStylePiece> mentionStylePieces(const ComposerTextValue& value, const std::vector<MentionRun>& runs,
                                                  bool withComposing)
{
    const int length = int(value.text.size());
    if (runs.empty() || length == 0) return {};
    // An empty composing range, or one reaching past the text, is ignored rather than cut on.
    const bool composingCounts = withComposing && value.composing() && value.composingStart < value.composingEnd
                                 && value.composingEnd <= length;
    // Cutting at every boundary means no piece is partly inside a run, so a containment test is
    // enough to style it. With length 8, a run 3 to 7 and composing 0 to 2, the cuts are 0, 2, 3,
    // 7 and 8, which make four pieces.
    std::vector<int> cuts{0, length};
    for (const MentionRun& run : runs) {
        cuts.push_back(run.start);
        cuts.push_back(run.end);
    }
    if (composingCounts) {
        cuts.push_back(value.composingStart);
        cuts.push_back(value.composingEnd);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    std::vector<MentionStylePiece> pieces;
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        const int a = std::clamp(cuts[i], 0, length);
        const int b = std::clamp(cuts[i + 1], 0, length);
        if (b <= a) continue;
        MentionStylePiece piece{a, b, false, false};
        piece.mention = std::any_of(runs.begin(), runs.end(), [&](const MentionRun& r) { return r.start <= a && r.end >= b; });
        piece.composing = composingCounts && value.composingStart <= a && value.composingEnd >= b;
        pieces.push_back(piece);
    }
    return pieces;
}

namespace {

// An open trigger ends when the caret moves before it, its character is gone, or a space lies
// between it and the caret. In "hi @an" the trigger at 3 stays open with the caret at 6; typing a
// space ends it.
std::optional<int> computeTriggerOf(QChar trigger, int caret, std::optional<int> current, const QString& text,
                                     const std::function<bool(int)>& freshAllowed)
{
    if (caret < 0) return std::nullopt;
    if (current) {
        const int t = *current;
        if (caret >= t && t < text.size() && text[t] == trigger && !text.mid(t, caret - t).contains(QLatin1Char(' ')))
            return t;
        return std::nullopt;
    }
    if (caret > 0 && caret <= text.size() && text[caret - 1] == trigger && freshAllowed(caret - 1)) return caret - 1;
    return std::nullopt;
}

bool slashMayFollow(QChar c)
{
    const ushort u = c.unicode();
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) return false;
    return !QStringLiteral("./:\"'\\`").contains(c);
}

} // namespace

std::optional<int> computeMentionTrigger(int caret, std::optional<int> current, const QString& text)
{
    return computeTriggerOf(QLatin1Char('@'), caret, current, text, [](int) { return true; });
}

std::optional<int> computeSlashTrigger(int caret, std::optional<int> current, const QString& text)
{
    return computeTriggerOf(QLatin1Char('/'), caret, current, text,
                            [&text](int at) { return at == 0 || slashMayFollow(text[at - 1]); });
}

void writeAfterComposing(MentionTextEditingController& controller, std::function<void()> edit)
{
    if (!controller.value().composing()) {
        edit();
        return;
    }
    // The listener needs its own id to remove itself, but the id exists only after addListener
    // returns, hence the shared slot. The controller is held by reference and must outlive the
    // wait.
    auto id = std::make_shared<int>(0);
    auto pending = std::make_shared<std::function<void()>>(std::move(edit));
    *id = controller.addListener([&controller, id, pending] {
        if (controller.value().composing()) return;
        // Removed before the edit runs, so that an edit calling setValue does not enter this
        // listener again.
        controller.removeListener(*id);
        auto run = std::move(*pending);
        run();
    });
}
