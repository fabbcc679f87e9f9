/*
 * Reads the settings lists out of the scope at the moment of each call. Nothing here subscribes,
 * so a caller that shows a list must ask again after a change. The window model gets two of these
 * reads as closures and runs them when a tap needs a list.
 */
#include "app/features/settings/logic/settings_lists.h"

#include "app/core/providers/preferences/local_agent_settings.h"
#include "app/features/agents_cloud/logic/my_agents_notifier.h"
#include "app/features/local_agents/logic/api_service_provider.h"
#include "app/features/local_agents/logic/host_probe_provider.h"

QList<AgentInfo> settingsAgents(ProviderContainer& scope)
{
    const AsyncValue<AgentList> agents = scope.read(myAgentsProvider);
    // The error is tested apart from the value, so a failed load gives an empty list whatever
    // value the state still holds.
    if (agents.hasError() || !agents.valueOrNull()) return {};
    return *agents.valueOrNull();
}

QList<std::shared_ptr<const LocalAgentHost>> settingsServices(ProviderContainer& scope)
{
    const QList<QString> added = scope.read(addedLocalAgentServicesProvider);
    return scope.read(localAgentHostsProvider)->localAgentServices(QStringList(added), scope.read(apiServiceConfigProvider).configs);
}

std::shared_ptr<const LocalAgentHost> settingsServiceById(ProviderContainer& scope, const QString& serviceId)
{
    if (serviceId.isEmpty()) return nullptr;
    return scope.read(localAgentHostsProvider)->localAgentServiceById(serviceId, scope.read(apiServiceConfigProvider).configs);
}

bool settingsServiceReady(ProviderContainer& scope, const QString& serviceId)
{
    const std::optional<HostProbe> probe = scope.read(localAgentHostProbeProvider).forHost(serviceId);
    // A service with no probe result counts as not ready, as does one in another state.
    return probe && probe->state == HostProbeState::ready;
}

SettingsWindowLists settingsWindowLists(ProviderContainer& scope)
{
    // The closures keep this address, so the container must outlive the returned lists.
    ProviderContainer* s = &scope;
    SettingsWindowLists lists;
    lists.agentIds = [s] {
        QStringList ids;
        for (const AgentInfo& a : settingsAgents(*s)) ids.append(a.id);
        return ids;
    };
    lists.addedServiceIds = [s] { return QStringList(s->read(addedLocalAgentServicesProvider)); };
    return lists;
}
