/*
 * Keeps pending timers in a map ordered by due time, then sequence number, and runs them from the
 * front as time advances. A handle shares its key with the map entry, so it still finds a periodic
 * timer after a re-arm.
 */
#include "platform/time/virtual_clock.h"

struct VirtualClock::Handle final : TimerHandle::Impl {
    VirtualClock* clock;
    std::weak_ptr<bool> alive;
    std::shared_ptr<Key> key;
    Handle(VirtualClock* c, std::shared_ptr<Key> k) : clock(c), alive(c->alive_), key(std::move(k)) {}

    void cancel() override
    {
        // The weak pointer expires with the clock, so a handle that outlives the clock does
        // nothing.
        if (!alive.expired()) clock->timers_.erase(*key);
    }
    bool active() const override { return !alive.expired() && clock->timers_.count(*key) > 0; }
};

VirtualClock::VirtualClock(int64_t startMs) : now_(startMs) {}

TimerHandle VirtualClock::add(int64_t dueMs, std::function<void()> fn, int64_t interval)
{
    auto key = std::make_shared<Key>(dueMs, nextSeq_++);
    timers_.emplace(*key, Entry{std::move(fn), interval, key});
    return TimerHandle(std::make_unique<Handle>(this, key));
}

TimerHandle VirtualClock::schedule(int64_t delayMs, std::function<void()> fn)
{
    return add(now_ + std::max<int64_t>(delayMs, 0), std::move(fn), 0);
}

TimerHandle VirtualClock::periodic(int64_t intervalMs, std::function<void()> fn)
{
    int64_t interval = std::max<int64_t>(intervalMs, 1);
    return add(now_ + interval, std::move(fn), interval);
}

void VirtualClock::advance(int64_t ms)
{
    const int64_t target = now_ + std::max<int64_t>(ms, 0);
    while (!timers_.empty()) {
        auto it = timers_.begin();
        const int64_t due = it->first.first;
        if (due > target) break;
        // setNow may already have jumped past this due time; firing must not move time back.
        now_ = std::max(now_, due);
        Entry entry = std::move(it->second);
        timers_.erase(it);
        // Copied because the entry moves back into the map, where the callback may erase it.
        std::function<void()> fn = entry.fn;
        if (entry.interval > 0) {
            // Re-arm before firing, so that the callback can cancel its own timer.
            Key next{due + entry.interval, nextSeq_++};
            *entry.keyRef = next;
            // Counted from the due time: starting at 0 with interval 100, advance(250) fires at
            // 100 and 200 and leaves 300 pending.
            timers_.emplace(next, std::move(entry));
        }
        fn();
    }
    now_ = target;
}
