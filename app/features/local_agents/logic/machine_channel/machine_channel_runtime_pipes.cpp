// The pipes of MachineChannelRuntime: creation with its approval card, activation with the
// pipe's own link and operator, binding and releasing, and away mode's pipe hand-out.
#include "app/features/local_agents/data/agent_connect_api.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_link.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_runtime.h"
#include "app/features/local_agents/logic/machine_channel/machine_pipe_operator.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include <algorithm>

namespace {

constexpr Logger kMachinePipesLog("machine_channel.pipes");

QString pipeErrorTextOf(const std::exception& e)
{
    if (const auto* connect = dynamic_cast<const AgentConnectException*>(&e)) return connect->msg();
    return QString::fromUtf8(e.what());
}

QString pipeQuoted(const QString& name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

PipeCreateOutcome pipeFailure(const QString& detail)
{
    return PipeCreateOutcome{PipeCreateResult::failed, std::nullopt, detail};
}

} // namespace

QString MachineChannelRuntime::mainAgentNameOf(const QString& scope) const
{
    const auto agent = agentFor(scope);
    if (agent && !agent->creds.nickname.isEmpty()) return agent->creds.nickname;
    return scope;
}

Task<QList<MachinePipe>> MachineChannelRuntime::pipesOf(QString scope)
{
    auto self = shared_from_this();
    const MachinePipeMap all = co_await pipeStore_.loadAll();
    QList<MachinePipe> out;
    for (const auto& [id, pipe] : all)
        if (pipe.ownerScope == scope) out.append(pipe);
    std::sort(out.begin(), out.end(), [](const MachinePipe& a, const MachinePipe& b) { return a.label < b.label; });
    co_return out;
}

QList<MachinePipeView> MachineChannelRuntime::pipeViews() const
{
    QList<MachinePipeView> out;
    for (const auto& [id, entry] : pipes_) {
        const auto owner = agentFor(entry->pipe.ownerScope);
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

std::shared_ptr<PipeOperator> MachineChannelRuntime::pipeOperatorOf(const QString& pipeAgentId) const
{
    const auto it = pipes_.find(pipeAgentId);
    return it == pipes_.end() ? nullptr : it->second->op;
}

std::shared_ptr<MachineChannelLink> MachineChannelRuntime::pipeLinkOf(const QString& pipeAgentId) const
{
    const auto it = pipes_.find(pipeAgentId);
    return it == pipes_.end() ? nullptr : it->second->link;
}

Task<PipeCreateOutcome> MachineChannelRuntime::createPipe(QString scope, QString sessionId)
{
    auto self = shared_from_this();
    try {
        co_await ensureActivated(scope);
    } catch (const std::exception& e) {
        co_return pipeFailure(QStringLiteral("activation failed: ") + pipeErrorTextOf(e));
    }
    const auto agent = agentFor(scope);
    if (!agent) co_return pipeFailure(QStringLiteral("scope is not activated"));
    const MachineChannelSettings settings = agent->settings;
    const QList<MachinePipe> pipes = co_await pipesOf(scope);
    const std::optional<QString> label = nextPipeLabel(pipes, scope);
    if (!label) co_return pipeFailure(QStringLiteral("pipe labels exhausted (A-Z)"));
    const QString name = machinePipeDisplayName(*label);
    const bool overLimit = pipes.size() >= settings.pipeMax;
    if (!settings.pipeCreateAsk && !overLimit) {
        Task<PipeCreateOutcome> minting = mintPipe(scope, *label, name);
        co_return co_await minting;
    }
    const QString question = overLimit ? appL10n().machineChannelPipeCreateOverLimit(name, int(pipes.size()), settings.pipeMax)
                                       : appL10n().machineChannelPipeCreateQuestion(name);
    const QStringList options{appL10n().machineChannelPipeAllowOnce(), appL10n().machineChannelPipeAllowAlways(),
                              appL10n().machineChannelAssetDeny()};
    auto outcome = std::make_shared<Completer<PipeCreateOutcome>>();
    std::weak_ptr<MachineChannelRuntime> weak = self;
    const QString pipeLabel = *label;
    MachineDecisionHandler handler = [weak, scope, pipeLabel, name, outcome](MachineDecision d) -> Task<QString> {
        auto me = weak.lock();
        if (d.timedOut) {
            outcome->complete(PipeCreateOutcome{PipeCreateResult::expired, std::nullopt, QString()});
            co_return QStringLiteral("PIPE_EXPIRED: the request to create ") + pipeQuoted(name) +
                QStringLiteral(" got no answer. Never treat silence as consent.");
        }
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
                Task<void> allowing = me->setSetting(scope, QStringLiteral("pipe-create"), QStringLiteral("allow"));
                co_await allowing;
            } catch (const std::exception& e) {
                kMachinePipesLog.w("the pipe policy could not be saved", e);
            }
        }
        Task<PipeCreateOutcome> minting = me->mintPipe(scope, pipeLabel, name);
        const PipeCreateOutcome minted = co_await minting;
        outcome->complete(minted);
        if (minted.result == PipeCreateResult::created)
            co_return QStringLiteral("PIPE_CREATED: ") + pipeQuoted(name) + QStringLiteral(" is ready.");
        co_return QStringLiteral("PIPE_FAILED: creating ") + pipeQuoted(name) + QStringLiteral(" did not go through: ") +
            minted.detail;
    };
    Task<std::optional<QString>> posting =
        agent->controller->postDecision(QStringLiteral("pipe_create"), std::move(handler), options, kPipeCardPatienceMs,
                                        question, sessionId, QStringLiteral("halvorn"));
    const std::optional<QString> blocked = co_await posting;
    if (blocked) co_return pipeFailure(*blocked);
    Task<PipeCreateOutcome> waiting = outcome->future();
    co_return co_await waiting;
}

Task<PipeCreateOutcome> MachineChannelRuntime::mintPipe(QString scope, QString label, QString displayName)
{
    auto self = shared_from_this();
    try {
        Task<MachineChannelCreds> creating = createMachineIdentity(deps_.api, deps_.mintConnectCode, displayName);
        const MachineChannelCreds creds = co_await creating;
        MachinePipe pipe;
        pipe.ownerScope = scope;
        pipe.creds = creds;
        pipe.label = label;
        co_await pipeStore_.saveOne(pipe);
        co_await activatePipe(pipe);
        publish();
        co_return PipeCreateOutcome{PipeCreateResult::created, pipe, QString()};
    } catch (const std::exception& e) {
        co_return pipeFailure(pipeErrorTextOf(e));
    }
}

Task<void> MachineChannelRuntime::savePipeQuietly(MachinePipe pipe)
{
    auto self = shared_from_this();
    try {
        co_await pipeStore_.saveOne(pipe);
    } catch (const std::exception& e) {
        kMachinePipesLog.w("a pipe change was not saved", e);
    }
}

Task<void> MachineChannelRuntime::activatePipe(MachinePipe pipe)
{
    auto self = shared_from_this();
    const QString id = pipe.creds.agentId;
    if (const auto it = pipes_.find(id); it != pipes_.end()) {
        it->second->pipe = pipe;
        co_return;
    }
    auto entry = std::make_shared<PipeRuntime>();
    entry->pipe = pipe;
    std::weak_ptr<MachineChannelRuntime> weak = self;
    std::weak_ptr<PipeRuntime> weakEntry = entry;
    entry->link = std::make_shared<MachineChannelLink>(
        deps_.api, pipe.creds,
        [weak, weakEntry](MachineChannelCreds refreshed) -> Task<void> {
            auto me = weak.lock();
            auto e = weakEntry.lock();
            if (!me || !e) co_return;
            e->pipe.creds = refreshed;
            co_await me->pipeStore_.saveOne(e->pipe);
        },
        [weakEntry](QString text, QString, std::optional<QString>, QString) {
            auto e = weakEntry.lock();
            if (!e || !e->op) return;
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
        if (!link) throw MachineChannelNotConnected();
        co_return co_await link->sendText(text);
    };
    d.inbox = &inbox_;
    d.presence = &presence_;
    d.currentPipe = [weakEntry] {
        auto e = weakEntry.lock();
        return e ? e->pipe : MachinePipe{};
    };
    d.bindFromRemote = [weak, id](QString sessionId) -> Task<bool> {
        auto me = weak.lock();
        if (!me) co_return false;
        co_return co_await me->bindFromRemote(id, sessionId);
    };
    d.wake = [weak](QString sessionId) -> Task<WakeOutcome> {
        auto me = weak.lock();
        if (!me) co_return WakeOutcome::sessionUnknown;
        co_return co_await me->wakeSessionOutcome(sessionId);
    };
    d.mainAgentName = [weak, owner] {
        auto me = weak.lock();
        return me ? me->mainAgentNameOf(owner) : owner;
    };
    d.sessionTitleOf = &MachineChannelRuntime::sessionTitleOf;
    d.recentProjects = [weak, owner] {
        QStringList out;
        if (auto me = weak.lock())
            for (const MachineProjectEntry& p : me->projects_.recentFor(owner)) out << p.cwd;
        return out;
    };
    d.remoteSessionOn = [weak, owner] {
        auto me = weak.lock();
        return me && me->settingsOf(owner).remoteSession;
    };
    d.spawnInProject = [weak, id, owner](QString folder, QString task) -> Task<bool> {
        auto me = weak.lock();
        if (!me) co_return false;
        co_return co_await me->spawnInProjectForPipe(id, owner, folder, task);
    };
    entry->op = std::make_shared<PipeOperator>(std::move(d));
    entry->link->onStatusChanged = [weak] {
        if (auto me = weak.lock()) me->publish();
    };
    pipes_[id] = entry;
    try {
        co_await entry->link->connect();
    } catch (const std::exception& e) {
        kMachinePipesLog.w("a pipe's realtime connection keeps trying by itself", e);
    }
}

Task<bool> MachineChannelRuntime::bindPipe(QString pipeAgentId, QString sessionId)
{
    auto self = shared_from_this();
    const QString* id = &pipeAgentId;
    const QString* session = &sessionId;
    Task<bool> step = chain_.run([this, id, session]() { return bindPipeInner(*id, *session); });
    co_return co_await step;
}

Task<bool> MachineChannelRuntime::bindPipeInner(QString pipeAgentId, QString sessionId)
{
    auto self = shared_from_this();
    if (pipes_.find(pipeAgentId) == pipes_.end()) {
        const MachinePipeMap stored = co_await pipeStore_.loadAll();
        const auto found = stored.find(pipeAgentId);
        if (found == stored.end()) co_return false;
        co_await activatePipe(found->second);
    }
    const auto it = pipes_.find(pipeAgentId);
    if (it == pipes_.end()) co_return false;
    const std::shared_ptr<PipeRuntime> entry = it->second;
    const std::optional<PresentSession> session = presence_.byId(sessionId);
    if (!session) co_return false;
    entry->pipe = entry->pipe.withBinding(sessionId, session->cwd);
    co_await pipeStore_.saveOne(entry->pipe);
    Task<std::optional<QString>> titling = sessionTitleOf(*session);
    const std::optional<QString> title = co_await titling;
    const QString banner = appL10n().machineChannelPipeBannerConnected(pipeBannerLabel(session->label(), title));
    Task<void> bannering = sendTextQuietly(entry->link, banner, kMachinePipesLog, "the connected banner was not sent");
    co_await bannering;
    Task<void> remarking = updatePipeRemark(entry->pipe, session->label());
    co_await remarking;
    publish();
    co_return true;
}

Task<void> MachineChannelRuntime::updatePipeRemark(MachinePipe pipe, QString sessionLabel)
{
    auto self = shared_from_this();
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

Task<bool> MachineChannelRuntime::bindFromRemote(QString pipeAgentId, QString sessionId)
{
    auto self = shared_from_this();
    Task<bool> binding = bindPipe(pipeAgentId, sessionId);
    const bool bound = co_await binding;
    if (bound && !away_) {
        Task<int> stepping = setAway(true);
        co_await stepping;
    }
    co_return bound;
}

Task<bool> MachineChannelRuntime::spawnInProjectForPipe(QString pipeAgentId, QString ownerScope, QString folder,
                                                        QString task)
{
    auto self = shared_from_this();
    if (!settingsOf(ownerScope).remoteSession) co_return false;
    spawnClaims_[pipeAgentId] = SpawnClaim{Clock::current().nowMs(), folder};
    std::weak_ptr<MachineChannelRuntime> weak = self;
    auto onExit = [weak, pipeAgentId, folder](int exitCode) {
        auto me = weak.lock();
        if (!me || exitCode == 0) return;
        const auto link = me->pipeLinkOf(pipeAgentId);
        if (!link) return;
        fireAndForget("machine_channel.pipe_spawn_failed",
                      sendTextQuietly(link, appL10n().machineChannelPipeSpawnFailed(projectLabelOf(folder)), kMachinePipesLog,
                                      "the spawn failure was not sent"));
    };
    Task<WakeOutcome> creating = createSessionIn(folder, task, onExit);
    const WakeOutcome outcome = co_await creating;
    if (outcome == WakeOutcome::dirMissing) projects_.remove(folder, ownerScope);
    if (outcome == WakeOutcome::created) co_return true;
    spawnClaims_.erase(pipeAgentId);
    co_return false;
}

void MachineChannelRuntime::bindSpawnClaim(const QString& sessionId, const QString& cwd)
{
    const int64_t now = Clock::current().nowMs();
    std::optional<QString> claimed;
    for (auto it = spawnClaims_.begin(); it != spawnClaims_.end();) {
        if (now - it->second.atMs > kSpawnClaimWindowMs) {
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
    auto run = [](std::weak_ptr<MachineChannelRuntime> weak, QString pipeId, QString sessionId) -> Task<void> {
        auto me = weak.lock();
        if (!me) co_return;
        try {
            Task<bool> binding = me->bindPipe(pipeId, sessionId);
            co_await binding;
        } catch (const std::exception& e) {
            kMachinePipesLog.w("a spawned session could not be bound to its pipe", e);
        }
    };
    fireAndForget("machine_channel.spawn_bind", run(weak_from_this(), *claimed, sessionId));
}

Task<void> MachineChannelRuntime::acquirePipeForAfk(QString sessionId)
{
    auto self = shared_from_this();
    const std::optional<PresentSession> session = presence_.byId(sessionId);
    if (!session || !agentFor(session->scope)) co_return;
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
            inbox_.leaveFor(sessionId, QStringLiteral("Pipe ") + pipeQuoted(machinePipeDisplayName(chosen->label)) +
                                           QStringLiteral(" is now this session's line in Halvorn: messages your "
                                                          "partner sends there reach you directly."));
        co_return;
    }
    if (pipes.isEmpty() && settingsOf(scope).pipeCreateAsk) co_return;
    auto run = [](std::weak_ptr<MachineChannelRuntime> weak, QString scope, QString sessionId) -> Task<void> {
        auto me = weak.lock();
        if (!me) co_return;
        try {
            Task<PipeCreateOutcome> creating = me->createPipe(scope, sessionId);
            const PipeCreateOutcome outcome = co_await creating;
            if (!outcome.pipe) co_return;
            Task<bool> binding = me->bindPipeInner(outcome.pipe->creds.agentId, sessionId);
            if (co_await binding)
                me->inbox_.leaveFor(sessionId, QStringLiteral("Pipe ") +
                                                   pipeQuoted(machinePipeDisplayName(outcome.pipe->label)) +
                                                   QStringLiteral(" was created and is now this session's line in "
                                                                  "Halvorn."));
        } catch (const std::exception& e) {
            kMachinePipesLog.w("no pipe was created for the away session", e);
        }
    };
    fireAndForget("machine_channel.afk_pipe", run(self, scope, sessionId));
}

Task<void> MachineChannelRuntime::releaseAllPipes()
{
    auto self = shared_from_this();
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
    publish();
}
