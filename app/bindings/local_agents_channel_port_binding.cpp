/*
 * Builds the port through which the Local Agents tab sees and steers the device channel. State
 * flows one way: the watched providers are copied into plain cards and flags, and a change in one
 * of them builds a new port with new copies. Actions flow the other way, through small coroutines
 * that hold the runtime or open the declaration store. Helper texts and settings are looked up
 * when asked for, not when the port is built.
 */
#include "app/bindings/local_agents_channel_port_binding.h"

#include "app/features/local_agents/logic/machine_channel/machine_channel_provider.h"
#include "app/features/local_agents/presentation/channel_port.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

namespace {

QString channelPortStateLabel(MachineChannelState state)
{
    const AppLocalizations& l = appL10n();
    switch (state) {
    case MachineChannelState::unactivated: return l.machineChannelStateUnactivated();
    case MachineChannelState::online: return l.localAgentsLiveOnline();
    case MachineChannelState::offline: return l.localAgentsLiveOffline();
    }
    // Reached just for a value outside the enumerators. Without a default case the compiler can
    // warn when a new state has no label.
    return {};
}

LocalAgentsChannelAgent channelPortCard(const MachineAgentView& view)
{
    LocalAgentsChannelAgent card;
    card.scope = view.scope;
    // Filled by position, so the order must match the card's fields; the ids and the nickname are
    // what the tab gets of the credentials.
    card.creds = {view.creds.agentId, view.creds.userId, view.creds.conversationId, view.creds.nickname};
    card.stateLabel = channelPortStateLabel(view.state);
    return card;
}

LocalAgentsChannelPipe channelPortPipeCard(const MachinePipeView& view)
{
    LocalAgentsChannelPipe card;
    // The card carries the scope of the pipe's owner, while deletion below goes by agent id.
    card.scope = view.pipe.ownerScope;
    card.creds = {view.pipe.creds.agentId, view.pipe.creds.userId, view.pipe.creds.conversationId, view.pipe.creds.nickname};
    card.ownerName = view.ownerNickname;
    card.boundSessionId = view.pipe.boundSessionId;
    card.affinityFolder = view.pipe.affinityCwd;
    card.online = view.online;
    return card;
}

Task<void> channelPortDeleteAgent(std::shared_ptr<MachineChannelRuntime> runtime, QString scope)
{
    // The runtime is taken by shared pointer, so the coroutine frame keeps it alive until the
    // deletion ends, even if the port has been rebuilt meanwhile.
    Task<void> deleting = runtime->deleteAgent(std::move(scope));
    co_await std::move(deleting);
}

Task<void> channelPortDeletePipe(std::shared_ptr<MachineChannelRuntime> runtime, QString agentId)
{
    Task<void> deleting = runtime->deletePipe(std::move(agentId));
    co_await std::move(deleting);
}

// The first declaration of that service id goes, by its scope.
Task<void> channelPortWithdraw(ProviderContainer* scope, QString supportDir, QString serviceId)
{
    // The provider is bypassed here: the list is loaded afresh from the support folder, so the
    // match is made against what is stored and not against the copy the port was built with.
    MachineServiceDeclarationStore store(supportDir);
    Task<MachineDeclarationList> loading = store.loadAll();
    const MachineDeclarationList declarations = co_await std::move(loading);
    for (const auto& [declarationScope, d] : declarations) {
        // With declarations (a, svc1) and (b, svc1), withdrawing svc1 removes a, and the break
        // leaves b declared.
        if (d.serviceId != serviceId) continue;
        Task<void> removing = store.remove(declarationScope);
        co_await std::move(removing);
        break;
    }
    // Makes the provider load again, and through the port's watch the tab gets a new list. This
    // runs even when no declaration matched; an exception from the store skips it.
    scope->invalidate(machineServiceDeclarationsProvider);
}

Task<int> channelPortLiveSessions(std::shared_ptr<MachineChannelRuntime> runtime, QString scope)
{
    Task<int> counting = runtime->liveSessionCount(std::move(scope));
    co_return co_await std::move(counting);
}

Task<void> channelPortSetAway(std::shared_ptr<MachineChannelRuntime> runtime, bool away)
{
    // The runtime answers with a number, which is dropped here because the port's call has no
    // result.
    Task<int> setting = runtime->setAway(away);
    co_await std::move(setting);
}

// A scope the runtime no longer holds takes nothing, and says so.
Task<bool> channelPortSaveSettings(std::shared_ptr<MachineChannelRuntime> runtime, QString scope, QString text)
{
    // An empty settings path is the sign of an unknown scope. The check comes before the save, so
    // false means that nothing was written.
    if (runtime->settingsFileOf(scope).isEmpty()) co_return false;
    Task<void> saving = runtime->saveSettings(std::move(text), scope);
    co_await std::move(saving);
    co_return true;
}

} // namespace

ProviderOverride localAgentsChannelPortBinding()
{
    return localAgentsChannelPortProvider.overrideWith([](Ref& ref) {
        // Rebuilt, and so seen again by the tab, whenever identities, states or away change.
        const QList<MachineAgentView> agents = ref.watch(machineChannelAgentsProvider);
        const bool away = ref.watch(machineChannelAwayProvider);
        const MachineChannelState state = ref.watch(machineChannelStateProvider);
        const QList<MachinePipeView> pipeViews = ref.watch(machinePipesProvider);
        const AsyncValue<MachineDeclarationList> declarations = ref.watch(machineServiceDeclarationsProvider);
        // Read and not watched, as is the runtime: a change in either does not by itself rebuild
        // the port, and the closures go on with the values taken here.
        const QString supportDir = ref.read(machineChannelSupportDirProvider);
        const std::shared_ptr<MachineChannelRuntime> runtime = ref.read(machineChannelRuntimeProvider);
        // A plain pointer that the closures keep for later calls, so the port must not be used
        // after its container is gone.
        ProviderContainer* scope = &ref.container();

        QList<LocalAgentsChannelAgent> cards;
        for (const MachineAgentView& view : agents) cards.append(channelPortCard(view));
        LocalAgentsChannelPort port;
        // Answers from a copy made at build time. Repeated calls on one port agree with each
        // other; newer identities arrive with the next port.
        port.agents = [cards] { return cards; };
        QList<LocalAgentsChannelPipe> pipeCards;
        for (const MachinePipeView& view : pipeViews) pipeCards.append(channelPortPipeCard(view));
        port.pipes = [pipeCards] { return pipeCards; };
        QList<QString> declared;
        // No value yet leaves the list empty. A declaration counts when it has both a service id
        // and a run command: one with an id but no command is left out.
        if (const MachineDeclarationList* list = declarations.valueOrNull())
            for (const auto& [s, d] : *list)
                if (!d.serviceId.isEmpty() && !d.runCommand.isEmpty()) declared.append(d.serviceId);
        port.declaredServiceIds = [declared] { return declared; };
        // Stays empty until the declarations have a value, which keeps "not loaded yet" apart from
        // "loaded, and there are none" for the check below.
        std::optional<MachineDeclarationList> loaded;
        if (const MachineDeclarationList* list = declarations.valueOrNull()) loaded = *list;
        port.waitsForDeclaredService = [loaded](QString hostId) { return isWaitingDeclaredService(hostId, loaded); };
        port.deleteAgent = [runtime](QString s) { return channelPortDeleteAgent(runtime, std::move(s)); };
        port.deletePipe = [runtime](QString id) { return channelPortDeletePipe(runtime, std::move(id)); };
        port.withdrawDeclaration = [scope, supportDir](QString id) { return channelPortWithdraw(scope, supportDir, std::move(id)); };
        port.away = [away] { return away; };
        // Offline counts as activated; just the unactivated state does not.
        port.activated = [state] { return state != MachineChannelState::unactivated; };
        // The caller does not wait. The new value shows once the watched away provider changes and
        // the port is rebuilt.
        port.setAway = [runtime](bool value) { fireAndForget("localAgents.channel.away", channelPortSetAway(runtime, value)); };
        port.liveSessionCount = [runtime](QString s) { return channelPortLiveSessions(runtime, std::move(s)); };
        port.renderSettings = [runtime](QString s) { return runtime->settingsOf(s).render(); };
        // Parses the text as given and reports line and message pairs without saving, so a draft
        // can be checked before it is stored.
        port.settingsIssues = [](QString text) {
            QList<QPair<int, QString>> out;
            for (const MachineChannelSettingsIssue& issue : MachineChannelSettings::parse(text).issues) out.append({issue.line, issue.text});
            return out;
        };
        port.saveSettings = [runtime](QString s, QString text) { return channelPortSaveSettings(runtime, std::move(s), std::move(text)); };
        // The helper paths are read at the call, so a text can appear without a rebuild once they
        // exist; until then it is empty. An unactivated channel gets the install text, online and
        // offline both get the text for a separate agent.
        port.skillInstallText = [scope, state]() -> QString {
            const std::optional<MachineChannelPaths> paths = scope->read(machineChannelAssetsProvider);
            if (!paths) return {};
            return state == MachineChannelState::unactivated ? machineChannelInstallText(*paths) : machineChannelSeparateAgentText(*paths);
        };
        port.serviceInstallText = [scope]() -> QString {
            const std::optional<MachineChannelPaths> paths = scope->read(machineChannelAssetsProvider);
            return paths ? machineChannelServiceInstallText(*paths) : QString();
        };
        return port;
    });
}
