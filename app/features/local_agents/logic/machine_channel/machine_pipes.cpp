/*
 * Keeps the live set of pipes, each pairing a stored record with a network link and an operator
 * that handles the owner's messages. A new pipe goes from createPipe, which may first ask for
 * consent, through mintPipe, which stores it, to activate, which wires link and operator together.
 * Binding ties a pipe to one running session, while releasing clears that tie but keeps the folder
 * as a hint for the next match. The store also holds pipes that are not live, so a pipe can be
 * activated on demand when it is bound. Coroutines take the lifeline before suspending, and
 * callbacks that outlive a call hold it weakly and do nothing much once it is gone.
 */
#include "app/features/local_agents/logic/machine_channel/machine_pipes.h"

#include "app/features/local_agents/data/agent_connect_api.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_controller.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_link.h"
#include "app/features/local_agents/logic/machine_channel/machine_inbox.h"
#include "app/features/local_agents/logic/machine_channel/machine_pipe_operator.h"
#include "app/features/local_agents/logic/machine_channel/machine_project_history.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/completer.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include <algorithm>

namespace {

constexpr Logger kMachinePipesLog("machine_channel.pipes");
constexpr Logger kPipeRemovalLog("machine_channel.removal");

// Prefers the message carried by AgentConnectException and falls back to what(), read as UTF-8.
// The pointer form of dynamic_cast yields null for other exception types instead of throwing.
QString pipeErrorTextOf(const std::exception& e)
{
    if (const auto* connect = dynamic_cast<const AgentConnectException*>(&e)) return connect->msg();
    return QString::fromUtf8(e.what());
}

QString pipeQuoted(const QString& name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

// The detail reaches whoever asked for the pipe, so it must read as a reason. The empty pipe field
// is what acquireForAfk checks before it tries to bind.
PipeCreateOutcome pipeFailure(const QString& detail)
{
    return PipeCreateOutcome{PipeCreateResult::failed, std::nullopt, detail};
}

} // namespace

// The store is built from deps_, not from the parameter, which has already been moved from. This
// needs deps_ to be declared before store_ in the class, since members initialise in declaration
// order.
MachinePipes::MachinePipes(MachinePipesDeps deps) : deps_(std::move(deps)), store_(deps_.supportDir, deps_.secure) {}

// Stops the operators only: links stay open and the entries stay in the map, so linkOf still finds
// them.
void MachinePipes::disposeOperators()
{
    for (const auto& [id, pipe] : pipes_) pipe->op->dispose();
}

// Empties the live set and hands the links to the caller, which has to close them. Stored records
// are untouched, so the pipes can be activated again later.
std::vector<std::shared_ptr<MachineChannelLink>> MachinePipes::detachAll()
{
    std::map<QString, std::shared_ptr<PipeRuntime>> pipes = std::move(pipes_);
    // A moved-from map is valid but its contents are unspecified, so it is cleared explicitly.
    pipes_.clear();
    spawnClaims_.clear();
    for (const auto& [id, pipe] : pipes) pipe->op->dispose();
    std::vector<std::shared_ptr<MachineChannelLink>> links;
    for (const auto& [id, pipe] : pipes) links.push_back(pipe->link);
    return links;
}

// Works for a pipe that is not live too: the link part is skipped, and the claim and stored record
// are still removed.
Task<void> MachinePipes::deletePipe(QString pipeAgentId)
{
    if (const auto it = pipes_.find(pipeAgentId); it != pipes_.end()) {
        const std::shared_ptr<PipeRuntime> entry = it->second;
        // Erased before the first suspension, so lookups made while the link is closing no longer
        // find the pipe. The local shared pointer keeps the entry alive until then.
        pipes_.erase(it);
        entry->op->dispose();
        try {
            co_await entry->link->dispose();
        } catch (const std::exception& e) {
            // A link that fails to close must not stop the stored record from being removed, or
            // the pipe would still be listed by pipesOf.
            kPipeRemovalLog.w("a deleted pipe's link did not close cleanly", e);
        }
    }
    // A claim left behind would let bindSpawnClaim pick this pipe for a session that starts later.
    spawnClaims_.erase(pipeAgentId);
    co_await store_.remove(pipeAgentId);
    deps_.publish();
}

// Does nothing for a pipe that is not live or has no bound session, so a repeated call sends no
// second banner.
Task<void> MachinePipes::unbindPipe(QString pipeAgentId)
{
    const auto it = pipes_.find(pipeAgentId);
    if (it == pipes_.end() || it->second->pipe.boundSessionId.isEmpty()) co_return;
    const std::shared_ptr<PipeRuntime> entry = it->second;
    // Only the session is cleared. The folder stays, so acquireForAfk can give this pipe back to a
    // session working in the same place.
    entry->pipe = entry->pipe.withBinding(QString(), entry->pipe.affinityCwd);
    co_await store_.saveOne(entry->pipe);
    // Sent detached, after the release is stored: a slow or failed banner neither delays nor
    // undoes it.
    fireAndForget("machine_channel.pipe_released", sendTextQuietly(entry->link, appL10n().machineChannelPipeBannerReleased(),
                                                                   kPipeRemovalLog, "the released banner was not sent"));
    deps_.publish();
}

// Falls back to the scope itself when the agent is unknown or has an empty nickname, so the result
// is empty only for an empty scope.
QString MachinePipes::mainAgentNameOf(const QString& scope) const
{
    const auto agent = deps_.agentOf(scope);
    if (agent && !agent->creds.nickname.isEmpty()) return agent->creds.nickname;
    return scope;
}

// Reads the store rather than the live map, so pipes that were never activated count towards the
// limit and the label choice. The label order also decides which free pipe acquireForAfk tries
// first.
Task<QList<MachinePipe>> MachinePipes::pipesOf(QString scope)
{
    const std::shared_ptr<void> keep = deps_.lifeline();
    const MachinePipeMap all = co_await store_.loadAll();
    QList<MachinePipe> out;
    for (const auto& [id, pipe] : all)
        if (pipe.ownerScope == scope) out.append(pipe);
    std::sort(out.begin(), out.end(), [](const MachinePipe& a, const MachinePipe& b) { return a.label < b.label; });
    co_return out;
}

// Covers live pipes only, since the connection state comes from the link. Sorting by scope and
// then label keeps each owner's pipes together.
QList<MachinePipeView> MachinePipes::views() const
{
    QList<MachinePipeView> out;
    for (const auto& [id, entry] : pipes_) {
        const auto owner = deps_.agentOf(entry->pipe.ownerScope);
        const QString nickname =
            owner && !owner->creds.nickname.isEmpty() ? owner->creds.nickname : entry->pipe.ownerScope;
        out.append({entry->pipe, nickname, entry->link && entry->link->isConnected()});
    }
    std::sort(out.begin(), out.end(), [](const MachinePipeView& a, const MachinePipeView& b) {
        if (a.pipe.ownerScope != b.pipe.ownerScope) return a.pipe.ownerScope < b.pipe.ownerScope;
        return a.pipe.label < b.pipe.label;
    });
    return out;
}

std::shared_ptr<PipeOperator> MachinePipes::operatorOf(const QString& pipeAgentId) const
{
    const auto it = pipes_.find(pipeAgentId);
    return it == pipes_.end() ? nullptr : it->second->op;
}

std::shared_ptr<MachineChannelLink> MachinePipes::linkOf(const QString& pipeAgentId) const
{
    const auto it = pipes_.find(pipeAgentId);
    return it == pipes_.end() ? nullptr : it->second->link;
}

// Mints at once when the policy allows it and the limit is not reached; otherwise posts a choice
// card and waits for the answer. Problems come back as a failed outcome with a detail, while a
// refusal or silence comes back as denied or expired.
Task<PipeCreateOutcome> MachinePipes::createPipe(QString scope, QString sessionId)
{
    const std::shared_ptr<void> keep = deps_.lifeline();
    try {
        co_await deps_.ensureActivated(scope);
    } catch (const std::exception& e) {
        co_return pipeFailure(QStringLiteral("activation failed: ") + pipeErrorTextOf(e));
    }
    const auto agent = deps_.agentOf(scope);
    if (!agent) co_return pipeFailure(QStringLiteral("scope is not activated"));
    const MachineChannelSettings settings = agent->settings;
    const QList<MachinePipe> pipes = co_await pipesOf(scope);
    const std::optional<QString> label = nextPipeLabel(pipes, scope);
    if (!label) co_return pipeFailure(QStringLiteral("pipe labels exhausted (A-Z)"));
    const QString name = machinePipeDisplayName(*label);
    // The limit forces a question rather than a refusal. With pipeMax 3, a third pipe is minted
    // silently under the allow policy, but a fourth (size 3 >= 3) needs an answer.
    const bool overLimit = pipes.size() >= settings.pipeMax;
    if (!settings.pipeCreateAsk && !overLimit) {
        Task<PipeCreateOutcome> minting = mintPipe(scope, *label, name);
        co_return co_await minting;
    }
    const QString question = overLimit ? appL10n().machineChannelPipeCreateOverLimit(name, int(pipes.size()), settings.pipeMax)
                                       : appL10n().machineChannelPipeCreateQuestion(name);
    // The order matters, because the handler reads the choice by index: 0 allows once, 1 also
    // saves the policy, 2 declines.
    const QStringList options{appL10n().machineChannelPipeAllowOnce(), appL10n().machineChannelPipeAllowAlways(),
                              appL10n().machineChannelAssetDeny()};
    // Shared between this coroutine and the handler. Each path through the handler completes it
    // once, which is what lets the wait at the end finish.
    auto outcome = std::make_shared<Completer<PipeCreateOutcome>>();
    const std::weak_ptr<void> weak = keep;
    const QString pipeLabel = *label;
    MachineDecisionHandler handler = [this, weak, scope, pipeLabel, name, outcome](MachineDecision d) -> Task<QString> {
        const std::shared_ptr<void> me = weak.lock();
        // Tested first because a timeout needs nothing from this object, and it must be reported
        // as expired rather than denied.
        if (d.timedOut) {
            outcome->complete(PipeCreateOutcome{PipeCreateResult::expired, std::nullopt, QString()});
            co_return QStringLiteral("PIPE_EXPIRED: the request to create ") + pipeQuoted(name) +
                QStringLiteral(" got no answer. Never treat silence as consent.");
        }
        // Anything but index 0 or 1 is a refusal, including a typed reply without a choice. The
        // typed words are passed on in the returned text.
        if (!me || !d.choice || *d.choice > 1) {
            outcome->complete(PipeCreateOutcome{PipeCreateResult::denied, std::nullopt, QString()});
            const QString said = d.said.value_or(QString()).trimmed();
            if (!said.isEmpty())
                co_return QStringLiteral("PIPE_DENIED: your partner declined creating ") + pipeQuoted(name) +
                    QStringLiteral(" and said: ") + said;
            co_return QStringLiteral("PIPE_DENIED: your partner declined creating ") + pipeQuoted(name) +
                QStringLiteral(".");
        }
        if (*d.choice == 1) {
            try {
                Task<void> allowing = deps_.setSetting(scope, QStringLiteral("pipe-create"), QStringLiteral("allow"));
                co_await allowing;
            } catch (const std::exception& e) {
                // Failing to save the policy costs only the "always" part: the pipe just approved
                // is still minted, and the next request asks again.
                kMachinePipesLog.w("the pipe policy could not be saved", e);
            }
        }
        Task<PipeCreateOutcome> minting = mintPipe(scope, pipeLabel, name);
        const PipeCreateOutcome minted = co_await minting;
        outcome->complete(minted);
        if (minted.result == PipeCreateResult::created)
            co_return QStringLiteral("PIPE_CREATED: ") + pipeQuoted(name) + QStringLiteral(" is ready.");
        co_return QStringLiteral("PIPE_FAILED: creating ") + pipeQuoted(name) + QStringLiteral(" did not go through: ") +
            minted.detail;
    };
    Task<std::optional<QString>> posting =
        agent->controller->postDecision(QStringLiteral("pipe_create"), std::move(handler), options, kMachinePipeCardPatienceMs,
                                        question, sessionId, QStringLiteral("halvorn"));
    const std::optional<QString> blocked = co_await posting;
    // A returned value is the reason the card was blocked. Waiting on the outcome here could hang,
    // as no answer would arrive to complete it.
    if (blocked) co_return pipeFailure(*blocked);
    Task<PipeCreateOutcome> waiting = outcome->future();
    co_return co_await waiting;
}

// Creates the identity, stores the record, then activates it, in that order, so a pipe goes live
// only after it is saved. An exception at any of these steps becomes a failed outcome. A
// connection that cannot be opened does not count, because activate logs that and returns
// normally.
Task<PipeCreateOutcome> MachinePipes::mintPipe(QString scope, QString label, QString displayName)
{
    const std::shared_ptr<void> keep = deps_.lifeline();
    try {
        Task<MachineChannelCreds> creating = createMachineIdentity(deps_.api, deps_.mintConnectCode, displayName);
        const MachineChannelCreds creds = co_await creating;
        MachinePipe pipe;
        pipe.ownerScope = scope;
        pipe.creds = creds;
        pipe.label = label;
        co_await store_.saveOne(pipe);
        co_await activate(pipe);
        deps_.publish();
        co_return PipeCreateOutcome{PipeCreateResult::created, pipe, QString()};
    } catch (const std::exception& e) {
        co_return pipeFailure(pipeErrorTextOf(e));
    }
}

// Lets releaseAll carry on with the remaining pipes when one record cannot be written.
Task<void> MachinePipes::savePipeQuietly(MachinePipe pipe)
{
    const std::shared_ptr<void> keep = deps_.lifeline();
    try {
        co_await store_.saveOne(pipe);
    } catch (const std::exception& e) {
        kMachinePipesLog.w("a pipe change was not saved", e);
    }
}

// Safe to repeat: an already live pipe only gets its record replaced and keeps its link and
// operator. For a new one, the entry owns both, so their callbacks refer back to the entry and
// link weakly; strong references would form a cycle that is never freed.
Task<void> MachinePipes::activate(MachinePipe pipe)
{
    const std::shared_ptr<void> keep = deps_.lifeline();
    const QString id = pipe.creds.agentId;
    if (const auto it = pipes_.find(id); it != pipes_.end()) {
        it->second->pipe = pipe;
        co_return;
    }
    auto entry = std::make_shared<PipeRuntime>();
    entry->pipe = pipe;
    const std::weak_ptr<void> weak = keep;
    std::weak_ptr<PipeRuntime> weakEntry = entry;
    entry->link = std::make_shared<MachineChannelLink>(
        deps_.api, pipe.creds,
        [this, weak, weakEntry](MachineChannelCreds refreshed) -> Task<void> {
            const std::shared_ptr<void> me = weak.lock();
            auto e = weakEntry.lock();
            if (!me || !e) co_return;
            // Updates the live record and saves that, not the copy passed to activate, so a
            // binding made in the meantime is not overwritten by an older state.
            e->pipe.creds = refreshed;
            co_await store_.saveOne(e->pipe);
        },
        [weakEntry](QString text, QString, std::optional<QString>, QString) {
            auto e = weakEntry.lock();
            if (!e || !e->op) return;
            // The operator and text are parameters, not captures: a coroutine copies its
            // parameters into its own frame, whereas captures would die with this local lambda
            // while the detached task still runs.
            auto run = [](std::shared_ptr<PipeOperator> op, QString text) -> Task<void> {
                Task<bool> handling = op->onOwnerText(text);
                co_await handling;
            };
            fireAndForget("machine_channel.pipe_owner_text", run(e->op, text));
        });
    std::weak_ptr<MachineChannelLink> weakLink = entry->link;
    const QString owner = pipe.ownerScope;
    PipeOperatorDeps d;
    d.send = [weakLink](QString text) -> Task<QString> {
        auto link = weakLink.lock();
        // Throws rather than returning an empty string, so the operator can tell that nothing was
        // sent.
        if (!link) throw MachineChannelNotConnected();
        co_return co_await link->sendText(text);
    };
    d.inbox = deps_.inbox;
    d.presence = deps_.presence;
    d.currentPipe = [weakEntry] {
        auto e = weakEntry.lock();
        return e ? e->pipe : MachinePipe{};
    };
    d.bindFromRemote = [this, weak, id](QString sessionId) -> Task<bool> {
        const std::shared_ptr<void> me = weak.lock();
        if (!me) co_return false;
        co_return co_await bindFromRemote(id, sessionId);
    };
    d.wake = [this, weak](QString sessionId) -> Task<WakeOutcome> {
        const std::shared_ptr<void> me = weak.lock();
        if (!me) co_return WakeOutcome::sessionUnknown;
        co_return co_await deps_.wake(sessionId);
    };
    d.mainAgentName = [this, weak, owner] {
        const std::shared_ptr<void> me = weak.lock();
        return me ? mainAgentNameOf(owner) : owner;
    };
    d.sessionTitleOf = deps_.sessionTitleOf;
    d.recentProjects = [this, weak, owner] {
        QStringList out;
        if (const std::shared_ptr<void> me = weak.lock())
            for (const MachineProjectEntry& p : deps_.projects->recentFor(owner)) out << p.cwd;
        return out;
    };
    d.remoteSessionOn = [this, weak, owner] {
        const std::shared_ptr<void> me = weak.lock();
        return me && deps_.settingsOf(owner).remoteSession;
    };
    d.spawnInProject = [this, weak, id, owner](QString folder, QString task) -> Task<bool> {
        const std::shared_ptr<void> me = weak.lock();
        if (!me) co_return false;
        co_return co_await spawnInProjectForPipe(id, owner, folder, task);
    };
    entry->op = std::make_shared<PipeOperator>(std::move(d));
    // The views include the connection state, so each status change has to be published.
    entry->link->onStatusChanged = [this, weak] {
        if (const std::shared_ptr<void> me = weak.lock()) deps_.publish();
    };
    // Registered before connecting, with the operator already in place. Messages can be handled as
    // soon as the link opens, and a second activate during the connect finds this entry instead of
    // building another.
    pipes_[id] = entry;
    try {
        co_await entry->link->connect();
    } catch (const std::exception& e) {
        // The entry stays in the map after a failed connect, so the pipe is still listed and can
        // be bound.
        kMachinePipesLog.w("a pipe's realtime connection keeps trying by itself", e);
    }
}

// Runs the binding as a step handed to onChain. The pointers refer to this coroutine's own
// parameters, which stay valid because it waits for the step to finish.
Task<bool> MachinePipes::bindPipe(QString pipeAgentId, QString sessionId)
{
    const std::shared_ptr<void> keep = deps_.lifeline();
    const QString* id = &pipeAgentId;
    const QString* session = &sessionId;
    Task<bool> step = deps_.onChain([this, id, session]() { return bindPipeInner(*id, *session); });
    co_return co_await step;
}

// Returns false, leaving the binding as it was, when the pipe is not stored or the session is not
// present. A stored pipe that is not live is activated first. bindPipe comes here through onChain,
// acquireForAfk directly.
Task<bool> MachinePipes::bindPipeInner(QString pipeAgentId, QString sessionId)
{
    const std::shared_ptr<void> keep = deps_.lifeline();
    if (pipes_.find(pipeAgentId) == pipes_.end()) {
        const MachinePipeMap stored = co_await store_.loadAll();
        const auto found = stored.find(pipeAgentId);
        if (found == stored.end()) co_return false;
        co_await activate(found->second);
    }
    // Looked up again because activation suspends, and the pipe may have been deleted meanwhile.
    const auto it = pipes_.find(pipeAgentId);
    if (it == pipes_.end()) co_return false;
    const std::shared_ptr<PipeRuntime> entry = it->second;
    const std::optional<PresentSession> session = deps_.presence->byId(sessionId);
    if (!session) co_return false;
    // The session's folder is recorded along with its id, and outlives the binding as the hint
    // used for later matching.
    entry->pipe = entry->pipe.withBinding(sessionId, session->cwd);
    // Stored before the banner and the remark, so the partner is not told of a connection that
    // failed to save.
    co_await store_.saveOne(entry->pipe);
    Task<std::optional<QString>> titling = deps_.sessionTitleOf(*session);
    const std::optional<QString> title = co_await titling;
    const QString banner = appL10n().machineChannelPipeBannerConnected(pipeBannerLabel(session->label(), title));
    Task<void> bannering = sendTextQuietly(entry->link, banner, kMachinePipesLog, "the connected banner was not sent");
    co_await bannering;
    Task<void> remarking = updatePipeRemark(entry->pipe, session->label());
    co_await remarking;
    deps_.publish();
    co_return true;
}

// Best effort: the binding already stands, so errors are only logged. It stops early when either
// hook is unset, when there is no current remark to read, or when pipeRemarkToWrite finds nothing
// to change.
Task<void> MachinePipes::updatePipeRemark(MachinePipe pipe, QString sessionLabel)
{
    const std::shared_ptr<void> keep = deps_.lifeline();
    if (!deps_.friendRemarkOf || !deps_.setFriendRemark) co_return;
    try {
        const std::optional<QString> current = deps_.friendRemarkOf(pipe.creds.userId);
        if (!current) co_return;
        const std::optional<QString> wanted = pipeRemarkToWrite(*current, pipe.creds.nickname, sessionLabel);
        if (!wanted) co_return;
        Task<void> setting = deps_.setFriendRemark(pipe.creds.userId, *wanted);
        co_await setting;
    } catch (const std::exception& e) {
        kMachinePipesLog.w("the pipe contact's remark was not updated", e);
    }
}

Task<bool> MachinePipes::bindFromRemote(QString pipeAgentId, QString sessionId)
{
    const std::shared_ptr<void> keep = deps_.lifeline();
    Task<bool> binding = bindPipe(pipeAgentId, sessionId);
    const bool bound = co_await binding;
    // Away mode is switched on only after a successful bind, and not again if it is already on.
    if (bound && !deps_.away()) {
        Task<int> stepping = deps_.setAway(true);
        co_await stepping;
    }
    co_return bound;
}

// Starts a session in the folder for a pipe and returns whether it was created. The binding itself
// comes later, when bindSpawnClaim sees a session in that folder and finds the claim left here.
Task<bool> MachinePipes::spawnInProjectForPipe(QString pipeAgentId, QString ownerScope, QString folder,
                                                        QString task)
{
    const std::shared_ptr<void> keep = deps_.lifeline();
    if (!deps_.settingsOf(ownerScope).remoteSession) co_return false;
    // Set before the session is started, so a session that shows up before createSessionIn returns
    // still finds it. A pipe holds one claim, and a newer request replaces the older.
    spawnClaims_[pipeAgentId] = SpawnClaim{Clock::current().nowMs(), folder};
    const std::weak_ptr<void> weak = keep;
    auto onExit = [this, weak, pipeAgentId, folder](int exitCode) {
        const std::shared_ptr<void> me = weak.lock();
        if (!me || exitCode == 0) return;
        // The link is looked up at exit time, not captured, so a pipe deleted meanwhile gets no
        // message.
        const auto link = linkOf(pipeAgentId);
        if (!link) return;
        fireAndForget("machine_channel.pipe_spawn_failed",
                      sendTextQuietly(link, appL10n().machineChannelPipeSpawnFailed(projectLabelOf(folder)), kMachinePipesLog,
                                      "the spawn failure was not sent"));
    };
    Task<WakeOutcome> creating = deps_.createSessionIn(folder, task, onExit);
    const WakeOutcome outcome = co_await creating;
    // A folder that no longer exists is dropped from the history, which is where the operator's
    // project choices come from.
    if (outcome == WakeOutcome::dirMissing) deps_.projects->remove(folder, ownerScope);
    if (outcome == WakeOutcome::created) co_return true;
    // Without this, an unrelated session opened in the same folder within the claim window would
    // be bound to the pipe.
    spawnClaims_.erase(pipeAgentId);
    co_return false;
}

// Gives a newly seen session to the first unexpired claim with exactly the same folder. If two
// pipes claimed one folder, the first session takes one claim and the other waits for the next
// session.
void MachinePipes::bindSpawnClaim(const QString& sessionId, const QString& cwd)
{
    const int64_t now = Clock::current().nowMs();
    std::optional<QString> claimed;
    for (auto it = spawnClaims_.begin(); it != spawnClaims_.end();) {
        // A claim aged exactly the window still counts; one millisecond more and it is dropped.
        // The loop runs on after a match so that expired claims are cleared in the same pass.
        if (now - it->second.atMs > kMachineSpawnClaimWindowMs) {
            it = spawnClaims_.erase(it);
            continue;
        }
        if (!claimed && it->second.folder == cwd) {
            claimed = it->first;
            it = spawnClaims_.erase(it);
            continue;
        }
        ++it;
    }
    if (!claimed) return;
    auto run = [](std::weak_ptr<void> weak, MachinePipes* pipes, QString pipeId, QString sessionId) -> Task<void> {
        const std::shared_ptr<void> me = weak.lock();
        if (!me) co_return;
        try {
            Task<bool> binding = pipes->bindPipe(pipeId, sessionId);
            co_await binding;
        } catch (const std::exception& e) {
            kMachinePipesLog.w("a spawned session could not be bound to its pipe", e);
        }
    };
    fireAndForget("machine_channel.spawn_bind", run(deps_.lifeline(), this, *claimed, sessionId));
}

// Finds a line for a session whose user goes away: a free pipe if there is one, otherwise a new
// one. With A last used in /x and B in /y, both free, a session in /y gets B, and one in /z gets
// A, the first by label.
Task<void> MachinePipes::acquireForAfk(QString sessionId)
{
    const std::shared_ptr<void> keep = deps_.lifeline();
    const std::optional<PresentSession> session = deps_.presence->byId(sessionId);
    if (!session || !deps_.agentOf(session->scope)) co_return;
    const QString scope = session->scope;
    const QList<MachinePipe> pipes = co_await pipesOf(scope);
    std::optional<MachinePipe> chosen;
    for (const MachinePipe& p : pipes)
        if (p.boundSessionId.isEmpty() && p.affinityCwd == session->cwd) {
            chosen = p;
            break;
        }
    if (!chosen)
        for (const MachinePipe& p : pipes)
            if (p.boundSessionId.isEmpty()) {
                chosen = p;
                break;
            }
    if (chosen) {
        Task<bool> binding = bindPipeInner(chosen->creds.agentId, sessionId);
        if (co_await binding)
            deps_.inbox->leaveFor(sessionId, QStringLiteral("Pipe ") + pipeQuoted(machinePipeDisplayName(chosen->label)) +
                                           QStringLiteral(" is now this session's line in Halvorn: messages your "
                                                          "partner sends there reach you directly."));
        // Returns even if the binding failed: a free pipe was found, so no new one is created.
        co_return;
    }
    // With no pipes yet and the ask policy on, no card is raised on the user's behalf. Once pipes
    // exist but are all bound, createPipe may ask.
    if (pipes.isEmpty() && deps_.settingsOf(scope).pipeCreateAsk) co_return;
    // Detached because createPipe can wait for an answer to its card, and the caller should not
    // wait with it.
    auto run = [](std::weak_ptr<void> weak, MachinePipes* pipes, QString scope, QString sessionId) -> Task<void> {
        const std::shared_ptr<void> me = weak.lock();
        if (!me) co_return;
        try {
            Task<PipeCreateOutcome> creating = pipes->createPipe(scope, sessionId);
            const PipeCreateOutcome outcome = co_await creating;
            // Denied, expired and failed outcomes carry no pipe, so there is nothing to bind.
            if (!outcome.pipe) co_return;
            Task<bool> binding = pipes->bindPipeInner(outcome.pipe->creds.agentId, sessionId);
            if (co_await binding)
                pipes->deps_.inbox->leaveFor(sessionId, QStringLiteral("Pipe ") +
                                                   pipeQuoted(machinePipeDisplayName(outcome.pipe->label)) +
                                                   QStringLiteral(" was created and is now this session's line in "
                                                                  "Halvorn."));
        } catch (const std::exception& e) {
            kMachinePipesLog.w("no pipe was created for the away session", e);
        }
    };
    fireAndForget("machine_channel.afk_pipe", run(keep, this, scope, sessionId));
}

// Clears the bindings of all live pipes, one after another, keeping their folders, and publishes
// once at the end.
Task<void> MachinePipes::releaseAll()
{
    const std::shared_ptr<void> keep = deps_.lifeline();
    // Iterates over a copy, since each await in the loop lets other code add or erase pipes, which
    // could invalidate an iterator into the map.
    const auto entries = pipes_;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const std::shared_ptr<PipeRuntime> entry = it->second;
        if (entry->pipe.boundSessionId.isEmpty()) continue;
        entry->pipe = entry->pipe.withBinding(QString(), entry->pipe.affinityCwd);
        co_await savePipeQuietly(entry->pipe);
        Task<void> releasing = sendTextQuietly(entry->link, appL10n().machineChannelPipeBannerReleased(), kMachinePipesLog,
                                               "the released banner was not sent");
        co_await releasing;
    }
    deps_.publish();
}
