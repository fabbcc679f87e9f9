// The main agent of MachineChannelRuntime: the skill's set-up of a scope's main agent, service
// declarations of registering sessions, and owner messages that the main agent's own connection
// offers to the channel first.
#include "app/features/local_agents/logic/machine_channel/machine_channel_runtime.h"

#include "app/features/local_agents/logic/machine_channel/machine_channel_controller.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_link.h"
#include "platform/log/logger.h"

namespace {

constexpr Logger kMachineMainAgentRuntimeLog("machine_channel.main_agent");

} // namespace

// The result is the controller's own answer on whether it took the message. A conversation that
// belongs to none of the agents gives false, which leaves the message to the caller.
bool MachineChannelRuntime::routeInboundForHost(const QString& conversationId, const std::optional<QString>& replyToId,
                                                const QString& text)
{
    for (const auto& agent : agents_)
        if (agent->creds.conversationId == conversationId) return agent->controller->routeForHost(text, replyToId);
    return false;
}

// An agent without a link has no retention to add to and is passed over. A conversation that
// matches none is dropped silently.
void MachineChannelRuntime::retainInbound(const QString& conversationId, const QString& messageId, const QString& senderName,
                                         const QString& text)
{
    for (const auto& agent : agents_)
        if (agent->creds.conversationId == conversationId && agent->link) {
            agent->link->retention().add({conversationId, senderName, text, Clock::current().now(), messageId});
            return;
        }
}

// While this runs, mainAgentWaits_ holds a completer that makes greetOnce for the same scope wait.
// A greeting due in that time is then sent after the main agent is set up, as its introduction.
Task<void> MachineChannelRuntime::ensureSkillMainAgent(QString scope)
{
    auto self = shared_from_this();
    std::shared_ptr<Completer<void>> done;
    // Only the first of several overlapping calls places the completer. The others leave done
    // null, do the same work and must not release the waiters.
    if (!mainAgentWaits_.contains(scope)) {
        done = std::make_shared<Completer<void>>();
        mainAgentWaits_[scope] = done;
    }
    try {
        Task<void> activating = ensureActivated(scope);
        co_await std::move(activating);
        if (const auto agent = agentFor(scope); agent && deps_.onEnsureMainAgent) {
            const QString conversation = agent->creds.conversationId;
            // Taken before the set-up so that it can be compared with hasOne afterwards. Only a
            // change from false to true means the agent is new and may need introducing.
            const bool hadOne = deps_.isMainAgentChat && deps_.isMainAgentChat(conversation);
            Task<void> ensuring = deps_.onEnsureMainAgent(scope, agent->creds);
            co_await std::move(ensuring);
            // A scope not yet greeted gets nothing here, because greetOnce sends its first
            // greeting. Without this test the owner could get two.
            const bool greeted = alreadyGreeted(scope);
            const bool hasOne = deps_.isMainAgentChat && deps_.isMainAgentChat(conversation);
            // The owner already met the channel: introduce the new main agent.
            if (!hadOne && hasOne && greeted)
                if (const auto controller = controllerOf(scope)) {
                    Task<void> greeting = controller->sendGreeting();
                    co_await std::move(greeting);
                }
        }
    } catch (const std::exception& e) {
        kMachineMainAgentRuntimeLog.w("the skill's main agent was not set up", e);
    }
    // Placed after the catch, so a failed set-up still releases the greetings that wait on it. The
    // entry is erased only if it is still this call's own.
    if (done) {
        done->complete();
        if (const auto it = mainAgentWaits_.find(scope); it != mainAgentWaits_.end() && it->second == done)
            mainAgentWaits_.erase(it);
    }
}

// The outcome is kept per scope in declaredServiceIds_ and serviceNotes_. An empty id or note
// erases the older entry, so no stale value outlives a new declaration.
Task<void> MachineChannelRuntime::declareService(QString scope, DeclaredServiceSpec spec)
{
    auto self = shared_from_this();
    try {
        Task<void> activating = ensureActivated(scope);
        co_await std::move(activating);
    } catch (const std::exception& e) {
        kMachineMainAgentRuntimeLog.w("a declared service waits for its scope's identity", e);
        // Leaving here keeps the id and note of an earlier declaration as they were.
        co_return;
    }
    const auto agent = agentFor(scope);
    if (!agent || !deps_.onDeclareService) co_return;
    try {
        Task<DeclaredServiceOutcome> declaring = deps_.onDeclareService(scope, spec, agent->creds);
        const DeclaredServiceOutcome outcome = co_await std::move(declaring);
        if (!outcome.serviceId.isEmpty())
            declaredServiceIds_[scope] = outcome.serviceId;
        else
            declaredServiceIds_.erase(scope);
        if (outcome.note && !outcome.note->isEmpty())
            serviceNotes_[scope] = *outcome.note;
        else
            serviceNotes_.erase(scope);
    } catch (const std::exception& e) {
        // The exception text becomes the scope's note, so the failure is kept for a reader of the
        // notes and not just logged. The service id recorded earlier is not touched.
        serviceNotes_[scope] =
            QStringLiteral("Halvorn could not assemble the declared service: ") + QString::fromUtf8(e.what());
    }
}
