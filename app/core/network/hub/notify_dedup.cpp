/*
 * A list in admission order and a map pointing into it change together, so expiry and eviction
 * both take from the list's front.
 */
#include "app/core/network/hub/notify_dedup.h"

#include "platform/time/clock.h"

bool NotifyDedup::admit(const QString& key)
{
    const int64_t now = Clock::current().nowMs();
    const int64_t cutOff = now - windowMs;
    // Admission times only grow towards the newest end, so expiry stops at the first live key.
    while (!order_.empty() && seen_.at(order_.front()).atMs < cutOff) forget(seen_.find(order_.front()));
    if (auto it = seen_.find(key); it != seen_.end()) {
        // A refusal keeps the old time: a key admitted at 0 is refused at 600000 and admitted at
        // 600001.
        if (it->second.atMs >= cutOff) return false;
        forget(it);
    }
    order_.push_back(key);
    seen_.emplace(key, Seen{now, std::prev(order_.end())});
    while (seen_.size() > capacity) forget(seen_.find(order_.front()));
    return true;
}

void NotifyDedup::clear()
{
    seen_.clear();
    order_.clear();
}

void NotifyDedup::forget(std::unordered_map<QString, Seen>::iterator it)
{
    // The list position lives in the map entry, so it is used before that entry is erased.
    order_.erase(it->second.order);
    seen_.erase(it);
}
