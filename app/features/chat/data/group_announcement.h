#pragma once
// One announcement of a group, as the service lists it.

#include "platform/json/json.h"

#include <QString>

#include <cstdint>
#include <optional>

struct GroupAnnouncement {
    QString id;
    QString content;
    QString authorId;
    std::optional<int64_t> createdAt; // ms; absent when missing or unparsable

    // Ids arrive as texts or numbers; both are kept as text.
    static GroupAnnouncement fromJson(const Json& j);

    bool operator==(const GroupAnnouncement&) const = default;
};
