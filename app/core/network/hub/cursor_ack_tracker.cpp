#include "app/core/network/hub/cursor_ack_tracker.h"

#include <algorithm>

void CursorAckTracker::observe(int64_t seq)
{
    // Before the baseline is fixed, the lowest number received is what it must not pass.
    if (firstReceived_ && (established_ || *firstReceived_ <= seq)) return;
    firstReceived_ = seq;
    if (seedless_ && !established_) establish(seq - 1);
}

void CursorAckTracker::record(int64_t seq)
{
    // Only this connection's frames fix the baseline: a number recorded without passing observe()
    // (a store of an earlier connection's frame that finished late, a quarantine retry) would
    // put it above numbers this connection still brings, unstored.
    if (seq <= highWater_) return;
    pending_.insert(seq);
    if (established_) drain();
}

std::optional<int64_t> CursorAckTracker::flush()
{
    if (highWater_ <= lastFlushed_) return std::nullopt;
    lastFlushed_ = highWater_;
    return highWater_;
}

void CursorAckTracker::seed(int64_t highWater)
{
    if (!established_) {
        // Numbers below the first one received never come on this connection.
        establish(std::max(highWater, firstReceived_ ? *firstReceived_ - 1 : highWater));
        return;
    }
    if (highWater_ >= highWater) return;
    highWater_ = highWater;
    lastFlushed_ = std::max(lastFlushed_, highWater);
    drain();
}

void CursorAckTracker::markSeedless()
{
    seedless_ = true;
    if (!established_ && firstReceived_) establish(*firstReceived_ - 1);
}

void CursorAckTracker::establish(int64_t baseline)
{
    established_ = true;
    if (baseline > highWater_) {
        highWater_ = baseline;
        lastFlushed_ = std::max(lastFlushed_, baseline);
    }
    drain();
}

void CursorAckTracker::drain()
{
    pending_.erase(pending_.begin(), pending_.upper_bound(highWater_));
    while (!pending_.empty() && *pending_.begin() == highWater_ + 1) {
        pending_.erase(pending_.begin());
        ++highWater_;
    }
}
