#pragma once
// Following and locating in the transcript as plain rules over the scroll position: the
// near-bottom test, when an older page is due, the follow anchor, where a built row parks at
// an alignment, and the search that moves the view towards a row that is not built yet,
// correcting from the rows that are.
//
//   TranscriptLocateSearch search;
//   std::optional<double> next = search.step(metrics, built, targetIndex);   // none: a miss

#include "app/core/models/message.h"

#include <QList>
#include <QString>

#include <limits>
#include <optional>

struct TranscriptScrollMetrics {
    double pixels = 0;
    double min = 0;
    double max = 0;
    double viewport = 0;
};

// A row the view has realised, in viewport coordinates.
struct TranscriptBuiltRow {
    qsizetype index = -1; // position in the message list
    double top = 0;
    double height = 0;
};

namespace TranscriptFollow {
inline constexpr double kNearBottomPx = 120;
inline constexpr double kLoadOlderPx = 400;
inline constexpr double kDefaultAlignment = 0.7;
inline constexpr int kMaxLocatePages = 12;
inline constexpr int kMaxLocatePasses = 40;
inline constexpr int kBuiltParkMs = 220;
inline constexpr int kEstimatedParkMs = 150;
inline constexpr int kScrollToBottomMs = 200;
inline constexpr int kFlashMs = 950;
} // namespace TranscriptFollow

bool isNearBottom(const TranscriptScrollMetrics& m);
bool shouldLoadOlder(const TranscriptScrollMetrics& m);
// The newest message that carries a server id: an own message still unsent has none and
// would leave the count without a place to start.
std::optional<QString> followAnchorFor(const QList<Message>& messages);

// The offset that puts the row at the alignment; none when the row lies outside the viewport.
std::optional<double> transcriptParkOffset(const TranscriptScrollMetrics& m, const TranscriptBuiltRow& row, double alignment);
// 0 for a row taller than the viewport (its top shows first), else the default.
double transcriptJumpAlignment(const TranscriptScrollMetrics& m, const std::optional<TranscriptBuiltRow>& row);
// The first jump of a search: the target's fraction of the list over the scroll range.
double transcriptFirstGuess(const TranscriptScrollMetrics& m, qsizetype index, qsizetype count);

// The correction passes of one search; keeps the bracket of offsets known to lie around the
// target between passes.
class TranscriptLocateSearch {
public:
    // The offset to jump to next; none when no row is built (a miss). listLength sizes the row
    // height estimate.
    std::optional<double> step(const TranscriptScrollMetrics& m, const QList<TranscriptBuiltRow>& built, qsizetype target,
                               qsizetype listLength);

private:
    double lowerBound_ = -std::numeric_limits<double>::infinity();
    double upperBound_ = std::numeric_limits<double>::infinity();
};
