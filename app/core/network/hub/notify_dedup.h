#pragma once
// Admits each notification key at most once per 600 s; remembers at most 256 keys.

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

private:
    struct Seen {
        int64_t atMs;
        std::list<QString>::iterator order;
    };
    std::list<QString> order_; // oldest first
    std::unordered_map<QString, Seen> seen_;
};

inline const Provider<std::shared_ptr<NotifyDedup>> notifyDedupProvider{
    "notifyDedup", [](Ref&) { return std::make_shared<NotifyDedup>(); }};
