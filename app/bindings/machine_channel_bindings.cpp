/*
 * Connects the local agents to the machine channel by overriding two providers with tables of
 * functions. Message routes go to the channel runtime, while lookups of declarations and
 * credentials open a store on the support folder for that one call. The functions keep a pointer
 * to the container and read its providers at call time, so they follow a replaced runtime or
 * folder but must not outlive the container.
 */
#include "app/bindings/machine_channel_bindings.h"

#include "app/core/providers/platform_providers.h"
#include "app/features/local_agents/data/machine_channel_stores.h"
#include "app/features/local_agents/logic/create_local_agent.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_provider.h"
#include "app/features/local_agents/logic/runtime/local_agent_runtime_provider.h"
#include "platform/state/provider_container.h"

namespace {

ProviderOverride machineChannelRoutesBinding()
{
    return localAgentChannelRoutesProvider.overrideWith([](Ref& ref) {
        ProviderContainer* scope = &ref.container();
        LocalAgentChannelRoutes routes;
        routes.routeOwnerMessage = [scope](const QString& chatId, const QString& text, const std::optional<QString>& replyTo) {
            // The order changes here: the route takes text before the replied-to id, the runtime
            // takes it after.
            return scope->read(machineChannelRuntimeProvider)->routeInboundForHost(chatId, replyTo, text);
        };
        routes.declaredRunCommand = [scope](QString hostId) {
            return machineDeclaredRunCommand(scope->read(machineChannelSupportDirProvider), std::move(hostId));
        };
        routes.retainInbound = [scope](const QString& chatId, const QString& messageId, const QString& senderName,
                                       const QString& text) {
            scope->read(machineChannelRuntimeProvider)->retainInbound(chatId, messageId, senderName, text);
        };
        return routes;
    });
}

Task<QList<DeclaredAgentService>> declaredServices(QString supportDir)
{
    MachineServiceDeclarationStore store(std::move(supportDir));
    const MachineDeclarationList all = co_await store.loadAll();
    QList<DeclaredAgentService> out;
    // The list is passed on unfiltered, so an entry with an empty run command is included. The
    // scope comes from the declaration itself, not from the key it is stored under.
    for (const auto& [scope, d] : all) out.append({d.serviceId, d.runCommand, d.scope});
    co_return out;
}

Task<std::optional<ScopeAgentCredentials>> scopeCredentials(QString supportDir, std::shared_ptr<SecureStore> secure,
                                                            QString scope)
{
    MachineChannelStore store(std::move(supportDir), std::move(secure));
    const MachineCredsList all = co_await store.loadAll();
    // The first entry with this exact scope wins, and no match gives an empty result. The fields
    // are filled by position, and as several are strings, a swapped pair would still compile.
    for (const auto& [s, c] : all)
        if (s == scope) co_return ScopeAgentCredentials{c.agentId,     c.userId,       c.ownerId,  c.conversationId,
                                                        c.accessToken, c.refreshToken, c.nickname};
    co_return std::nullopt;
}

ProviderOverride machineChannelLookupsBinding()
{
    return machineChannelLookupsProvider.overrideWith([](Ref& ref) {
        ProviderContainer* scope = &ref.container();
        MachineChannelLookups lookups;
        lookups.declarations = [scope] { return declaredServices(scope->read(machineChannelSupportDirProvider)); };
        lookups.credentials = [scope](QString key) {
            return scopeCredentials(scope->read(machineChannelSupportDirProvider), scope->read(secureStoreProvider),
                                    std::move(key));
        };
        return lookups;
    });
}

} // namespace

std::vector<ProviderOverride> machineChannelBindings()
{
    return {machineChannelRoutesBinding(), machineChannelLookupsBinding()};
}

bool startMachineChannel(ProviderContainer& scope)
{
    // The read itself starts the rule; its value is true when the rule runs.
    return scope.read(machineChannelAutoStartProvider);
}
