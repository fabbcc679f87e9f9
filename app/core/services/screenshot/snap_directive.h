#pragma once
// One screenshot action: a named shortcut on the capture toolbar that sends the capture to an
// agent contact with a fixed task. Stored as a JSON array of these under one preference key.

#include "platform/json/json.h"

#include <QString>

#include <optional>

struct SnapDirective {
    QString id;
    QString name;
    QString agentId; // the agent contact's id
    QString caption; // may be empty

    // None unless id, name and agentId are non-empty texts; a caption that is not a text is empty.
    static std::optional<SnapDirective> fromJson(const Json& j);
    Json toJson() const;
    bool operator==(const SnapDirective&) const = default;
};
