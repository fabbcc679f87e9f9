#include "app/features/local_agents/logic/machine_channel/machine_channel_provider.h"

#include "app/core/db/app_database_provider.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/preferences/local_agent_settings.h"
#include "app/core/services/local_agent/local_agent_files.h"
#include "app/core/services/local_agent/local_agent_process.h"
#include "app/features/agents_cloud/data/agent_repository.h"
#include "app/features/local_agents/logic/create_local_agent.h"
#include "app/features/local_agents/logic/machine_channel/machine_owner_prompts.h"
#include "app/features/local_agents/logic/runtime/local_agent_runtime_provider.h"
#include "platform/async/fire_and_forget.h"
#include "platform/state/select.h"

namespace {

void syncMachineChannel(const Ref& ref, const std::shared_ptr<MachineChannelRuntime>& runtime)
{
    const bool enabled = ref.read(localAgentsEnabledProvider);
    const bool released = ref.read(localAgentsReleasedProvider);
    const bool signedIn = ref.read(authProvider).isAuthenticated;
    if (enabled && released && signedIn)
        fireAndForget("machine_channel.start", runtime->start());
    else
        fireAndForget("machine_channel.stop", runtime->stop());
}

} // namespace

QList<MachineAgentView> visibleMachineAgents(const QList<MachineAgentView>& agents, const QStringList& bindingConversationIds)
{
    QList<MachineAgentView> out;
    for (const MachineAgentView& a : agents)
        if (a.creds.conversationId.isEmpty() || !bindingConversationIds.contains(a.creds.conversationId)) out.append(a);
    return out;
}

const StateProvider<MachineChannelState> machineChannelStateProvider{"machineChannelState",
                                                                     MachineChannelState::unactivated};
const StateProvider<std::optional<MachineChannelCreds>> machineChannelIdentityProvider{"machineChannelIdentity",
                                                                                      std::nullopt};
const StateProvider<QList<MachineAgentView>> machineChannelAgentsProvider{"machineChannelAgents", {}};
const StateProvider<bool> machineChannelAwayProvider{"machineChannelAway", false};
const StateProvider<bool> machineChannelRunningProvider{"machineChannelRunning", false};

const Provider<QString> machineChannelSupportDirProvider{"machineChannelSupportDir",
                                                         [](Ref&) { return localagentfiles::supportDirectory(); }};

const Provider<std::optional<MachineChannelPaths>> machineChannelAssetsProvider{
    "machineChannelAssets", [](Ref& ref) { return installMachineChannelAssets(ref.read(machineChannelSupportDirProvider)); }};

const Provider<std::shared_ptr<MachineChannelRuntime>> machineChannelRuntimeProvider{"machineChannelRuntime", [](Ref& ref) {
    ProviderContainer* scope = &ref.container();
    MachineChannelRuntimeDeps deps;
    deps.supportDir = ref.read(machineChannelSupportDirProvider);
    deps.secure = ref.read(secureStoreProvider);
    deps.api = ref.watch(agentConnectApiProvider);
    deps.mintConnectCode = [scope]() -> Task<QString> {
        const Json data = co_await scope->read(agentRepositoryProvider)->createConnectCode();
        co_return json::read<QString>(data, "code");
    };
    deps.isRunning = [](QString pid) { return ProcessLiveness::isRunning(std::move(pid)); };
    deps.prefs = ref.read(preferenceStoreProvider);
    deps.ownerAssets = MachineOwnerAssetsBridge::overRest(
        ref.read(apiClientProvider),
        [scope]() -> std::shared_ptr<Database> {
            const AsyncValue<std::shared_ptr<AppDatabase>> db = scope->read(appDatabaseProvider);
            const std::shared_ptr<AppDatabase>* open = db.valueOrNull();
            return open ? *open : nullptr;
        },
        [scope] {
            const std::optional<User>& user = scope->read(authProvider).user;
            return user ? user->id : QString();
        });
    bindOwnerPrompts(deps.ownerAssets, ref.read(agentRepositoryProvider), ref.read(apiClientProvider), [scope] {
        const std::optional<User>& user = scope->read(authProvider).user;
        return user ? user->id : QString();
    });
    auto runtime = std::make_shared<MachineChannelRuntime>(std::move(deps));
    runtime->onChanged = [scope](const MachineChannelView& v) {
        scope->read(machineChannelStateProvider.notifier)->setState(v.state);
        scope->read(machineChannelIdentityProvider.notifier)->setState(v.identity);
        scope->read(machineChannelAgentsProvider.notifier)->setState(v.agents);
        scope->read(machineChannelAwayProvider.notifier)->setState(v.away);
        scope->read(machineChannelRunningProvider.notifier)->setState(v.running);
    };
    ref.onDispose([runtime] {
        runtime->onChanged = nullptr;
        fireAndForget("machine_channel.stop", runtime->stop());
    });
    return runtime;
}};

const Provider<bool> machineChannelAutoStartProvider{"machineChannelAutoStart", [](Ref& ref) {
    ref.read(machineChannelAssetsProvider);
    const std::shared_ptr<MachineChannelRuntime> runtime = ref.watch(machineChannelRuntimeProvider);
    const auto step = [ref, runtime](const auto&...) { syncMachineChannel(ref, runtime); };
    ref.listen(localAgentsEnabledProvider, step, /*fireImmediately=*/true);
    ref.listen(localAgentsReleasedProvider, step);
    ref.listen(select(authProvider, &AuthState::isAuthenticated), step);
    return true;
}};
