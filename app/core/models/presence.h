#pragma once
// The online state of one user.

#include "platform/json/json.h"

#include <QDateTime>

#include <optional>

struct Presence {
    bool online = false;
    std::optional<QDateTime> lastSeenTime; // UTC
    // True for every presence read from the service; false for the state before any frame.
    bool fromServer = false;

    // An unparsable "last_seen_at" gives no last-seen time.
    static Presence fromJson(const Json& j);

    bool operator==(const Presence&) const = default;
};
