/*
 * Scroll arithmetic for the transcript: when to follow the bottom, when to load older messages,
 * and how to bring a message into view whose row may not be built yet. Row tops are relative to
 * the viewport, while results are absolute scroll offsets. A locate starts from a proportional
 * first guess, then calls step repeatedly with fresh metrics and built rows, narrowing the bounds
 * kept in the search object.
 */
#include "app/features/chat/logic/room/transcript_follow.h"

#include <algorithm>
#include <cmath>

bool isNearBottom(const TranscriptScrollMetrics& m) { return m.max - m.pixels <= TranscriptFollow::kNearBottomPx; }

bool shouldLoadOlder(const TranscriptScrollMetrics& m) { return m.pixels <= m.min + TranscriptFollow::kLoadOlderPx; }

std::optional<QString> followAnchorFor(const QList<Message>& messages)
{
    // Walks back from the end, passing over messages that have no id yet, to the last one that can
    // be found again by id.
    for (qsizetype i = messages.size(); i-- > 0;)
        if (!messages.at(i).id.isEmpty()) return messages.at(i).id;
    return std::nullopt;
}

std::optional<double> transcriptParkOffset(const TranscriptScrollMetrics& m, const TranscriptBuiltRow& row, double alignment)
{
    // A row wholly outside the viewport gives none. Otherwise alignment 0 puts the row at the top
    // and 1 at the bottom: pixels 1000, viewport 600, top 200, height 100 and alignment 0.5 give
    // 1000 + 200 - 250 = 950.
    if (row.top + row.height <= 0 || row.top >= m.viewport) return std::nullopt;
    return m.pixels + row.top - alignment * (m.viewport - row.height);
}

double transcriptJumpAlignment(const TranscriptScrollMetrics& m, const std::optional<TranscriptBuiltRow>& row)
{
    // For a row taller than the viewport the free space is negative, and a positive alignment
    // would scroll its beginning out of view.
    if (row && row->height > m.viewport) return 0;
    return TranscriptFollow::kDefaultAlignment;
}

double transcriptFirstGuess(const TranscriptScrollMetrics& m, qsizetype index, qsizetype count)
{
    // Treats rows as equally tall: index 25 of 101 over a range of 0 to 4000 gives 1000. A list of
    // one goes to the end.
    const double fraction = count <= 1 ? 1.0 : std::clamp(static_cast<double>(index) / static_cast<double>(count - 1), 0.0, 1.0);
    return std::clamp(m.min + (m.max - m.min) * fraction, m.min, m.max);
}

std::optional<double> TranscriptLocateSearch::step(const TranscriptScrollMetrics& m, const QList<TranscriptBuiltRow>& built,
                                                   qsizetype j, qsizetype listLength)
{
    // The bounds gathered below hold for one target, so a search object must not be reused for
    // another index.
    if (built.isEmpty() || j < 0) return std::nullopt;
    const TranscriptBuiltRow* lo = &built.front();
    const TranscriptBuiltRow* hi = &built.front();
    for (const TranscriptBuiltRow& r : built) {
        if (r.index < lo->index) lo = &r;
        if (r.index > hi->index) hi = &r;
    }
    const std::optional<double> offLo = transcriptParkOffset(m, *lo, 0);
    const std::optional<double> offHi = transcriptParkOffset(m, *hi, 0);
    // A built row before the target proves the target lies further down, a built row after it that
    // it lies further up. The bounds persist between calls and only tighten.
    if (hi->index < j && offHi) lowerBound_ = std::max(lowerBound_, *offHi);
    if (j < lo->index && offLo) upperBound_ = std::min(upperBound_, *offLo);
    const double rowEstimate = listLength < 2 ? m.viewport : (m.max - m.min) / static_cast<double>(listLength - 1);
    const double stepAway = hi->index < j ? m.pixels + m.viewport : m.pixels - m.viewport;

    double estimate;
    if (lo->index == hi->index || !offLo || !offHi)
        estimate = !offHi ? stepAway : *offHi + static_cast<double>(j - hi->index) * rowEstimate;
    else
        estimate = *offHi + static_cast<double>(j - hi->index) * (*offHi - *offLo) / static_cast<double>(hi->index - lo->index);

    double low = std::max(lowerBound_, m.min);
    double high = std::min(upperBound_, m.max);
    // Crossed bounds contradict each other, as when row heights have changed since they were
    // recorded, so the search starts over with the full range.
    if (high <= low) {
        low = m.min;
        high = m.max;
        lowerBound_ = -std::numeric_limits<double>::infinity();
        upperBound_ = std::numeric_limits<double>::infinity();
    }
    // An estimate on or outside the bounds is replaced by their midpoint, which still narrows the
    // range as a bisection does.
    if (low < high && (estimate <= low || estimate >= high)) estimate = (low + high) / 2;
    const double target = std::clamp(estimate, m.min, m.max);
    // A move of less than a pixel would build the same rows again, so the search goes one viewport
    // towards the target instead.
    if (std::abs(target - m.pixels) >= 1) return target;
    double stepped = stepAway;
    if (low < high) stepped = std::clamp(stepped, low, high);
    return std::clamp(stepped, m.min, m.max);
}
