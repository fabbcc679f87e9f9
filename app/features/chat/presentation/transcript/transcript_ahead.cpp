/*
 * Lays out rows just outside the viewport in zero-delay turns. schedule() arms a single turn;
 * layOut() works through the list from rows() within a time budget, then arms the next, until no
 * row in reach lacks a current layout.
 */
#include "app/features/chat/presentation/transcript/transcript_ahead.h"

#include "app/features/chat/presentation/transcript/transcript_view.h"

#include <algorithm>

bool TranscriptAhead::layoutIsCurrent(qsizetype index) const
{
    const QString& key = v_.keys_[static_cast<size_t>(index)];
    if (!v_.known_[index] || !v_.layouts_.contains(key)) return false;
    // A layout measured at another row width counts as missing, so a resize brings its row back.
    return v_.measuredAt_[static_cast<size_t>(index)].width == v_.rowWidth();
}

std::vector<qsizetype> TranscriptAhead::rows() const
{
    std::vector<qsizetype> out;
    if (v_.tops_.empty()) return out;
    const double vh = v_.viewport()->height();
    const double reach = TranscriptView::kAheadScreens * vh;
    const qsizetype n = static_cast<qsizetype>(v_.tops_.size());
    // With the viewport spanning 1000 to 1800, a row starting at 1790 is already partly shown and
    // skipped; one at 1800 is taken.
    for (qsizetype i = std::max<qsizetype>(0, v_.rowAt(v_.viewTop_ + vh)); i < n && v_.tops_[i] < v_.viewTop_ + vh + reach; ++i)
        if (v_.tops_[i] >= v_.viewTop_ + vh && !layoutIsCurrent(i)) out.push_back(i);
    for (qsizetype i = v_.rowAt(v_.viewTop_) - 1; i >= 0 && v_.tops_[i] + v_.heights_[i] > v_.viewTop_ - reach; --i)
        if (!layoutIsCurrent(i)) out.push_back(i);
    return out;
}

void TranscriptAhead::schedule()
{
    if (turn_.active() || !v_.isVisible() || rows().empty()) return;
    turn_ = Clock::current().schedule(0, [this] { layOut(); });
}

void TranscriptAhead::layOut()
{
    const std::vector<qsizetype> ahead = rows();
    if (ahead.empty()) return;
    // Captured before any height changes, while it still matches the positions on screen.
    const TranscriptView::Anchor a = v_.captureAnchor();
    const int64_t start = Clock::current().nowMs();
    bool changed = false;
    // The first row ignores the budget, so even a slow layout cannot stall progress.
    for (size_t k = 0; k < ahead.size() && (k == 0 || Clock::current().nowMs() - start < TranscriptView::kAheadBudgetMs); ++k) {
        const qsizetype i = ahead[k];
        const int h = v_.layoutAt(i)->height();
        v_.known_[i] = 1;
        if (h != v_.heights_[i]) {
            v_.heights_[i] = h;
            changed = true;
        }
    }
    // Rows above took their real heights: what is shown stays where it was, only the bar moves.
    if (changed) {
        v_.recomputePositions();
        v_.restoreAnchor(a);
        v_.syncScrollBar();
        v_.embeds_.place();
        v_.reportEdges();
    }
    schedule();
}
