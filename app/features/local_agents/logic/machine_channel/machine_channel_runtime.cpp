#include "app/features/local_agents/logic/machine_channel/machine_channel_runtime.h"

#include "app/core/network/env.h"
#include "app/features/local_agents/data/agent_connect_api.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_link.h"
#include "app/features/local_agents/logic/machine_channel/machine_pipe_operator.h"
#include "app/features/local_agents/logic/machine_channel/session_stats.h"
#include "platform/async/fire_and_forget.h"
#include "platform/async/worker.h"
#include "platform/log/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimeZone>

namespace {

constexpr Logger kMachineRuntimeLog("machine_channel.runtime");

const QString kMutedText = QStringLiteral(
    "CHANNEL_MUTED: your partner turned remote prompts off for this computer, so nothing can reach them from here. "
    "Continue at the terminal and wait for them.");
const QString kAwayText = QStringLiteral(
    "Your partner has stepped away from this computer. Until they say they are back: ask over the Halvorn channel at "
    "decision points, notify at milestones, and never end the work in silence.");
const QString kBackText = QStringLiteral("Your partner is back at this computer.");

QString errorTextOf(const std::exception& e)
{
    if (const auto* connect = dynamic_cast<const AgentConnectException*>(&e)) return connect->msg();
    return QString::fromUtf8(e.what());
}

} // namespace

std::optional<QDateTime> machineTokenExpiry(const QString& token)
{
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() < 2) return std::nullopt;
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    const std::optional<Json> claims = json::tryParse(decoded.decoded.toStdString());
    if (!claims || !claims->is_object()) return std::nullopt;
    const Json* exp = json::find(*claims, "exp");
    if (!exp || !exp->is_number()) return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(int64_t(exp->get<double>() * 1000), Qt::UTC);
}

MachineChannelRuntime::MachineChannelRuntime(MachineChannelRuntimeDeps deps)
    : deps_(std::move(deps)),
      credsStore_(deps_.supportDir, deps_.secure),
      stateStore_(deps_.supportDir),
      pipeStore_(deps_.supportDir, deps_.secure),
      settingsStore_(deps_.supportDir),
      copy_([this] {
          const auto agent = agentFor(QString());
          if (agent && !agent->creds.nickname.isEmpty()) return agent->creds.nickname;
          return deps_.defaultName ? deps_.defaultName() : machineDeviceHostname();
      }),
      presence_(deps_.isRunning),
      projects_(deps_.home),
      wake_(std::make_unique<MachineChannelWake>(presence_, inbox_, deps_.wake))
{
}

MachineChannelRuntime::~MachineChannelRuntime()
{
    rearm_.cancel();
    watcher_.reset();
    for (const auto& agent : agents_) {
        agent->reportTimer.cancel();
        agent->controller->dispose();
    }
    for (const auto& [id, pipe] : pipes_) pipe->op->dispose();
    if (server_) server_->stop();
}

QString MachineChannelRuntime::origin() const
{
    if (!deps_.apiOrigin.isEmpty()) return deps_.apiOrigin;
    if (deps_.api && !deps_.api->origin().isEmpty()) return deps_.api->origin();
    return Env::apiOrigin();
}

QString MachineChannelRuntime::discoveryPath() const
{
    return QDir(deps_.supportDir).filePath(QStringLiteral("machine_channel.json"));
}

std::optional<quint16> MachineChannelRuntime::port() const
{
    return server_ ? server_->port() : std::nullopt;
}

std::shared_ptr<MachineChannelRuntime::MachineAgent> MachineChannelRuntime::agentFor(const QString& scope) const
{
    for (const auto& agent : agents_)
        if (agent->scope == scope) return agent;
    return nullptr;
}

std::shared_ptr<MachineChannelController> MachineChannelRuntime::controllerOf(const QString& scope) const
{
    const auto agent = agentFor(scope);
    return agent ? agent->controller : nullptr;
}

std::shared_ptr<MachineChannelLink> MachineChannelRuntime::linkOf(const QString& scope) const
{
    const auto agent = agentFor(scope);
    return agent ? agent->link : nullptr;
}

QString MachineChannelRuntime::settingsFileOf(const QString& scope) const
{
    const auto agent = agentFor(scope);
    return agent ? settingsStore_.fileFor(agent->creds.agentId) : QString();
}

MachineChannelSettings MachineChannelRuntime::settingsOf(const QString& scope) const
{
    const auto agent = agentFor(scope);
    return agent ? agent->settings : MachineChannelSettings{};
}

// ---- lifecycle ----------------------------------------------------------------------------

Task<void> MachineChannelRuntime::start()
{
    auto self = shared_from_this();
    Task<void> step = chain_.run([this]() { return doStart(); });
    co_await step;
}

Task<void> MachineChannelRuntime::stop()
{
    auto self = shared_from_this();
    Task<void> step = chain_.run([this]() { return doStop(); });
    co_await step;
}

Task<void> MachineChannelRuntime::doStart()
{
    if (server_) co_return;
    ++generation_;
    server_ = std::make_unique<MachineChannelServer>(MachineChannelServer::mintToken(), inbox_, presence_,
                                                     verbHandlers(), registrationHooks());
    std::exception_ptr failure;
    try {
        restoreFromStateFile();

        const MachineCredsList stored = co_await credsStore_.loadAll();
        for (const auto& [scope, creds] : stored) {
            if (agentFor(scope)) continue;
            try {
                co_await activate(scope, creds);
            } catch (const std::exception& e) {
                kMachineRuntimeLog.w("a stored identity could not be activated", e);
            }
        }
        const MachinePipeMap pipes = co_await pipeStore_.loadAll();
        for (const auto& [id, pipe] : pipes) {
            try {
                co_await activatePipe(pipe);
            } catch (const std::exception& e) {
                kMachineRuntimeLog.w("a stored pipe could not be activated", e);
            }
        }
        server_->start();
        server_->writeDiscovery(discoveryPath());
        watchDiscovery();
        publish();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    // Undo the half-done start, so the next sync starts afresh instead of seeing it running.
    co_await teardown(/*clearDiscovery=*/true);
    std::rethrow_exception(failure);
}

void MachineChannelRuntime::restoreFromStateFile()
{
    restoredState_ = stateStore_.load();
    const Json* away = json::find(restoredState_, "away");
    const Json* granted = json::find(restoredState_, "prompts_granted");
    away_ = away && away->is_boolean() && away->get<bool>();
    promptsGranted_ = granted && granted->is_boolean() && granted->get<bool>();
    static const Json none;
    const Json* inbox = json::find(restoredState_, "inbox");
    inbox_.restoreState(inbox ? *inbox : none);
    const Json* projects = json::find(restoredState_, "projects");
    projects_.restoreState(projects ? *projects : none);
    inbox_.onChange = [this] { persistState(); };
    projects_.onChange = [this] { persistState(); };
}

Task<void> MachineChannelRuntime::doStop()
{
    if (!server_) co_return;
    co_await teardown(/*clearDiscovery=*/true);
}

Task<void> MachineChannelRuntime::teardown(bool clearDiscovery)
{
    ++generation_;
    rearm_.cancel();
    watcher_.reset();
    std::unique_ptr<MachineChannelServer> server = std::move(server_);
    std::vector<std::shared_ptr<MachineAgent>> agents = std::move(agents_);
    agents_.clear();
    std::map<QString, std::shared_ptr<PipeRuntime>> pipes = std::move(pipes_);
    pipes_.clear();
    spawnClaims_.clear();
    for (const auto& [id, pipe] : pipes) pipe->op->dispose();
    inbox_.onChange = nullptr;
    projects_.onChange = nullptr;
    for (const auto& agent : agents) {
        agent->reportTimer.cancel();
        agent->controller->dispose();
    }
    const QString token = server ? server->token() : QString();
    if (server) server->stop();
    for (const auto& agent : agents) {
        try {
            co_await agent->link->dispose();
        } catch (const std::exception& e) {
            kMachineRuntimeLog.w("a link did not close cleanly", e);
        }
    }
    for (const auto& [id, pipe] : pipes) {
        try {
            co_await pipe->link->dispose();
        } catch (const std::exception& e) {
            kMachineRuntimeLog.w("a pipe link did not close cleanly", e);
        }
    }
    co_await stateStore_.idle();
    if (clearDiscovery && server) {
        const std::optional<QString> owner = MachineChannelServer::discoveryToken(discoveryPath());
        if ((!owner || *owner == token) && QFile::exists(discoveryPath())) QFile::remove(discoveryPath());
    }
    publish();
}

QString MachineChannelRuntime::nicknameFor(const QString& scope) const
{
    const auto it = registeredNames_.find(scope);
    if (it != registeredNames_.end()) return it->second;
    const QString host = deps_.defaultName ? deps_.defaultName() : machineDeviceHostname();
    return scope.isEmpty() ? host : host + QStringLiteral(" · ") + scope;
}

Task<void> MachineChannelRuntime::ensureActivated(QString scope)
{
    auto self = shared_from_this();
    if (agentFor(scope)) co_return;
    if (const auto it = activating_.find(scope); it != activating_.end()) {
        const std::shared_ptr<Completer<void>> shared = it->second;
        co_await shared->future();
        co_return;
    }
    if (!server_) throw std::runtime_error("the machine channel is not running");
    auto done = std::make_shared<Completer<void>>();
    activating_[scope] = done;
    const uint64_t generation = generation_;
    auto stillThisRun = [this, generation] {
        if (generation_ != generation || !server_) throw std::runtime_error("the machine channel stopped");
    };
    try {
        const MachineCredsList stored = co_await credsStore_.loadAll();
        std::optional<MachineChannelCreds> creds;
        for (const auto& [s, c] : stored)
            if (s == scope) creds = c;
        if (!creds) {
            const QString nickname = nicknameFor(scope);
            Task<MachineChannelCreds> creating = createMachineIdentity(deps_.api, deps_.mintConnectCode, nickname);
            creds = co_await creating;
        }
        stillThisRun();
        co_await credsStore_.saveOne(scope, *creds);
        stillThisRun();
        co_await activate(scope, *creds);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (activating_[scope] == done) activating_.erase(scope);
        done->completeError(failure);
        std::rethrow_exception(failure);
    }
    if (activating_[scope] == done) activating_.erase(scope);
    done->complete();
}

Task<void> MachineChannelRuntime::activate(QString scope, MachineChannelCreds creds)
{
    auto self = shared_from_this();
    const uint64_t generation = generation_;
    auto agent = std::make_shared<MachineAgent>();
    agent->scope = scope;
    agent->creds = creds;
    std::weak_ptr<MachineChannelRuntime> weakRuntime = self;
    std::weak_ptr<MachineAgent> weakAgent = agent;
    auto controllerSlot = std::make_shared<std::weak_ptr<MachineChannelController>>();
    agent->link = std::make_shared<MachineChannelLink>(
        deps_.api, creds,
        [weakRuntime, scope](MachineChannelCreds refreshed) -> Task<void> {
            auto me = weakRuntime.lock();
            if (!me) co_return;
            co_await me->credsStore_.saveOne(scope, refreshed);
        },
        [controllerSlot](QString text, QString messageId, std::optional<QString> replyTo, QString sender) {
            if (auto controller = controllerSlot->lock()) controller->onOwnerText(text, messageId, replyTo, sender);
        });
    std::weak_ptr<MachineChannelLink> weakLink = agent->link;
    MachineControllerHooks hooks;
    hooks.send = [weakLink](QString text) -> Task<QString> {
        auto link = weakLink.lock();
        if (!link) throw MachineChannelNotConnected();
        co_return co_await link->sendText(text);
    };
    hooks.persist = [weakRuntime] {
        if (auto me = weakRuntime.lock()) me->persistState();
    };
    hooks.ownerMessagesOn = [weakAgent] {
        auto a = weakAgent.lock();
        return !a || a->settings.ownerMessages;
    };
    hooks.statsOf = &MachineChannelRuntime::readStatsFromDisk;
    hooks.wakeSession = [weakRuntime](QString sessionId) {
        auto me = weakRuntime.lock();
        if (!me) return;
        auto run = [](std::shared_ptr<MachineChannelRuntime> me, QString sessionId) -> Task<void> {
            Task<WakeOutcome> waking = me->wakeSessionOutcome(sessionId);
            co_await waking;
        };
        fireAndForget("machine_channel.wake", run(me, sessionId));
    };
    hooks.onSessionAddressed = [weakRuntime, scope](QString sessionId) {
        if (auto me = weakRuntime.lock()) me->maybeSuggestPipe(scope, sessionId);
    };
    hooks.createInProject = [weakRuntime, scope](QString folder, QString task) -> Task<bool> {
        auto me = weakRuntime.lock();
        if (!me) co_return false;
        Task<bool> creating = me->createFromOwner(scope, folder, task);
        co_return co_await creating;
    };
    hooks.turnOwnerMessagesOff = [weakRuntime, scope] {
        auto me = weakRuntime.lock();
        if (!me) return;
        fireAndForget("machine_channel.owner_messages_off",
                      me->setSetting(scope, QStringLiteral("owner-messages"), QStringLiteral("off")));
    };
    const QString conversationId = creds.conversationId;
    hooks.hasMainAgent = [weakRuntime, conversationId] {
        auto me = weakRuntime.lock();
        return me && me->deps_.isMainAgentChat && me->deps_.isMainAgentChat(conversationId);
    };
    hooks.runMainAgentTurn = [weakRuntime, conversationId](QString text, QString messageId, std::optional<QString> replyTo,
                                                          QString sender) -> Task<bool> {
        auto me = weakRuntime.lock();
        if (!me || !me->deps_.runMainAgentTurn) co_return false;
        Task<bool> handing = me->deps_.runMainAgentTurn(conversationId, text, messageId, replyTo, sender);
        co_return co_await std::move(handing);
    };
    hooks.recentProjects = [weakRuntime, scope] {
        auto me = weakRuntime.lock();
        return me ? me->projects_.recentFor(scope) : QList<MachineProjectEntry>();
    };
    agent->controller = std::make_shared<MachineChannelController>(scope, copy_, inbox_, presence_, std::move(hooks));
    *controllerSlot = agent->controller;
    if (const Json* snapshots = json::find(restoredState_, "agents"); snapshots && snapshots->is_object())
        if (const Json* mine = json::find(*snapshots, scope.toStdString()); mine && mine->is_object())
            agent->controller->restoreState(*mine);
    std::erase_if(agents_, [&](const auto& a) { return a->scope == scope; });
    agents_.push_back(agent);
    agent->link->onStatusChanged = [weakRuntime] {
        if (auto me = weakRuntime.lock()) me->publish();
    };
    co_await loadSettings(scope);
    try {
        co_await agent->link->connect();
    } catch (const std::exception& e) {
        kMachineRuntimeLog.w("the identity's realtime connection keeps trying by itself", e);
    }
    if (generation != generation_) co_return;
    startReporting(scope);
    publish();
    fireAndForget("machine_channel.greet", greetOnce(scope));
}

Task<void> MachineChannelRuntime::loadSettings(QString scope)
{
    auto self = shared_from_this();
    const auto agent = agentFor(scope);
    if (!agent) co_return;
    const MachineChannelSettings settings = co_await settingsStore_.load(agent->creds.agentId, settingsCopy_);
    agent->settings = settings;
}

Task<void> MachineChannelRuntime::saveSettings(QString text, QString scope)
{
    auto self = shared_from_this();
    const auto agent = agentFor(scope);
    if (!agent) co_return;
    co_await settingsStore_.save(agent->creds.agentId, text);
    co_await loadSettings(scope);
    restartReporting(scope);
}

Task<void> MachineChannelRuntime::setSetting(QString scope, QString key, QString value)
{
    auto self = shared_from_this();
    const auto agent = agentFor(scope);
    if (!agent) co_return;
    const QString text = agent->settings.setValue(key, value).render();
    Task<void> saving = saveSettings(text, scope);
    co_await saving;
}

// ---- verbs --------------------------------------------------------------------------------

MachineVerbHandlers MachineChannelRuntime::verbHandlers()
{
    MachineVerbHandlers v;
    v.ask = [this](MachineAsk ask) { return askVerb(std::move(ask)); };
    v.notify = [this](QString text, QString source, QString sessionId, QString scope) {
        return notifyVerb(std::move(text), std::move(source), std::move(sessionId), std::move(scope));
    };
    v.away = [this](bool away, QString sessionId) { return setAway(away, std::move(sessionId)); };
    v.token = [this](QString scope) { return tokenVerb(std::move(scope)); };
    v.fetch = [this](QString scope, QString conversation, int limit) {
        return fetchVerb(std::move(scope), std::move(conversation), limit);
    };
    v.other = [this](QString verb, Json body, QString sessionId, QString scope) {
        return otherVerb(std::move(verb), std::move(body), std::move(sessionId), std::move(scope));
    };
    return v;
}

MachineRegistrationHooks MachineChannelRuntime::registrationHooks()
{
    MachineRegistrationHooks h;
    h.recordProject = [this](QString cwd, QString scope) { projects_.record(cwd, scope); };
    h.setScopeName = [this](QString scope, QString name) { registeredNames_[scope] = name; };
    h.spawnBind = [this](QString sessionId, QString cwd, QString scope) {
        bindSpawnClaim(sessionId, cwd);
        suggestForSpawnedSession(sessionId, cwd, scope);
    };
    h.ensureSkillMainAgent = [this](QString scope) {
        fireAndForget("machine_channel.skill", ensureSkillMainAgent(scope));
    };
    h.declareService = [this](QString scope, DeclaredServiceSpec spec) {
        fireAndForget("machine_channel.declare", declareService(scope, spec));
    };
    h.serveError = [this](QString scope) -> std::optional<QString> {
        const auto it = serviceNotes_.find(scope);
        return it == serviceNotes_.end() ? std::nullopt : std::optional<QString>(it->second);
    };
    h.serveOk = [this](QString scope) -> std::optional<QString> {
        const auto it = declaredServiceIds_.find(scope);
        return it == declaredServiceIds_.end() ? std::nullopt : std::optional<QString>(it->second);
    };
    return h;
}

Task<MachineChannelRuntime::VerbGate> MachineChannelRuntime::gate(QString scope)
{
    auto self = shared_from_this();
    VerbGate gated;
    if (!settingsOf(scope).remotePrompts) {
        gated.stopped.blocked = kMutedText;
        co_return gated;
    }
    try {
        co_await ensureActivated(scope);
    } catch (const std::exception& e) {
        gated.stopped.blocked = QStringLiteral("CHANNEL_ERROR: activation failed: ") + errorTextOf(e);
        co_return gated;
    }
    gated.agent = agentFor(scope);
    if (!gated.agent) gated.stopped.blocked = QStringLiteral("CHANNEL_ERROR: activation failed: the machine channel stopped");
    co_return gated;
}

Task<MachineVerbOutcome> MachineChannelRuntime::askVerb(MachineAsk ask)
{
    auto self = shared_from_this();
    const auto gated = co_await gate(ask.scope);
    if (!gated.agent) co_return gated.stopped;
    const std::shared_ptr<MachineAgent>& agent = gated.agent;
    MachineVerbOutcome outcome;
    outcome.blocked = co_await agent->controller->postAsk(ask);
    co_return outcome;
}

Task<MachineVerbOutcome> MachineChannelRuntime::notifyVerb(QString text, QString source, QString sessionId, QString scope)
{
    auto self = shared_from_this();
    MachineVerbOutcome outcome;
    if (!settingsOf(scope).remotePrompts) {
        outcome.blocked = kMutedText;
        co_return outcome;
    }
    try {
        co_await ensureActivated(scope);
    } catch (const std::exception& e) {
        outcome.error = errorTextOf(e);
        co_return outcome;
    }
    const auto agent = agentFor(scope);
    if (!agent) {
        outcome.error = QStringLiteral("the machine channel stopped");
        co_return outcome;
    }
    outcome.blocked = co_await agent->controller->notify(text, source, sessionId);
    co_return outcome;
}

Task<MachineVerbOutcome> MachineChannelRuntime::tokenVerb(QString scope)
{
    auto self = shared_from_this();
    const auto gated = co_await gate(scope);
    if (!gated.agent) co_return gated.stopped;
    const std::shared_ptr<MachineAgent>& agent = gated.agent;
    MachineVerbOutcome outcome;
    const QString token = agent->link->accessToken();
    outcome.extra["token"] = token.toStdString();
    outcome.extra["api_base"] = Env::apiBaseUrlFor(origin()).toStdString();
    outcome.extra["media_upload"] = (Env::stripTrailingSlash(origin()) + QStringLiteral("/media/upload")).toStdString();
    if (const std::optional<QDateTime> expiry = machineTokenExpiry(token))
        outcome.extra["expires_at"] = expiry->toUTC().toString(Qt::ISODateWithMs).toStdString();
    co_return outcome;
}

Task<MachineVerbOutcome> MachineChannelRuntime::fetchVerb(QString scope, QString conversation, int limit)
{
    auto self = shared_from_this();
    const auto gated = co_await gate(scope);
    if (!gated.agent) co_return gated.stopped;
    const std::shared_ptr<MachineAgent>& agent = gated.agent;
    MachineVerbOutcome outcome;
    outcome.extra["messages"] =
        renderRetained(agent->link->retention().recent(conversation, limit), conversation).toStdString();
    co_return outcome;
}

Task<WakeOutcome> MachineChannelRuntime::wakeSessionOutcome(QString sessionId)
{
    auto self = shared_from_this();
    Task<WakeOutcome> waking = wake_->wake(sessionId);
    co_return co_await waking;
}

Task<WakeOutcome> MachineChannelRuntime::createSessionIn(QString folder, QString task, std::function<void(int)> onExit)
{
    auto self = shared_from_this();
    Task<WakeOutcome> creating = wake_->createInProject(folder, task, std::move(onExit));
    co_return co_await creating;
}

// ---- away mode and reports ----------------------------------------------------------------

Task<int> MachineChannelRuntime::setAway(bool away, QString sessionId)
{
    auto self = shared_from_this();
    const QString* caller = &sessionId;
    Task<int> step = chain_.run([this, away, caller]() { return applyAway(away, *caller); });
    co_return co_await step;
}

Task<int> MachineChannelRuntime::applyAway(bool away, QString sessionId)
{
    if (away_ == away) co_return 0;
    away_ = away;
    persistState();
    for (const auto& agent : agents_) restartReporting(agent->scope);
    const QString text = away ? kAwayText : kBackText;
    const int told = co_await tellSessions(text, sessionId);
    if (away && !sessionId.isEmpty()) {
        Task<void> acquiring = acquirePipeForAfk(sessionId);
        co_await acquiring;
    } else if (!away) {
        Task<void> releasing = releaseAllPipes();
        co_await releasing;
    }
    publish();
    co_return told;
}

Task<int> MachineChannelRuntime::tellSessions(QString text, QString excludedId)
{
    const QList<PresentSession> live = co_await presence_.live();
    int told = 0;
    for (const PresentSession& s : live) {
        if (s.id == excludedId) continue;
        inbox_.leaveFor(s.id, text);
        ++told;
    }
    co_return told;
}

void MachineChannelRuntime::startReporting(const QString& scope)
{
    const auto agent = agentFor(scope);
    if (!agent || !away_ || !agent->settings.reportInterval) return;
    const int64_t intervalMs = std::chrono::duration_cast<std::chrono::milliseconds>(*agent->settings.reportInterval).count();
    std::weak_ptr<MachineChannelRuntime> weak = weak_from_this();
    agent->reportTimer = Clock::current().periodic(intervalMs, [weak, scope] {
        if (auto me = weak.lock()) fireAndForget("machine_channel.report", me->report(scope));
    });
}

void MachineChannelRuntime::restartReporting(const QString& scope)
{
    if (const auto agent = agentFor(scope)) agent->reportTimer.cancel();
    startReporting(scope);
}

Task<void> MachineChannelRuntime::report(QString scope)
{
    auto self = shared_from_this();
    try {
        if (!agentFor(scope)) co_return;
        const QList<PresentSession> live = co_await presence_.live(scope);
        const QDateTime now = Clock::current().now();
        QList<SessionReportEntry> entries;
        for (const PresentSession& s : live) {
            Task<std::optional<SessionStats>> reading = readStatsFromDisk(s);
            const std::optional<SessionStats> stats = co_await reading;
            if (!stats || !stats->lastActivity || stats->lastActivity->msecsTo(now) > kActiveWithinMs) continue;
            entries.append({s.label(), stats});
        }
        const std::optional<QString> text = composeSessionReport(entries, reportCopy_);
        const auto agent = agentFor(scope);
        if (!text || !agent) co_return;
        co_await agent->link->sendText(*text);
    } catch (const std::exception& e) {
        kMachineRuntimeLog.w("an away report was dropped", e);
    }
}

Task<std::optional<SessionStats>> MachineChannelRuntime::readStatsFromDisk(PresentSession session)
{
    if (!session.hostSessionId) co_return std::nullopt;
    // A long session's transcript is a large read: never on the event loop.
    const QString id = *session.hostSessionId;
    Task<std::optional<SessionStats>> reading = runOnWorker([id]() -> std::optional<SessionStats> {
        const std::optional<QString> file = findClaudeTranscript(id);
        if (!file) return std::nullopt;
        return readSessionStats(*file);
    });
    co_return co_await reading;
}

Task<std::optional<QString>> MachineChannelRuntime::sessionTitleOf(PresentSession session)
{
    Task<std::optional<SessionStats>> reading = readStatsFromDisk(std::move(session));
    const std::optional<SessionStats> stats = co_await reading;
    co_return stats ? stats->title : std::nullopt;
}

Task<int> MachineChannelRuntime::liveSessionCount(QString scope)
{
    auto self = shared_from_this();
    const QList<PresentSession> live = co_await presence_.live(scope);
    co_return int(live.size());
}

// ---- state, discovery and views -----------------------------------------------------------

void MachineChannelRuntime::persistState()
{
    if (!server_) return;
    Json agents = Json::object();
    if (const Json* earlier = json::find(restoredState_, "agents"); earlier && earlier->is_object())
        for (const auto& [scope, snapshot] : earlier->items())
            if (!agentFor(QString::fromStdString(scope))) agents[scope] = snapshot;
    for (const auto& agent : agents_) agents[agent->scope.toStdString()] = agent->controller->snapshotState();
    Json state = {{"version", 1},
                  {"away", away_},
                  {"prompts_granted", promptsGranted_},
                  {"inbox", inbox_.snapshotState()},
                  {"projects", projects_.snapshotState()},
                  {"agents", agents}};
    fireAndForget("machine_channel.state", stateStore_.save(std::move(state)));
}

void MachineChannelRuntime::watchDiscovery()
{
    watcher_ = std::make_unique<QFileSystemWatcher>();
    watcher_->addPath(deps_.supportDir);
    std::weak_ptr<MachineChannelRuntime> weak = weak_from_this();
    auto queueReclaim = [weak] {
        auto me = weak.lock();
        if (!me || !me->server_) return;
        auto run = [](std::shared_ptr<MachineChannelRuntime> me) -> Task<void> {
            MachineChannelRuntime* runtime = me.get();
            Task<void> step = runtime->chain_.run([runtime]() { return runtime->reclaimDiscovery(); });
            co_await step;
        };
        fireAndForget("machine_channel.reclaim", run(me));
    };
    QObject::connect(watcher_.get(), &QFileSystemWatcher::directoryChanged, watcher_.get(), queueReclaim);
    // The folder watch is re-armed every 5 s: a folder that was replaced, or a watch the system
    // dropped, still brings the file back within that time.
    rearm_ = Clock::current().periodic(kDiscoveryRearmMs, [weak, queueReclaim] {
        auto me = weak.lock();
        if (!me || !me->server_ || !me->watcher_) return;
        if (!me->watcher_->directories().contains(me->deps_.supportDir)) me->watcher_->addPath(me->deps_.supportDir);
        queueReclaim();
    });
}

Task<void> MachineChannelRuntime::reclaimDiscovery()
{
    if (!server_) co_return;
    if (MachineChannelServer::discoveryToken(discoveryPath())) co_return;
    try {
        server_->writeDiscovery(discoveryPath());
    } catch (const std::exception& e) {
        kMachineRuntimeLog.w("the discovery file could not be written again", e);
    }
}

MachineChannelState MachineChannelRuntime::state() const
{
    if (agents_.empty()) return MachineChannelState::unactivated;
    for (const auto& agent : agents_)
        if (agent->link->isConnected()) return MachineChannelState::online;
    return MachineChannelState::offline;
}

MachineChannelView MachineChannelRuntime::view() const
{
    MachineChannelView v;
    v.running = server_ != nullptr;
    v.state = state();
    v.away = away_;
    std::vector<std::shared_ptr<MachineAgent>> sorted = agents_;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a->scope < b->scope; });
    for (const auto& agent : sorted) {
        v.agents.append({agent->scope, agent->creds,
                         agent->link->isConnected() ? MachineChannelState::online : MachineChannelState::offline});
        if (agent->scope.isEmpty()) v.identity = agent->creds;
    }
    v.pipes = pipeViews();
    return v;
}

void MachineChannelRuntime::publish()
{
    if (onChanged) onChanged(view());
}
