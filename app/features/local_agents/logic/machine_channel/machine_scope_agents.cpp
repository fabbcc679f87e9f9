/*
 * Holds the online scopes in one list and turns a scope name into a working agent. ensureActivated
 * finds or creates the scope's credentials and hands them to activate, which builds link and
 * controller, lists the agent, loads its settings and connects. Lookups and inbound routing scan
 * that list by scope, agent id or conversation id. Coroutines take a lifeline first so this object
 * survives their suspensions, while callbacks stored in links and controllers hold it weakly.
 */
#include "app/features/local_agents/logic/machine_channel/machine_scope_agents.h"

#include "app/features/local_agents/logic/machine_channel/machine_away_mode.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_link.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include <algorithm>
#include <stdexcept>

namespace {

constexpr Logger kScopeAgentsLog("machine_channel.scopes");

} // namespace

// settingsStore_ reads supportDir from deps_, not from the moved-from parameter, so deps_ must
// stay declared before settingsStore_.
MachineScopeAgents::MachineScopeAgents(MachineScopeAgentsDeps deps)
    : deps_(std::move(deps)), settingsStore_(deps_.supportDir)
{
}

// Hands out shared ownership, so a caller may keep using the agent across a co_await even if
// remove or takeAll drops it from the list meanwhile.
std::shared_ptr<MachineScopeAgent> MachineScopeAgents::agentFor(const QString& scope) const
{
    for (const auto& agent : agents_)
        if (agent->scope == scope) return agent;
    return nullptr;
}

QStringList MachineScopeAgents::scopes() const
{
    QStringList scopes;
    for (const auto& agent : agents_) scopes << agent->scope;
    return scopes;
}

// Starts from the token in the given credentials and replaces it when an online agent has the same
// agent id, so a stored identity that is not online still yields its saved token.
QString MachineScopeAgents::currentTokenOf(const MachineChannelCreds& identity) const
{
    QString token = identity.accessToken;
    for (const auto& agent : agents_)
        if (agent->creds.agentId == identity.agentId) token = agent->link->accessToken();
    return token;
}

// With host "studio", scope "work" becomes "studio · work" and the empty scope becomes plain
// "studio". A registered name is used as it stands, without the scope suffix.
QString MachineScopeAgents::nicknameFor(const QString& scope) const
{
    const auto it = registeredNames_.find(scope);
    if (it != registeredNames_.end()) return it->second;
    const QString host = deps_.defaultName ? deps_.defaultName() : machineDeviceHostname();
    return scope.isEmpty() ? host : host + QStringLiteral(" · ") + scope;
}

Task<void> MachineScopeAgents::ensureActivated(QString scope)
{
    const std::shared_ptr<void> keep = deps_.lifeline();
    if (agentFor(scope)) co_return;
    // A later caller copies the completer pointer before waiting, because the first caller erases
    // the map entry before completing it. If the first activation fails, its exception is rethrown
    // here too.
    if (const auto it = activating_.find(scope); it != activating_.end()) {
        const std::shared_ptr<Completer<void>> shared = it->second;
        co_await shared->future();
        co_return;
    }
    if (!deps_.running()) throw std::runtime_error("the machine channel is not running");
    auto done = std::make_shared<Completer<void>>();
    activating_[scope] = done;
    const uint64_t generation = deps_.generation();
    // Comparing generations catches what running() alone would miss: work begun in run 4 that
    // resumes after a stop and a new start sees generation 6 with the channel running, and must
    // still give up.
    auto stillThisRun = [this, generation] {
        if (deps_.generation() != generation || !deps_.running()) throw std::runtime_error("the machine channel stopped");
    };
    try {
        const MachineCredsList stored = co_await deps_.credsStore->loadAll();
        std::optional<MachineChannelCreds> creds;
        for (const auto& [s, c] : stored)
            if (s == scope) creds = c;
        // Only a scope without stored credentials gets a new identity. The check that follows the
        // await keeps an identity from being saved or activated once the run has ended.
        if (!creds) {
            const QString nickname = nicknameFor(scope);
            Task<MachineChannelCreds> creating = createMachineIdentity(deps_.api, deps_.mintConnectCode, nickname);
            creds = co_await creating;
        }
        stillThisRun();
        co_await deps_.credsStore->saveOne(scope, *creds);
        stillThisRun();
        co_await activate(scope, *creds);
    } catch (...) {
        // The entry is erased before the completer fails, so a waiter that retries on waking
        // starts a fresh activation instead of joining the failed one. The first caller gets the
        // same exception by the rethrow.
        const std::exception_ptr failure = std::current_exception();
        if (activating_[scope] == done) activating_.erase(scope);
        done->completeError(failure);
        std::rethrow_exception(failure);
    }
    if (activating_[scope] == done) activating_.erase(scope);
    done->complete();
}

// The order matters: the link exists before the hooks that point to it, saved state is restored
// before the agent is listed, and the agent is listed before loadSettings looks it up by scope.
Task<void> MachineScopeAgents::activate(QString scope, MachineChannelCreds creds)
{
    const std::shared_ptr<void> keep = deps_.lifeline();
    const std::weak_ptr<void> weakOwner = keep;
    const uint64_t generation = deps_.generation();
    auto agent = std::make_shared<MachineScopeAgent>();
    agent->scope = scope;
    agent->creds = creds;
    // The link's text callback is made before the controller exists, so it reads the controller
    // through this shared slot, filled in below. The slot is weak, so the link does not keep the
    // controller alive, and text that finds it empty is dropped.
    auto controllerSlot = std::make_shared<std::weak_ptr<MachineChannelController>>();
    MachineChannelStore* credsStore = deps_.credsStore;
    agent->link = std::make_shared<MachineChannelLink>(
        deps_.api, creds,
        [weakOwner, credsStore, scope](MachineChannelCreds refreshed) -> Task<void> {
            const std::shared_ptr<void> owner = weakOwner.lock();
            if (!owner) co_return;
            co_await credsStore->saveOne(scope, refreshed);
        },
        [controllerSlot](QString text, QString messageId, std::optional<QString> replyTo, QString sender) {
            if (auto controller = controllerSlot->lock()) controller->onOwnerText(text, messageId, replyTo, sender);
        });
    agent->controller =
        std::make_shared<MachineChannelController>(scope, *deps_.copy, *deps_.inbox, *deps_.presence, controllerHooks(agent));
    *controllerSlot = agent->controller;
    if (deps_.restoredStateOf)
        if (const Json* mine = deps_.restoredStateOf(scope); mine && mine->is_object()) agent->controller->restoreState(*mine);
    // Activating a scope again replaces its earlier agent and moves the scope to the end of the
    // order, which keeps one agent per scope.
    std::erase_if(agents_, [&](const auto& a) { return a->scope == scope; });
    agents_.push_back(agent);
    agent->link->onStatusChanged = [this, weakOwner] {
        if (weakOwner.lock() && deps_.publish) deps_.publish();
    };
    co_await loadSettings(scope);
    // A failed first connection does not fail the activation: the agent stays listed and
    // onActivated still runs.
    try {
        co_await agent->link->connect();
    } catch (const std::exception& e) {
        kScopeAgentsLog.w("the identity's realtime connection keeps trying by itself", e);
    }
    // The run may have changed while settings loaded or the link connected; onActivated then stays
    // silent, as it speaks for the run that began this.
    if (generation != deps_.generation()) co_return;
    if (deps_.onActivated) deps_.onActivated(scope);
}

// The controller's reach back into the channel. Each hook holds the owner weakly: a controller
// that outlives the runtime finds it gone and does nothing.
MachineControllerHooks MachineScopeAgents::controllerHooks(const std::shared_ptr<MachineScopeAgent>& agent)
{
    const std::weak_ptr<void> weakOwner = deps_.lifeline();
    // The agent owns the controller, which gets these hooks, so a strong pointer back to the agent
    // or its link would form a cycle and neither would be freed.
    const std::weak_ptr<MachineScopeAgent> weakAgent = agent;
    const std::weak_ptr<MachineChannelLink> weakLink = agent->link;
    const QString scope = agent->scope;
    const QString conversationId = agent->creds.conversationId;
    MachineControllerHooks hooks;
    // Throws when the link is gone, so the controller learns that the text was not sent. The
    // locked pointer keeps the link alive until the send finishes.
    hooks.send = [weakLink](QString text) -> Task<QString> {
        auto link = weakLink.lock();
        if (!link) throw MachineChannelNotConnected();
        co_return co_await link->sendText(text);
    };
    hooks.persist = [this, weakOwner] {
        if (weakOwner.lock() && deps_.persist) deps_.persist();
    };
    // Reads the setting at each call, so a reload takes effect without rebuilding the hooks. With
    // the agent gone it answers true.
    hooks.ownerMessagesOn = [weakAgent] {
        auto a = weakAgent.lock();
        return !a || a->settings.ownerMessages;
    };
    hooks.statsOf = &MachineAwayMode::readStatsFromDisk;
    hooks.wakeSession = [this, weakOwner](QString sessionId) {
        if (weakOwner.lock() && deps_.wakeSession) deps_.wakeSession(sessionId);
    };
    hooks.onSessionAddressed = [this, weakOwner, scope](QString sessionId) {
        if (weakOwner.lock() && deps_.onSessionAddressed) deps_.onSessionAddressed(scope, sessionId);
    };
    hooks.createInProject = [this, weakOwner, scope](QString folder, QString task) -> Task<bool> {
        // Unlike the synchronous hooks, this one keeps the locked owner in its frame, because
        // deps_ belongs to it and the call is awaited.
        const std::shared_ptr<void> owner = weakOwner.lock();
        if (!owner || !deps_.createInProject) co_return false;
        Task<bool> creating = deps_.createInProject(scope, folder, task);
        co_return co_await creating;
    };
    // The hook returns at once and the settings write runs on its own; setSetting takes its own
    // lifeline for that.
    hooks.turnOwnerMessagesOff = [this, weakOwner, scope] {
        if (!weakOwner.lock()) return;
        fireAndForget("machine_channel.owner_messages_off",
                      setSetting(scope, QStringLiteral("owner-messages"), QStringLiteral("off")));
    };
    hooks.hasMainAgent = [this, weakOwner, conversationId] {
        return weakOwner.lock() && deps_.isMainAgentChat && deps_.isMainAgentChat(conversationId);
    };
    hooks.runMainAgentTurn = [this, weakOwner, conversationId](QString text, QString messageId,
                                                              std::optional<QString> replyTo, QString sender) -> Task<bool> {
        const std::shared_ptr<void> owner = weakOwner.lock();
        if (!owner || !deps_.runMainAgentTurn) co_return false;
        Task<bool> handing = deps_.runMainAgentTurn(conversationId, text, messageId, replyTo, sender);
        co_return co_await std::move(handing);
    };
    hooks.recentProjects = [this, weakOwner, scope] {
        if (!weakOwner.lock() || !deps_.recentProjects) return QList<MachineProjectEntry>();
        return deps_.recentProjects(scope);
    };
    return hooks;
}

MachineChannelSettings MachineScopeAgents::settingsOf(const QString& scope) const
{
    const auto agent = agentFor(scope);
    return agent ? agent->settings : MachineChannelSettings{};
}

QString MachineScopeAgents::settingsFileOf(const QString& scope) const
{
    const auto agent = agentFor(scope);
    return agent ? settingsStore_.fileFor(agent->creds.agentId) : QString();
}

// The agent is looked up once and held over the read, so the result goes to that agent even if the
// scope is replaced meanwhile. Until it finishes, the previous or default settings apply.
Task<void> MachineScopeAgents::loadSettings(QString scope)
{
    const std::shared_ptr<void> keep = deps_.lifeline();
    const auto agent = agentFor(scope);
    if (!agent) co_return;
    const MachineChannelSettings settings = co_await settingsStore_.load(agent->creds.agentId, settingsCopy_);
    agent->settings = settings;
}

// Writes the text, then reads it back through the store, so the settings in force are the ones
// parsed from the file. onSettingsSaved runs after that reload and can read the new values. A
// scope without an agent writes nothing.
Task<void> MachineScopeAgents::saveSettings(QString text, QString scope)
{
    const std::shared_ptr<void> keep = deps_.lifeline();
    const auto agent = agentFor(scope);
    if (!agent) co_return;
    co_await settingsStore_.save(agent->creds.agentId, text);
    co_await loadSettings(scope);
    if (deps_.onSettingsSaved) deps_.onSettingsSaved(scope);
}

// Renders the whole settings text from the values in memory with one key changed, such as
// "owner-messages" to "off", and saves it as a full replacement.
Task<void> MachineScopeAgents::setSetting(QString scope, QString key, QString value)
{
    const std::shared_ptr<void> keep = deps_.lifeline();
    const auto agent = agentFor(scope);
    if (!agent) co_return;
    const QString text = agent->settings.setValue(key, value).render();
    Task<void> saving = saveSettings(text, scope);
    co_await saving;
}

// False means either that no agent has this conversation or that its controller did not take the
// text.
bool MachineScopeAgents::routeInboundForHost(const QString& conversationId, const std::optional<QString>& replyToId,
                                             const QString& text)
{
    for (const auto& agent : agents_)
        if (agent->creds.conversationId == conversationId) return agent->controller->routeForHost(text, replyToId);
    return false;
}

// Stamps the message with the current time, not a sent time, and keeps it in the link of the agent
// whose conversation it is; other conversations are ignored.
void MachineScopeAgents::retainInbound(const QString& conversationId, const QString& messageId, const QString& senderName,
                                       const QString& text)
{
    for (const auto& agent : agents_)
        if (agent->creds.conversationId == conversationId && agent->link) {
            agent->link->retention().add({conversationId, senderName, text, Clock::current().now(), messageId});
            return;
        }
}

// Only takes the agent off the list; the link is not closed here, so the caller decides what
// happens to it. The registered name goes even when no agent was active.
std::shared_ptr<MachineScopeAgent> MachineScopeAgents::remove(const QString& scope)
{
    registeredNames_.erase(scope);
    const auto agent = agentFor(scope);
    if (agent) std::erase_if(agents_, [&](const auto& a) { return a == agent; });
    return agent;
}

// A moved-from vector has no guaranteed content, so clear() makes the list surely empty for the
// next run.
std::vector<std::shared_ptr<MachineScopeAgent>> MachineScopeAgents::takeAll()
{
    std::vector<std::shared_ptr<MachineScopeAgent>> agents = std::move(agents_);
    agents_.clear();
    return agents;
}
