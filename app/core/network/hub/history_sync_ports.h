#pragma once
// The records of a "history.transit" payload and the three history-sync roles the hub routes
// them to (each attached by the history-sync feature, or none).

#include "platform/async/task.h"
#include "platform/json/json.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

struct HistorySyncRequest {
    QString requesterDeviceId;
    std::optional<QString> sinceMessageId;
    std::optional<int64_t> sinceEmittedAt;
    static HistorySyncRequest fromJson(const Json& j);
};

struct HistorySyncProgress {
    int64_t pushed = 0;
    int64_t total = 0;
    std::optional<QString> currentChatId;
    static HistorySyncProgress fromJson(const Json& j);
};

struct HistorySyncDone {
    enum class EndReason { complete, cancelled, error };
    int64_t totalPushed = 0;
    EndReason endReason = EndReason::complete;
    std::optional<QString> errorMessage;
    static HistorySyncDone fromJson(const Json& j);
};

// One transferred message, as the pusher sent it.
struct HistorySyncMessage {
    Json payload = Json::object();
    static HistorySyncMessage fromJson(const Json& j) { return {j}; }
};

class HistorySyncPusher {
public:
    virtual ~HistorySyncPusher() = default;
    virtual Task<void> onRequest(HistorySyncRequest request) = 0;
    virtual void cancel() = 0;
};

class HistorySyncReceiver {
public:
    virtual ~HistorySyncReceiver() = default;
    virtual Task<void> onMessage(HistorySyncMessage message) = 0;
    // The chat ids stored into since the last call, in order; forgets them.
    virtual std::vector<QString> takeTouchedChatIds() = 0;
};

class HistorySyncController {
public:
    virtual ~HistorySyncController() = default;
    virtual void onProgress(const HistorySyncProgress& progress) = 0;
    virtual void onDone(const HistorySyncDone& done) = 0;
};
