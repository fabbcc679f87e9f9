/*
 * Turns two kept ends, each a row key and a text offset, into an ordered span of row indexes, and
 * that span into per-row ranges and joined text. bounds() looks the indexes up afresh through the
 * view, because they shift as rows arrive. report() compares the text with reported_ and emits
 * only when they differ.
 */
#include "app/features/chat/presentation/transcript/transcript_text_selection.h"

#include "app/features/chat/presentation/transcript/transcript_view.h"

#include <QSet>
#include <QStringList>

#include <algorithm>
#include <limits>

void TranscriptTextSelection::reset()
{
    // reported_ is left as it was, so the next report() can still notice that the text has gone.
    anchor_.reset();
    focus_.reset();
}

void TranscriptTextSelection::keepWithin(const QSet<QString>& liveKeys)
{
    // A row that went away (or took its server id) ends the selection.
    if ((anchor_ && !liveKeys.contains(anchor_->key)) || (focus_ && !liveKeys.contains(focus_->key))) reset();
}

std::optional<TranscriptTextSelection::Bounds> TranscriptTextSelection::bounds() const
{
    if (!anchor_ || !focus_) return std::nullopt;
    const qsizetype a = v_.indexOfKey(anchor_->key);
    const qsizetype f = v_.indexOfKey(focus_->key);
    if (a < 0 || f < 0) return std::nullopt;
    Bounds b;
    // A selection may run upwards: anchor in row 5 and focus in row 2 give lo = 2 and hi = 5, with
    // the offsets swapped to match.
    if (a < f || (a == f && anchor_->offset <= focus_->offset)) b = {a, f, anchor_->offset, focus_->offset};
    else b = {f, a, focus_->offset, anchor_->offset};
    if (b.lo == b.hi && b.loOffset == b.hiOffset) return std::nullopt;
    return b;
}

std::pair<int, int> TranscriptTextSelection::rangeOf(qsizetype i, const std::optional<Bounds>& bounds)
{
    if (!bounds || i < bounds->lo || i > bounds->hi) return {0, 0};
    const int from = i == bounds->lo ? bounds->loOffset : 0;
    // The row's length is not known here, so callers cut this down to textLength().
    const int to = i == bounds->hi ? bounds->hiOffset : std::numeric_limits<int>::max();
    return {from, to};
}

QString TranscriptTextSelection::text() const
{
    const std::optional<Bounds> b = bounds();
    if (!b) return QString();
    QStringList pieces;
    for (qsizetype i = b->lo; i <= b->hi; ++i) {
        const auto [from, to] = rangeOf(i, b);
        const auto layout = v_.layoutForText(i);
        const QString piece = layout->selectedText(from, std::min(to, layout->textLength()));
        if (!piece.isEmpty()) pieces << piece;
    }
    return pieces.join(QLatin1Char('\n'));
}

void TranscriptTextSelection::report()
{
    const QString now = text();
    if (now == reported_) return;
    reported_ = now;
    emit v_.textSelectionChanged(now);
}
