#pragma once
// Virtual time for tests: time stands still until advance(); advancing fires every due timer
// in due order (ties in the order they were scheduled), including timers scheduled by the
// timers it fires, and sets now to each timer's due time as it fires.
//
//   VirtualClock clock(1'700'000'000'000);
//   ScopedClock use(clock);
//   clock.advance(45'000);

#include "platform/time/clock.h"

#include <map>
#include <utility>

class VirtualClock final : public Clock {
public:
    explicit VirtualClock(int64_t startMs = 1'700'000'000'000);

    int64_t nowMs() const override { return now_; }
    TimerHandle schedule(int64_t delayMs, std::function<void()> fn) override;
    TimerHandle periodic(int64_t intervalMs, std::function<void()> fn) override;

    // Moves time forward by ms, firing due timers in order.
    void advance(int64_t ms);
    // Fires timers due now (delay 0) without moving time.
    void flush() { advance(0); }
    // Sets the wall time without firing anything (a jump of the system clock).
    void setNow(int64_t ms) { now_ = ms; }
    int pendingTimers() const { return static_cast<int>(timers_.size()); }
    // Due time of the earliest pending timer; -1 when none is pending.
    int64_t nextDueMs() const { return timers_.empty() ? -1 : timers_.begin()->first.first; }

private:
    using Key = std::pair<int64_t, uint64_t>; // due time, scheduling order
    struct Entry {
        std::function<void()> fn;
        int64_t interval = 0;         // > 0 for periodic timers
        std::shared_ptr<Key> keyRef;  // where the handle finds the entry after a re-arm
    };

    struct Handle;
    TimerHandle add(int64_t dueMs, std::function<void()> fn, int64_t interval);

    int64_t now_;
    uint64_t nextSeq_ = 0;
    std::map<Key, Entry> timers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    friend struct Handle;
};
