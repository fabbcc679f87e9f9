#pragma once
// Admits each notification key at most once per 600 s after its last admission; remembers at
// most 256 keys. The realtime hub and the push dispatcher share one, so a message announced on
// both paths alerts once.

#include "platform/state/state.h"

#include <QString>

#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>

class NotifyDedup {
public:
    static constexpr int64_t windowMs = 600'000;
    static constexpr size_t capacity = 256;

    bool admit(const QString& key);
    // Sign-out: every key may alert again.
    void clear();
    size_t size() const { return seen_.size(); }

private:
    struct Seen {
        int64_t atMs;
        std::list<QString>::iterator order;
    };
    void forget(std::unordered_map<QString, Seen>::iterator it);
    std::list<QString> order_; // oldest first
    std::unordered_map<QString, Seen> seen_;
};

inline const Provider<std::shared_ptr<NotifyDedup>> notifyDedupProvider{
    "notifyDedup", [](Ref&) { return std::make_shared<NotifyDedup>(); }};
