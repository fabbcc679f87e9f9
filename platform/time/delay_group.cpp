#include "platform/time/delay_group.h"

#include <utility>

Task<bool> DelayGroup::wait(int64_t delayMs, Clock& clock)
{
    if (ended_) co_return false;
    const uint64_t id = next_++;
    Completer<bool> done;
    waiting_.emplace(id, done);
    // The timer lives in this frame, and the frame waits only while the group lives.
    TimerHandle timer = clock.schedule(delayMs, [this, id] {
        auto it = waiting_.find(id);
        if (it == waiting_.end()) return;
        Completer<bool> due = std::move(it->second);
        waiting_.erase(it);
        due.complete(true);
    });
    co_return co_await done.future();
}

void DelayGroup::end()
{
    ended_ = true;
    // Taken out first: a resumed waiter may wait again or end its owner meanwhile.
    std::map<uint64_t, Completer<bool>> all = std::move(waiting_);
    waiting_.clear();
    for (auto& [id, done] : all) done.complete(false);
}
