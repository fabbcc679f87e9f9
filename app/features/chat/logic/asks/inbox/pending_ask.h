#pragma once
// One open question waiting for the user's answer: an agent's question card or a live
// permission request, until its deadline.

#include <QString>

#include <cstdint>

enum class PendingAskKind { agentAsk, permission };

struct PendingAsk {
    QString id;
    PendingAskKind kind = PendingAskKind::agentAsk;
    QString chatId;
    int64_t deadline = 0; // ms since the epoch
    bool operator==(const PendingAsk&) const = default;
};
