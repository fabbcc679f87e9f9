#pragma once
// How one of the user's agents behaves in one group: muted there, when it replies, and how
// long it gathers group messages into one turn.

#include "platform/json/json.h"

#include <QString>

#include <cstdint>
#include <optional>

struct AgentGroupSettingsChanges {
    std::optional<bool> muted;
    std::optional<QString> replyMode;
    std::optional<int64_t> batchDelaySeconds;
};

struct AgentGroupSettings {
    bool muted = false;
    QString replyMode = QStringLiteral("all"); // or "mention"
    int64_t batchDelaySeconds = 10;
    int64_t version = 0;

    // Numbers are truncated (2.9 reads 2).
    static AgentGroupSettings fromJson(const Json& j);
    // version is always kept.
    AgentGroupSettings copyWith(const AgentGroupSettingsChanges& changes) const;

    bool operator==(const AgentGroupSettings&) const = default;
};

// One of the user's agents in a group, with its settings there.
struct OwnerAgentSettings {
    QString agentId;
    QString nickname; // sanitised
    QString avatar;
    AgentGroupSettings settings; // defaults when the service sends none

    static OwnerAgentSettings fromJson(const Json& j);

    bool operator==(const OwnerAgentSettings&) const = default;
};
