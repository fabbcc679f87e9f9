#pragma once
// The lists the agents door shows, read from the scope: the user's cloud agents (empty while
// they load or after a failure) and the added local agent services with their readiness.

#include "app/features/agents_cloud/data/agent_info.h"
#include "app/features/settings/logic/settings_window_model.h"

#include <QList>
#include <QStringList>

#include <memory>

class LocalAgentHost;

QList<AgentInfo> settingsAgents(ProviderContainer& scope);
QList<std::shared_ptr<const LocalAgentHost>> settingsServices(ProviderContainer& scope);
// The service of that id among the configured ones, or none.
std::shared_ptr<const LocalAgentHost> settingsServiceById(ProviderContainer& scope, const QString& serviceId);
bool settingsServiceReady(ProviderContainer& scope, const QString& serviceId);
// The model's view of the same lists.
SettingsWindowLists settingsWindowLists(ProviderContainer& scope);
