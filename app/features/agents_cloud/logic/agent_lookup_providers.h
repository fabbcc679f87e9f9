#pragma once
// Per-agent service lookups that an agent's page and the chat room watch: the plug-in update
// offer (asked again each time a watcher comes back) and the mini apps (fetched once per run).
//
//   AsyncValue<std::optional<AgentPluginUpdate>> u = scope.read(agentPluginUpdateProvider(agentId));
//   AsyncValue<QList<Zandel>> apps = scope.read(agentZandelProvider(agentId));

#include "app/features/agents_cloud/data/agent_plugin_update_dto.h"
#include "app/features/agents_cloud/data/zandel.h"
#include "platform/state/state.h"

#include <QList>
#include <QString>

#include <optional>

// The plug-in update row on an agent's page.
enum class AgentPluginUpdateRowState { hidden, updateAvailable, upToDate };

// None for an empty id (no request) and after a failed lookup (logged); released when unwatched.
extern const FutureProviderFamily<std::optional<AgentPluginUpdate>, QString> agentPluginUpdateProvider;

// Empty for an empty id; a failed lookup is the value's error.
extern const FutureProviderFamily<QList<Zandel>, QString> agentZandelProvider;
