#pragma once
// The seq scheme's acknowledgement position: the end of the contiguous run of recorded seq
// numbers, seeded from the stored high water of this user and device.
//
//   tracker.record(5); tracker.record(7);  // flush() gives 5
//   tracker.record(6);                     // flush() gives 7

#include <cstdint>
#include <optional>
#include <set>

class CursorAckTracker {
public:
    // A frame of this connection with this seq arrived (before its handler runs).
    void observe(int64_t seq);
    // A frame's effects are durable; it counts once the baseline is fixed.
    void record(int64_t seq);
    // The high water when it grew since the last flush.
    std::optional<int64_t> flush();
    // The stored high water of this user and device; it also fixes the baseline.
    void seed(int64_t highWater);
    // Nothing is stored: the first number received is the baseline.
    void markSeedless();

    int64_t highWater() const { return highWater_; }

private:
    // Until the baseline is known nothing advances: taking the first number recorded would
    // acknowledge frames below it that are still being handled.
    void establish(int64_t baseline);
    void drain();

    int64_t highWater_ = 0;
    int64_t lastFlushed_ = 0;
    std::set<int64_t> pending_;
    std::optional<int64_t> firstReceived_;
    bool established_ = false;
    bool seedless_ = false;
};
