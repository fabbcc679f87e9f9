#include "app/core/network/hub/notify_dedup.h"

#include "platform/time/clock.h"

bool NotifyDedup::admit(const QString& key)
{
    const int64_t now = Clock::current().nowMs();
    auto it = seen_.find(key);
    if (it != seen_.end()) {
        if (now - it->second.atMs < windowMs) return false;
        order_.erase(it->second.order);
        seen_.erase(it);
    }
    order_.push_back(key);
    seen_.emplace(key, Seen{now, std::prev(order_.end())});
    while (seen_.size() > capacity) {
        seen_.erase(order_.front());
        order_.pop_front();
    }
    return true;
}
