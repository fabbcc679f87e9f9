/*
 * Sets up a scope's main agent and handles the services that sessions declare, through the
 * callbacks in deps_. Both entry points first activate the scope, then look up its agent, then
 * call the app's side with that agent's credentials. While a setup runs, waits_ holds a completer
 * for its scope, and settled waits on it. Outcomes of declarations go into two maps keyed by
 * scope, which the const getters read. A std::exception from the callbacks is logged or turned
 * into a note, so it does not reach the caller.
 */
#include "app/features/local_agents/logic/machine_channel/machine_main_agent_setup.h"

#include "app/features/local_agents/logic/machine_channel/machine_channel_controller.h"
#include "platform/log/logger.h"

namespace {

constexpr Logger kMachineMainAgentRuntimeLog("machine_channel.main_agent");

} // namespace

MachineMainAgentSetup::MachineMainAgentSetup(MachineMainAgentSetupDeps deps) : deps_(std::move(deps)) {}

Task<void> MachineMainAgentSetup::settled(QString scope)
{
    // Holding its own pointer keeps the completer alive while this coroutine is suspended, since
    // the setup erases its map entry when it ends.
    if (const auto wait = waits_.find(scope); wait != waits_.end()) {
        const std::shared_ptr<Completer<void>> pending = wait->second;
        co_await pending->future();
    }
}

std::optional<QString> MachineMainAgentSetup::serviceNoteOf(const QString& scope) const
{
    const auto it = serviceNotes_.find(scope);
    return it == serviceNotes_.end() ? std::nullopt : std::optional<QString>(it->second);
}

std::optional<QString> MachineMainAgentSetup::declaredServiceIdOf(const QString& scope) const
{
    const auto it = declaredServiceIds_.find(scope);
    return it == declaredServiceIds_.end() ? std::nullopt : std::optional<QString>(it->second);
}

Task<void> MachineMainAgentSetup::ensureSkillMainAgent(QString scope)
{
    const std::shared_ptr<void> keep = deps_.lifeline();
    std::shared_ptr<Completer<void>> done;
    // The first call for a scope registers the completer. An overlapping call runs the same steps
    // with done left null, so it neither completes nor erases an entry that it does not own.
    if (!waits_.contains(scope)) {
        done = std::make_shared<Completer<void>>();
        waits_[scope] = done;
    }
    try {
        Task<void> activating = deps_.ensureActivated(scope);
        co_await std::move(activating);
        if (const auto agent = deps_.agentOf(scope); agent && deps_.onEnsureMainAgent) {
            const QString conversation = agent->creds.conversationId;
            // Asked before and after the callback, so that a greeting goes out only when this run
            // made the chat a main agent chat. Without isMainAgentChat both answers are false and
            // nothing is sent.
            const bool hadOne = deps_.isMainAgentChat && deps_.isMainAgentChat(conversation);
            Task<void> ensuring = deps_.onEnsureMainAgent(scope, agent->creds);
            co_await std::move(ensuring);
            const bool greeted = deps_.alreadyGreeted(scope);
            const bool hasOne = deps_.isMainAgentChat && deps_.isMainAgentChat(conversation);
            // The owner already met the channel: introduce the new main agent.
            if (!hadOne && hasOne && greeted)
                if (const auto now = deps_.agentOf(scope); now && now->controller) {
                    const std::shared_ptr<MachineChannelController> controller = now->controller;
                    Task<void> greeting = controller->sendGreeting();
                    co_await std::move(greeting);
                }
        }
    } catch (const std::exception& e) {
        kMachineMainAgentRuntimeLog.w("the skill's main agent was not set up", e);
    }
    // Reached after a caught failure too, otherwise callers of settled would wait forever.
    if (done) {
        done->complete();
        if (const auto it = waits_.find(scope); it != waits_.end() && it->second == done)
            waits_.erase(it);
    }
}

Task<void> MachineMainAgentSetup::declareService(QString scope, DeclaredServiceSpec spec)
{
    const std::shared_ptr<void> keep = deps_.lifeline();
    try {
        Task<void> activating = deps_.ensureActivated(scope);
        co_await std::move(activating);
    } catch (const std::exception& e) {
        // Returning here leaves the scope's earlier note and service id as they were.
        kMachineMainAgentRuntimeLog.w("a declared service waits for its scope's identity", e);
        co_return;
    }
    const auto agent = deps_.agentOf(scope);
    if (!agent || !deps_.onDeclareService) co_return;
    try {
        Task<DeclaredServiceOutcome> declaring = deps_.onDeclareService(scope, spec, agent->creds);
        const DeclaredServiceOutcome outcome = co_await std::move(declaring);
        // An empty id or note removes the entry, so the getters answer with none instead of an
        // empty string, and a warning does not outlive a later declaration that has none.
        if (!outcome.serviceId.isEmpty())
            declaredServiceIds_[scope] = outcome.serviceId;
        else
            declaredServiceIds_.erase(scope);
        if (outcome.note && !outcome.note->isEmpty())
            serviceNotes_[scope] = *outcome.note;
        else
            serviceNotes_.erase(scope);
    } catch (const std::exception& e) {
        // Only the note is replaced: the service id from the last successful declaration stays.
        serviceNotes_[scope] =
            QStringLiteral("Halvorn could not assemble the declared service: ") + QString::fromUtf8(e.what());
    }
}
