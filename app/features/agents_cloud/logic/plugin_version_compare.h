#pragma once
// Whether an agent's plug-in has a newer version on offer: versions are "1.2.3" with an optional
// leading "v" and an optional "-build" number; missing parts count as 0; a part above 2^64 - 1
// or any other form makes the version unreadable, and an unreadable version offers nothing.

#include "app/features/agents_cloud/data/agent_plugin_update_dto.h"
#include "app/features/agents_cloud/logic/agent_lookup_providers.h"

#include <QString>

#include <optional>

// -1, 0 or 1; none when either side is unreadable.
std::optional<int> comparePluginVersions(const QString& left, const QString& right);
bool isPluginUpdateNewer(const AgentPluginUpdate& update);
AgentPluginUpdateRowState agentPluginUpdateRowStateOf(const std::optional<AgentPluginUpdate>& update);
// The offer's own instruction, else the catalogue's.
QString agentPluginUpdatePromptFor(const AgentPluginUpdate& update);

// Where the update hand-off goes: the open conversation's draft, or the chat route.
struct AgentPluginUpdateHandoffPlan {
    bool alreadyOpen = false;
    QString location; // empty when already open
    bool operator==(const AgentPluginUpdateHandoffPlan&) const = default;
};

AgentPluginUpdateHandoffPlan planAgentPluginUpdateHandoff(const QString& openChatId, const QString& title,
                                                          const QString& peerUserId, const QString& prompt,
                                                          const QString& conversationId);
