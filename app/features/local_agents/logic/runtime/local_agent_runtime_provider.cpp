/*
 * Builds one LocalAgentRuntime inside the provider graph and keeps its connections in step with
 * the app state. localAgentAutoConnectProvider listens to the bindings, two switches, the sign-in
 * flag and the added services. A change in one of them ends in syncLocalAgents, which reads them
 * afresh and either stops the agents or hands the wanted bindings to the runtime. In the other
 * direction the runtime reaches the app through callbacks that read the provider container at the
 * moment of the call. The channel routes start out empty, so the callbacks that use them test for
 * an unbound function first.
 */
#include "app/features/local_agents/logic/runtime/local_agent_runtime_provider.h"

#include "app/core/providers/auth_provider.h"
#include "app/core/providers/preferences/local_agent_settings.h"
#include "app/core/services/local_agent/local_agent_hosts.h"
#include "app/features/local_agents/logic/activity/agent_activity_provider.h"
#include "app/features/local_agents/logic/agent_knobs.h"
#include "app/features/local_agents/logic/api_service_provider.h"
#include "app/features/local_agents/logic/create_local_agent.h"
#include "app/features/local_agents/logic/host_probe_provider.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "platform/async/fire_and_forget.h"
#include "platform/state/ports.h"

#include <QSet>

namespace {

// Awaiting the retain first means start does not run until the agents that are no longer wanted
// have been dealt with. The parameters are taken by value because the coroutine outlives the
// caller's locals.
Task<void> retainThenStart(std::shared_ptr<LocalAgentRuntime> runtime, QSet<QString> agentIds,
                           QList<LocalAgentBinding> bindings)
{
    co_await runtime->retainOnly(std::move(agentIds));
    co_await runtime->start(std::move(bindings));
}

// Takes no notice of which provider changed: it derives the whole wanted state again, so a
// repeated call with unchanged input asks the runtime for the same set.
void syncLocalAgents(const Ref& ref, const std::shared_ptr<LocalAgentRuntime>& runtime)
{
    const bool enabled = ref.read(localAgentsEnabledProvider);
    const bool released = ref.read(localAgentsReleasedProvider);
    const bool signedIn = ref.read(authProvider).isAuthenticated;
    if (!(enabled && released && signedIn)) {
        // A single false condition is enough to stop the agents, for example signed in and
        // released but with the switch off.
        fireAndForget("local_agents.stop_all", runtime->stopAll());
        return;
    }
    const AsyncValue<LocalAgentList> list = ref.read(localAgentsProvider);
    const LocalAgentList* bindings = list.valueOrNull();
    // A list without a value yet leaves the running connections alone. Treating it as an empty
    // list would retain no agent at all.
    if (!bindings) return;
    const QList<LocalAgentBinding> wanted = bindingsOfAddedServices(*bindings, ref.read(addedLocalAgentServicesProvider));
    // With bindings A and B, where only A's host was added, ids holds just A: retainOnly is told
    // to keep A and start gets A's binding.
    QSet<QString> ids;
    for (const LocalAgentBinding& binding : wanted) ids.insert(binding.agentId);
    fireAndForget("local_agents.auto_connect", retainThenStart(runtime, std::move(ids), wanted));
}

// The lambdas hold the bare container pointer, so they must not be called once the container is
// gone. Reading the providers inside each lambda, not here, lets a callback see values that were
// set after the runtime was built.
LocalAgentRuntimeCallbacks runtimeCallbacksFor(ProviderContainer* scope)
{
    LocalAgentRuntimeCallbacks callbacks;
    callbacks.activityLog = [scope] { return scope->read(agentActivityProvider.notifier); };
    callbacks.serviceToolsAllowed = [scope](const QString& hostId) {
        return scope->read(localAgentServiceToolsProvider).contains(hostId);
    };
    callbacks.effortLevels = [scope](QString hostId) -> Task<QStringList> {
        const AgentKnobVocabulary knobs = co_await agentKnobsOf(*scope, std::move(hostId));
        co_return knobs.efforts;
    };
    callbacks.routeOwnerMessage = [scope](const QString& chatId, const QString& text, const std::optional<QString>& replyTo) {
        const LocalAgentChannelRoutes routes = scope->read(localAgentChannelRoutesProvider);
        // An unbound route answers false, and testing it first matters because calling an empty
        // std::function throws.
        return routes.routeOwnerMessage && routes.routeOwnerMessage(chatId, text, replyTo);
    };
    // The unnamed third argument is dropped, since retainInbound takes the chat, the message, the
    // sender name and the text.
    callbacks.onInboundRecorded = [scope](const QString& chatId, const QString& messageId, const QString&,
                                          const QString& senderName, const QString& text) {
        const LocalAgentChannelRoutes routes = scope->read(localAgentChannelRoutesProvider);
        if (routes.retainInbound) routes.retainInbound(chatId, messageId, senderName, text);
    };
    callbacks.persistBinding = [scope](LocalAgentBinding binding) {
        return scope->read(localAgentsProvider.notifier)->replace(std::move(binding));
    };
    callbacks.declaredRunCommand = [scope](QString hostId) -> Task<std::optional<QString>> {
        // The local copy of the routes lives in the coroutine frame, so the function that produced
        // the task still exists while the task is awaited.
        const LocalAgentChannelRoutes routes = scope->read(localAgentChannelRoutesProvider);
        if (!routes.declaredRunCommand) co_return std::nullopt;
        Task<std::optional<QString>> reading = routes.declaredRunCommand(std::move(hostId));
        co_return co_await std::move(reading);
    };
    return callbacks;
}

} // namespace

QList<LocalAgentBinding> bindingsOfAddedServices(const QList<LocalAgentBinding>& bindings,
                                                 const QList<QString>& addedServiceIds)
{
    QList<LocalAgentBinding> wanted;
    for (const LocalAgentBinding& binding : bindings)
        if (addedServiceIds.contains(binding.hostId)) wanted.append(binding);
    return wanted;
}

const Provider<std::shared_ptr<LocalAgentRuntime>> localAgentRuntimeProvider{"localAgentRuntime", [](Ref& ref) {
    ProviderContainer* scope = &ref.container();
    const std::shared_ptr<const LocalAgentHosts> hosts = ref.read(localAgentHostsProvider);
    auto runtime = std::make_shared<LocalAgentRuntime>(
        ref.read(localAgentConnectionFactoryProvider), ref.watch(agentConnectApiProvider),
        [hosts](const QString& hostId) { return hosts->localAgentHostById(hostId); }, runtimeCallbacksFor(scope));
    // The handler owns a share of the runtime, so the object still exists when stopAll is called
    // on it. Disposal cannot await, hence the detached task.
    ref.onDispose([runtime] { fireAndForget("local_agents.stop_all", runtime->stopAll()); });
    return runtime;
}};

const Provider<bool> localAgentAutoConnectProvider{"localAgentAutoConnect", [](Ref& ref) {
    // Without a factory there is nothing to connect with, so neither the runtime is requested nor
    // a listener registered.
    if (!ref.read(localAgentConnectionFactoryProvider)) return false;
    const std::shared_ptr<LocalAgentRuntime> runtime = ref.watch(localAgentRuntimeProvider);
    const auto step = [ref, runtime](const auto&...) { syncLocalAgents(ref, runtime); };
    // One immediate run is enough for the initial state, because the step reads the other
    // providers too.
    ref.listen(localAgentsProvider, step, /*fireImmediately=*/true);
    ref.listen(localAgentsEnabledProvider, step);
    ref.listen(localAgentsReleasedProvider, step);
    // Narrowed to the sign-in flag, so that other changes of the auth state do not start a sync.
    ref.listen(select(authProvider, &AuthState::isAuthenticated), step);
    ref.listen(addedLocalAgentServicesProvider, step);
    return true;
}};

const StateProvider<bool> localAgentsReleasedProvider{"localAgentsReleased", true};

const Provider<LocalAgentChannelRoutes> localAgentChannelRoutesProvider{"localAgentChannelRoutes",
                                                                        [](Ref&) { return LocalAgentChannelRoutes{}; }};
const PortDeclaration localAgentChannelRoutesPort =
    declarePort(localAgentChannelRoutesProvider, PORT_MEMBER(LocalAgentChannelRoutes, routeOwnerMessage),
                PORT_MEMBER(LocalAgentChannelRoutes, declaredRunCommand), PORT_MEMBER(LocalAgentChannelRoutes, retainInbound));
