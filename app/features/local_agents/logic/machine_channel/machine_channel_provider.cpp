/*
 * Connects the machine channel runtime to the state container. The runtime provider fills the
 * runtime's dependencies with hooks, most of which look up bindings, repositories or the signed-in
 * user at the moment they are called. In the other direction, the runtime's change callback copies
 * its view into the state providers that screens watch. The auto-start provider listens to three
 * switches and starts or stops the runtime after a change. The hooks hold a plain pointer to the
 * container, so the container must outlive the runtime and the tasks it still has running.
 */
#include "app/features/local_agents/logic/machine_channel/machine_channel_provider.h"

#include "app/core/db/app_database_provider.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/preferences/local_agent_settings.h"
#include "app/core/services/local_agent/local_agent_files.h"
#include "app/core/services/local_agent/local_agent_process.h"
#include "app/features/agents_cloud/data/agent_repository.h"
#include "app/features/contacts/data/friends_repository.h"
#include "app/features/contacts/logic/friends_provider.h"
#include "app/features/local_agents/logic/api_service_provider.h"
#include "app/features/local_agents/logic/create_local_agent.h"
#include "app/features/local_agents/logic/host_probe_provider.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "app/features/local_agents/logic/machine_channel/machine_main_agent.h"
#include "app/features/local_agents/logic/machine_channel/machine_owner_prompts.h"
#include "app/features/local_agents/logic/runtime/local_agent_runtime_provider.h"
#include "platform/async/fire_and_forget.h"
#include "platform/async/serial_chain.h"
#include "platform/state/select.h"
#include "platform/time/clock.h"

#include <QSet>

namespace {

LocalAgentList machineCurrentBindings(ProviderContainer* scope)
{
    return scope->read(localAgentsProvider.notifier)->bindings();
}

// Each call builds its own store, which lives in this coroutine until loading ends. Nothing is
// cached here, so a caller that needs the state after a change has to call again.
Task<MachineDeclarationList> machineLoadDeclarations(QString supportDir)
{
    MachineServiceDeclarationStore store(std::move(supportDir));
    Task<MachineDeclarationList> loading = store.loadAll();
    co_return co_await std::move(loading);
}

Task<void> machineEnsureMainAgent(ProviderContainer* scope, QString supportDir, MachineChannelCreds creds)
{
    // This snapshot is taken before the wait below and used after it. The serial chain the hook
    // runs on keeps the declare hook from changing the bindings in between.
    const LocalAgentList bindings = machineCurrentBindings(scope);
    Task<MachineDeclarationList> loading = machineLoadDeclarations(supportDir);
    const MachineDeclarationList declarations = co_await std::move(loading);
    // Collects the host ids already in use from three places: added services, both ids of every
    // declaration, and existing bindings. Empty declaration ids are left out, so a declaration
    // without a native service does not mark the empty string as taken.
    QSet<QString> taken;
    for (const QString& id : scope->read(addedLocalAgentServicesProvider)) taken.insert(id);
    for (const auto& [s, d] : declarations) {
        if (!d.serviceId.isEmpty()) taken.insert(d.serviceId);
        if (!d.nativeServiceId.isEmpty()) taken.insert(d.nativeServiceId);
    }
    for (const LocalAgentBinding& b : bindings) taken.insert(b.hostId);
    const QString createdAt = Clock::current().now().toLocalTime().toString(Qt::ISODateWithMs);
    Task<void> ensuring = ensureMainAgentBinding(scope->read(localAgentsProvider.notifier), bindings, creds, createdAt,
                                                 taken, machineMainAgentWorkspace(supportDir, creds.agentId));
    co_await std::move(ensuring);
}

// Works in a fixed order: sync the declared service, refresh what readers see, then upgrade the
// main agent's service. An exception in the sync skips the later steps, and one in the upgrade
// reaches the caller although the sync has already been done.
Task<DeclaredServiceOutcome> machineDeclareService(ProviderContainer* scope, QString supportDir, QString scopeKey,
                                                   DeclaredServiceSpec spec, MachineChannelCreds creds)
{
    const std::shared_ptr<LocalAgentsNotifier> agents = scope->read(localAgentsProvider.notifier);
    const std::optional<LocalAgentBinding> main = mainAgentBindingOf(agents->bindings(), creds.conversationId);
    DeclaredServiceSync sync;
    sync.supportDir = supportDir;
    sync.addedServiceIds = scope->read(addedLocalAgentServicesProvider);
    const std::shared_ptr<AddedLocalAgentServicesNotifier> added = scope->read(addedLocalAgentServicesProvider.notifier);
    // The callbacks capture the shared notifiers and hosts rather than the container, so these
    // objects stay alive as long as the sync holds the callbacks.
    sync.addService = [added](QString id) { return added->add(std::move(id)); };
    sync.configs = scope->read(apiServiceConfigProvider).configs;
    const std::shared_ptr<ApiServiceNotifier> services = scope->read(apiServiceConfigProvider.notifier);
    sync.saveConfig = [services](QString id, ApiServiceConfig config) { return services->save(std::move(id), std::move(config)); };
    const std::shared_ptr<const LocalAgentHosts> hosts = scope->read(localAgentHostsProvider);
    sync.resolveNativeHost = [hosts](QString name) { return hosts->resolveNativeHost(name); };
    sync.creds = creds;
    // Empty when no main agent is bound to this conversation.
    sync.mainAgentHostId = main ? main->hostId : QString();
    sync.scope = scopeKey;
    sync.spec = spec;
    Task<DeclaredServiceOutcome> syncing = syncDeclaredService(std::move(sync));
    const DeclaredServiceOutcome outcome = co_await std::move(syncing);
    // The declarations provider does not watch anything, so without this its readers would keep
    // the list loaded earlier. It comes before the upgrade, so they are refreshed even if that
    // step fails.
    scope->invalidate(machineServiceDeclarationsProvider);
    Task<MachineDeclarationList> loading = machineLoadDeclarations(supportDir);
    const MachineDeclarationList declarations = co_await std::move(loading);
    // The declarations were loaded again and the bindings are read again here, because the values
    // from before the sync may no longer hold.
    Task<void> upgrading = upgradeMainAgentService(agents, agents->bindings(), creds, declarations, outcome.serviceId,
                                                   spec.serve, machineMainAgentWorkspace(supportDir, creds.agentId));
    co_await std::move(upgrading);
    co_return outcome;
}

// False means the turn was not handed over, because the conversation has no main agent or that
// agent has no connection. Otherwise the result is whatever the connection's runOwnerTurn reports.
Task<bool> machineRunMainAgentTurn(ProviderContainer* scope, QString conversationId, QString text, QString messageId,
                                   std::optional<QString> replyToId, QString senderName)
{
    const std::optional<LocalAgentBinding> main = mainAgentBindingOf(machineCurrentBindings(scope), conversationId);
    if (!main) co_return false;
    const LocalAgentConnectionPtr connection = scope->read(localAgentRuntimeProvider)->connectionOf(main->agentId);
    if (!connection) co_return false;
    Task<bool> handing = connection->runOwnerTurn(text, messageId, replyToId, senderName);
    co_return co_await std::move(handing);
}

Task<void> machineSetFriendRemark(ProviderContainer* scope, QString userId, QString remark)
{
    // The list is reloaded only after the remark was set, so machineFriendRemarkOf can then see
    // the new value. If setting fails, the exception leaves before the reload.
    Task<void> setting = scope->read(friendsRepositoryProvider)->setRemark(userId, remark);
    co_await std::move(setting);
    Task<void> reloading = scope->read(friendsProvider.notifier)->load();
    co_await std::move(reloading);
}

// Gives no value while the friend list is unavailable, and an empty string when the list is there
// but lacks the user. Callers can thus tell "not known" from "no remark"; merging the two could
// lead to overwriting a remark that simply had not loaded.
std::optional<QString> machineFriendRemarkOf(ProviderContainer* scope, const QString& userId)
{
    const AsyncValue<FriendList> friends = scope->read(friendsProvider);
    const FriendList* list = friends.valueOrNull();
    if (!list) return std::nullopt;
    for (const Friendship& f : *list)
        if (f.id == userId) return f.remark;
    return QString();
}

// The two hooks that change local agents run one after another.
void bindMachineMainAgentHooks(MachineChannelRuntimeDeps& deps, ProviderContainer* scope)
{
    // Both hooks must share this one chain. Each reads the bindings and declarations, waits, and
    // then changes local agents, so two running side by side could work from the same outdated
    // picture. Each queued job also holds the chain, which keeps it alive until the job is
    // released.
    auto chain = std::make_shared<SerialChain>();
    const QString supportDir = deps.supportDir;
    deps.onEnsureMainAgent = [scope, chain, supportDir](QString, MachineChannelCreds creds) {
        return chain->run([chain, scope, supportDir, creds]() { return machineEnsureMainAgent(scope, supportDir, creds); });
    };
    deps.onDeclareService = [scope, chain, supportDir](QString scopeKey, DeclaredServiceSpec spec, MachineChannelCreds creds) {
        return chain->run([chain, scope, supportDir, scopeKey, spec, creds]() {
            return machineDeclareService(scope, supportDir, scopeKey, spec, creds);
        });
    };
    // This hook and those below do not go through the chain, so they never wait behind a running
    // ensure or declare job.
    deps.onChannelOutbound = [scope](QString conversationId, QString text) {
        return recordChannelAgentOutbound(machineCurrentBindings(scope), std::move(conversationId), std::move(text));
    };
    deps.isMainAgentChat = [scope](QString conversationId) {
        return mainAgentBindingOf(machineCurrentBindings(scope), conversationId).has_value();
    };
    deps.runMainAgentTurn = [scope](QString conversationId, QString text, QString messageId,
                                    std::optional<QString> replyToId, QString senderName) {
        return machineRunMainAgentTurn(scope, std::move(conversationId), std::move(text), std::move(messageId),
                                       std::move(replyToId), std::move(senderName));
    };
    deps.friendRemarkOf = [scope](QString userId) { return machineFriendRemarkOf(scope, userId); };
    deps.setFriendRemark = [scope](QString userId, QString remark) {
        return machineSetFriendRemark(scope, std::move(userId), std::move(remark));
    };
}

// Reads all three switches afresh instead of relying on what a listener passed. Each call issues a
// start or a stop, even if the runtime is already in that state: a signed-out launch, for example,
// stops a runtime that was never started.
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
    // Agents without a conversation id are kept, as there is nothing to match against a binding.
    // With agents "", "c1" and "c2" and the binding "c1", the result holds "" and "c2".
    for (const MachineAgentView& a : agents)
        if (a.creds.conversationId.isEmpty() || !bindingConversationIds.contains(a.creds.conversationId)) out.append(a);
    return out;
}

// The values given to this and the following state providers are what screens see until the
// runtime reports its first change.
const StateProvider<MachineChannelState> machineChannelStateProvider{"machineChannelState",
                                                                     MachineChannelState::unactivated};
const StateProvider<std::optional<MachineChannelCreds>> machineChannelIdentityProvider{"machineChannelIdentity",
                                                                                      std::nullopt};
const StateProvider<QList<MachineAgentView>> machineChannelAgentsProvider{"machineChannelAgents", {}};
const StateProvider<bool> machineChannelAwayProvider{"machineChannelAway", false};
const StateProvider<bool> machineChannelRunningProvider{"machineChannelRunning", false};
const StateProvider<QList<MachinePipeView>> machinePipesProvider{"machinePipes", {}};

const FutureProvider<MachineDeclarationList> machineServiceDeclarationsProvider{
    "machineServiceDeclarations",
    [](Ref& ref) { return machineLoadDeclarations(ref.read(machineChannelSupportDirProvider)); }};

Task<std::optional<QString>> machineDeclaredRunCommand(QString supportDir, QString hostId)
{
    // Checked before loading, so hosts of other adapters cost no read of the declarations.
    if (adapterIdOf(hostId) != QString::fromLatin1(kMachineChannelAdapterId)) co_return std::nullopt;
    Task<MachineDeclarationList> loading = machineLoadDeclarations(std::move(supportDir));
    const MachineDeclarationList declarations = co_await std::move(loading);
    // The first declaration with this id decides. If its command is empty the answer is none, and
    // later entries are not searched.
    for (const auto& [s, d] : declarations)
        if (d.serviceId == hostId) co_return d.runCommand.isEmpty() ? std::nullopt : std::optional<QString>(d.runCommand);
    co_return std::nullopt;
}

const Provider<QString> machineChannelSupportDirProvider{"machineChannelSupportDir",
                                                         [](Ref&) { return localagentfiles::supportDirectory(); }};

// Reading this provider is what installs the helper files, so it has an effect even when the
// result is ignored.
const Provider<std::optional<MachineChannelPaths>> machineChannelAssetsProvider{
    "machineChannelAssets", [](Ref& ref) { return installMachineChannelAssets(ref.read(machineChannelSupportDirProvider)); }};

// Only the connect API is watched, so a new API object builds a new runtime and disposes the old
// one. The other dependencies are read once or looked up inside the hooks, and changes to them do
// not replace the runtime.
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
            // An empty id stands for nobody signed in.
            const std::optional<User>& user = scope->read(authProvider).user;
            return user ? user->id : QString();
        });
    bindOwnerPrompts(deps.ownerAssets, ref.read(agentRepositoryProvider), ref.read(apiClientProvider), [scope] {
        const std::optional<User>& user = scope->read(authProvider).user;
        return user ? user->id : QString();
    });
    // Has to follow the assignment of supportDir, which the hooks copy, and come before deps is
    // moved into the runtime below.
    bindMachineMainAgentHooks(deps, scope);
    auto runtime = std::make_shared<MachineChannelRuntime>(std::move(deps));
    // Copies one view into the separate state providers, one after another rather than in a single
    // step.
    runtime->onChanged = [scope](const MachineChannelView& v) {
        scope->read(machineChannelStateProvider.notifier)->setState(v.state);
        scope->read(machineChannelIdentityProvider.notifier)->setState(v.identity);
        scope->read(machineChannelAgentsProvider.notifier)->setState(v.agents);
        scope->read(machinePipesProvider.notifier)->setState(v.pipes);
        scope->read(machineChannelAwayProvider.notifier)->setState(v.away);
        scope->read(machineChannelRunningProvider.notifier)->setState(v.running);
    };
    ref.onDispose([runtime] {
        // Cleared before stopping, so that changes reported during the stop are not written into
        // providers while this one is being disposed. The stop is not awaited.
        runtime->onChanged = nullptr;
        fireAndForget("machine_channel.stop", runtime->stop());
    });
    return runtime;
}};

const Provider<bool> machineChannelAutoStartProvider{"machineChannelAutoStart", [](Ref& ref) {
    // Read for its effect: the helper files are installed before the runtime is created and
    // possibly started.
    ref.read(machineChannelAssetsProvider);
    // Watched, so a replaced runtime runs this body again and the listeners below act on the new
    // one.
    const std::shared_ptr<MachineChannelRuntime> runtime = ref.watch(machineChannelRuntimeProvider);
    const auto step = [ref, runtime](const auto&...) { syncMachineChannel(ref, runtime); };
    // Only this listener fires at once. That single call already checks all three switches, so
    // firing the others as well would just repeat it.
    ref.listen(localAgentsEnabledProvider, step, /*fireImmediately=*/true);
    ref.listen(localAgentsReleasedProvider, step);
    // Narrowed to the signed-in flag, so other changes to the auth state, such as an edited user
    // profile, do not trigger another start.
    ref.listen(select(authProvider, &AuthState::isAuthenticated), step);
    return true;
}};
