// Removal from MachineChannelRuntime: a scope's identity with what the client keeps about it,
// a pipe, a pipe's binding (the pipe side is MachinePipes'). Each runs on the runtime's work chain.
#include "app/core/services/local_agent/local_agent_host.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_link.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_runtime.h"
#include "platform/log/logger.h"
#include "platform/prefs/preference_store.h"

#include <QFile>

namespace {

constexpr Logger kMachineRemovalLog("machine_channel.removal");

} // namespace

// A declared service waits when its declaration has no run command. An id found in no declaration
// counts as waiting too, whereas declarations that are not known at all give false.
bool isWaitingDeclaredService(const QString& hostId, const std::optional<MachineDeclarationList>& declarations)
{
    if (adapterIdOf(hostId) != QStringLiteral("machine-channel") || !declarations) return false;
    for (const auto& [scope, d] : *declarations)
        if (d.serviceId == hostId) return d.runCommand.isEmpty();
    return true;
}

// The chain's step gets a pointer to scope, which lives in this coroutine's frame. It stays valid
// because the frame waits for the step to end; returning without the co_await would leave it
// dangling.
Task<void> MachineChannelRuntime::deleteAgent(QString scope)
{
    auto self = shared_from_this();
    const QString* key = &scope;
    Task<void> step = chain_.run([this, key]() { return doDeleteAgent(*key); });
    co_await step;
}

Task<void> MachineChannelRuntime::deletePipe(QString pipeAgentId)
{
    auto self = shared_from_this();
    const QString* id = &pipeAgentId;
    Task<void> step = chain_.run([this, id]() { return pipes_.deletePipe(*id); });
    co_await step;
}

Task<void> MachineChannelRuntime::unbindPipe(QString pipeAgentId)
{
    auto self = shared_from_this();
    const QString* id = &pipeAgentId;
    Task<void> step = chain_.run([this, id]() { return pipes_.unbindPipe(*id); });
    co_await step;
}

// Must run on the work chain, as deleteAgent arranges. Failures while closing the link or removing
// flags are logged and passed over, so one of them does not keep the rest of the identity's data
// in place.
Task<void> MachineChannelRuntime::doDeleteAgent(QString scope)
{
    if (const auto agent = scopes_.remove(scope)) {
        agent->reportTimer.cancel();
        agent->controller->dispose();
        try {
            co_await agent->link->dispose();
        } catch (const std::exception& e) {
            kMachineRemovalLog.w("a deleted identity's link did not close cleanly", e);
        }
    }
    // The restored copy loses the scope before persistState runs, so the deleted agent is gone
    // from it by the time of the save.
    if (restoredState_.is_object() && restoredState_.contains("agents") && restoredState_["agents"].is_object())
        restoredState_["agents"].erase(scope.toStdString());
    persistState();
    // The removed credentials carry the agent id that names the settings file. If the scope had
    // none stored, there is no file to look for.
    const std::optional<MachineChannelCreds> removed = co_await credsStore_.removeOne(scope);
    if (removed) {
        const QString settingsFile = scopes_.settingsFileOfAgent(removed->agentId);
        if (QFile::exists(settingsFile) && !QFile::remove(settingsFile))
            kMachineRemovalLog.w("a deleted identity's settings file stayed");
    }
    if (deps_.prefs) {
        // With both flags gone, a scope that is set up again is greeted anew and may be offered a
        // pipe despite an earlier decline. Each key has its own try, so one failure does not spare
        // the other.
        for (const char* key : {kMachineGreetedKey, kMachinePipePromptDeclinedKey}) {
            try {
                deps_.prefs->remove(machineScopedPreferenceKey(QString::fromLatin1(key), scope));
            } catch (const std::exception& e) {
                kMachineRemovalLog.w("a deleted identity's flag stayed", e);
            }
        }
    }
    greetings_.forgetScope(scope);
    publish();
}
