#pragma once
// What the realtime hub publishes: the connection status and how many items the service still
// announces in offline batches.

#include "app/core/network/ws/ws_conn_status.h"

#include <cstdint>
#include <optional>

struct WsConnState {
    WsConnStatus status = WsConnStatus::disconnected;
    int64_t offlineRemaining = 0;

    WsConnState copyWith(std::optional<WsConnStatus> newStatus = std::nullopt,
                         std::optional<int64_t> newOfflineRemaining = std::nullopt) const
    {
        return {newStatus.value_or(status), newOfflineRemaining.value_or(offlineRemaining)};
    }

    bool operator==(const WsConnState&) const = default;
};
