/*
 * Runs this machine's channel service: it builds the helper objects, joins them through callbacks
 * and takes the whole set through start, stop and state saving. A start restores the saved state,
 * activates the stored identities and pipes, and then starts the server and writes its discovery
 * file. Teardown reverses this in an order that keeps half-dismantled state off the disk. server_
 * doubles as the running flag that saving, discovery and the view test. The object must be owned
 * by a shared_ptr, because its coroutines and helpers extend its life through shared_from_this().
 */
#include "app/features/local_agents/logic/machine_channel/machine_channel_runtime.h"

#include "app/core/network/env.h"
#include "app/features/local_agents/data/agent_connect_api.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_link.h"
#include "app/features/local_agents/logic/machine_channel/machine_pipe_operator.h"
#include "app/features/local_agents/logic/machine_channel/session_stats.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

namespace {

constexpr Logger kMachineRuntimeLog("machine_channel.runtime");


} // namespace

// Members are built in the header's declaration order, not in the order written here. Several
// callbacks name members that are built later, such as greetings_ in the deps of mainAgent_, so
// they must not be invoked until the constructor has finished. lifeline() could not work that
// early either, as no shared_ptr owns the object yet.
MachineChannelRuntime::MachineChannelRuntime(MachineChannelRuntimeDeps deps)
    : deps_(std::move(deps)),
      credsStore_(deps_.supportDir, deps_.secure),
      stateStore_(deps_.supportDir),
      copy_([this] {
          // The empty scope is the default one, and its nickname names this machine. Without such
          // an agent, or with an empty nickname, the name comes from deps_.defaultName, and from
          // the host name when that callback is not set.
          const auto agent = agentFor(QString());
          if (agent && !agent->creds.nickname.isEmpty()) return agent->creds.nickname;
          return deps_.defaultName ? deps_.defaultName() : machineDeviceHostname();
      }),
      presence_(deps_.isRunning),
      projects_(deps_.home),
      wake_(std::make_unique<MachineChannelWake>(presence_, inbox_, deps_.wake)),
      verbs_(MachineSessionVerbsDeps{
          [this] { return lifeline(); }, &deps_.ownerAssets, ownerAssetsRoot(), deps_.api, deps_.onChannelOutbound,
          [this](const QString& scope) { return agentFor(scope); },
          [this](const QString& scope) { return settingsOf(scope); },
          [this](QString scope) { return ensureActivated(std::move(scope)); },
          [this](const MachineChannelCreds& identity) { return scopes_.currentTokenOf(identity); },
          [this] { return origin(); },
          [this](bool away, QString sessionId) { return setAway(away, std::move(sessionId)); },
          [this] { persistState(); }}),
      mainAgent_(MachineMainAgentSetupDeps{[this] { return lifeline(); },
                                           [this](QString scope) { return ensureActivated(std::move(scope)); },
                                           [this](const QString& scope) { return agentFor(scope); },
                                           [this](const QString& scope) { return greetings_.alreadyGreeted(scope); },
                                           deps_.onEnsureMainAgent, deps_.onDeclareService, deps_.isMainAgentChat}),
      pipes_(MachinePipesDeps{
          deps_.supportDir, deps_.secure, deps_.api, deps_.mintConnectCode, deps_.friendRemarkOf, deps_.setFriendRemark,
          [this] { return lifeline(); }, &inbox_, &presence_, &projects_,
          [this](const QString& scope) { return agentFor(scope); },
          [this](QString scope) { return ensureActivated(std::move(scope)); },
          [this](const QString& scope) { return settingsOf(scope); },
          [this](QString scope, QString key, QString value) {
              return setSetting(std::move(scope), std::move(key), std::move(value));
          },
          [this] { return away_.away(); }, [this](bool away) { return setAway(away); },
          [this](std::function<Task<bool>()> step) { return chain_.run(std::move(step)); },
          [this](QString sessionId) { return wakeSessionOutcome(std::move(sessionId)); },
          [this](QString folder, QString task, std::function<void(int)> onExit) {
              return createSessionIn(std::move(folder), std::move(task), std::move(onExit));
          },
          &MachineChannelRuntime::sessionTitleOf, [this] { publish(); }}),
      away_(MachineAwayModeDeps{[this] { return lifeline(); }, &presence_, &inbox_,
                                [this](const QString& scope) { return agentFor(scope); },
                                [this] { return scopes_.scopes(); },
                                [this](QString sessionId) { return pipes_.acquireForAfk(std::move(sessionId)); },
                                [this] { return pipes_.releaseAll(); }, [this] { persistState(); }, [this] { publish(); }}),
      discoveryWatch_(deps_.supportDir, [this] { return lifeline(); }, [this] { return server_ != nullptr; },
                      [this] {
                          // This coroutine lambda takes the runtime as a parameter and captures
                          // nothing. Parameters move into the coroutine frame, while captures
                          // would vanish with the lambda object when the callback returns. The
                          // frame's me keeps the runtime alive until the queued step ends, so the
                          // inner lambda can hold a raw pointer.
                          auto run = [](std::shared_ptr<MachineChannelRuntime> me) -> Task<void> {
                              MachineChannelRuntime* runtime = me.get();
                              Task<void> step = runtime->chain_.run([runtime]() { return runtime->reclaimDiscovery(); });
                              co_await step;
                          };
                          fireAndForget("machine_channel.reclaim", run(shared_from_this()));
                      }),
      greetings_(MachineGreetingsDeps{
          [this] { return lifeline(); }, deps_.prefs, &projects_, &presence_,
          [this](const QString& scope) { return agentFor(scope); },
          [this](QString scope) { return mainAgent_.settled(std::move(scope)); }, [this] { return away_.away(); },
          [this](QString scope) { return pipes_.pipesOf(std::move(scope)); },
          [this](QString scope, QString label, QString name) {
              return pipes_.mintPipe(std::move(scope), std::move(label), std::move(name));
          },
          [this](QString pipeAgentId, QString sessionId) {
              return pipes_.bindFromRemote(std::move(pipeAgentId), std::move(sessionId));
          },
          [this](QString folder, QString task, std::function<void(int)> onExit) {
              return createSessionIn(std::move(folder), std::move(task), std::move(onExit));
          }}),
      scopes_(scopeAgentsDeps())
{
}

// Builds the deps of scopes_, which is declared after the members whose addresses are handed over
// here and is therefore destroyed before them. The callbacks read server_, generation_ and
// restoredState_ at call time, so they follow later starts and stops.
MachineScopeAgentsDeps MachineChannelRuntime::scopeAgentsDeps()
{
    MachineScopeAgentsDeps d;
    d.lifeline = [this] { return lifeline(); };
    d.supportDir = deps_.supportDir;
    d.credsStore = &credsStore_;
    d.api = deps_.api;
    d.mintConnectCode = deps_.mintConnectCode;
    d.defaultName = deps_.defaultName;
    d.copy = &copy_;
    d.inbox = &inbox_;
    d.presence = &presence_;
    d.running = [this] { return server_ != nullptr; };
    d.generation = [this] { return generation_; };
    // The result points into restoredState_ and is valid only until the next start loads a new
    // state over it. Null covers three cases: no "agents" entry, one that is not an object, or no
    // snapshot for this scope.
    d.restoredStateOf = [this](const QString& scope) -> const Json* {
        const Json* snapshots = json::find(restoredState_, "agents");
        return snapshots && snapshots->is_object() ? json::find(*snapshots, scope.toStdString()) : nullptr;
    };
    d.persist = [this] { persistState(); };
    d.publish = [this] { publish(); };
    d.wakeSession = [this](QString sessionId) {
        // The outcome of the wake is dropped, so the scope code gets no answer from this call.
        // Both values are parameters so that they live in the coroutine frame.
        auto run = [](std::shared_ptr<MachineChannelRuntime> me, QString sessionId) -> Task<void> {
            Task<WakeOutcome> waking = me->wakeSessionOutcome(sessionId);
            co_await waking;
        };
        fireAndForget("machine_channel.wake", run(shared_from_this(), std::move(sessionId)));
    };
    d.onSessionAddressed = [this](QString scope, QString sessionId) { greetings_.onSessionAddressed(scope, sessionId); };
    d.createInProject = [this](QString scope, QString folder, QString task) {
        return greetings_.createFromOwner(std::move(scope), std::move(folder), std::move(task));
    };
    d.recentProjects = [this](QString scope) { return projects_.recentFor(scope); };
    d.isMainAgentChat = deps_.isMainAgentChat;
    d.runMainAgentTurn = deps_.runMainAgentTurn;
    // Activation also happens inside doStart(), before the server is started; the view published
    // here already says running, because server_ is set by then. The greeting is not awaited, so
    // it does not hold up the activation.
    d.onActivated = [this](QString scope) {
        away_.startReporting(scope);
        publish();
        fireAndForget("machine_channel.greet", greetings_.greetOnce(scope));
    };
    d.onSettingsSaved = [this](QString scope) { away_.restartReporting(scope); };
    return d;
}

// A destructor cannot co_await, so unlike teardown() this does not wait for the links or for
// pending saves, and it leaves the discovery file in place. No shared_ptr owns the object any more
// and shared_from_this() would throw, so a step added here must not need lifeline().
MachineChannelRuntime::~MachineChannelRuntime()
{
    discoveryWatch_.stop();
    for (const auto& agent : scopes_.all()) {
        agent->reportTimer.cancel();
        agent->controller->dispose();
    }
    pipes_.disposeOperators();
    if (server_) server_->stop();
}

// Hands out ownership without the type, so a helper can keep the runtime alive across its own
// asynchronous work. It throws std::bad_weak_ptr when no shared_ptr owns the runtime.
std::shared_ptr<void> MachineChannelRuntime::lifeline()
{
    return shared_from_this();
}

QString MachineChannelRuntime::ownerAssetsRoot() const
{
    return QDir(deps_.supportDir).filePath(QStringLiteral("orchestration"));
}

// An origin given in the deps wins, then a non-empty one from the API object, then the configured
// one. The null check allows for a runtime built without an API object.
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

// The server object exists before it is started, so callers must check for an empty port even when
// isRunning() is true.
std::optional<quint16> MachineChannelRuntime::port() const
{
    return server_ ? server_->port() : std::nullopt;
}

std::shared_ptr<MachineChannelRuntime::MachineAgent> MachineChannelRuntime::agentFor(const QString& scope) const
{
    return scopes_.agentFor(scope);
}

// Null for a scope that has no activated agent; linkOf() answers the same way.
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
    return scopes_.settingsFileOf(scope);
}

MachineChannelSettings MachineChannelRuntime::settingsOf(const QString& scope) const
{
    return scopes_.settingsOf(scope);
}

// ---- lifecycle ----------------------------------------------------------------------------

Task<void> MachineChannelRuntime::start()
{
    // self keeps the runtime alive while the step waits its turn, since the queued lambda holds
    // only a raw this. Thanks to the queue, a stop() called during a start runs after it instead
    // of cutting into it.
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

// Runs as a step of chain_. A repeated start finds server_ set and returns without touching the
// running channel.
Task<void> MachineChannelRuntime::doStart()
{
    if (server_) co_return;
    ++generation_;
    // Created before anything is restored, but started only near the end. From here on
    // persistState() saves and the scopes see a running channel, while this run's discovery file
    // is not written yet.
    server_ = std::make_unique<MachineChannelServer>(MachineChannelServer::mintToken(), inbox_, presence_,
                                                     verbs_.handlers(), registrationHooks());
    // C++ does not allow co_await inside a catch block, so the exception is kept here and the
    // cleanup is awaited after the block.
    std::exception_ptr failure;
    try {
        // Has to come before the activations, because scopes_ gets a scope's saved snapshot out of
        // restoredState_.
        restoreFromStateFile();

        const MachineCredsList stored = co_await credsStore_.loadAll();
        for (const auto& [scope, creds] : stored) {
            // ensureActivated() does not queue on chain_, so a scope may have become active while
            // an await above was suspended.
            if (agentFor(scope)) continue;
            // An identity that fails is logged and passed over, and the rest still come up. A
            // failure of loadAll() itself reaches the outer catch and undoes the whole start. The
            // pipes below follow the same rule.
            try {
                co_await scopes_.activate(scope, creds);
            } catch (const std::exception& e) {
                kMachineRuntimeLog.w("a stored identity could not be activated", e);
            }
        }
        const MachinePipeMap pipes = co_await pipes_.store().loadAll();
        for (const auto& [id, pipe] : pipes) {
            try {
                co_await pipes_.activate(pipe);
            } catch (const std::exception& e) {
                kMachineRuntimeLog.w("a stored pipe could not be activated", e);
            }
        }
        // The order matters: the server is started before the file that leads sessions to it is
        // written, and the watch begins once there is a file to guard.
        server_->start();
        server_->writeDiscovery(discoveryPath());
        discoveryWatch_.start();
        publish();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    // Undo the half-done start, so the next sync starts afresh instead of seeing it running.
    co_await teardown(/*clearDiscovery=*/true);
    std::rethrow_exception(failure);
}

// Missing or wrongly typed values count as not set: "away": true restores away mode, while "away":
// "yes" or no entry gives false.
void MachineChannelRuntime::restoreFromStateFile()
{
    restoredState_ = stateStore_.load();
    const Json* away = json::find(restoredState_, "away");
    const Json* granted = json::find(restoredState_, "prompts_granted");
    away_.restore(away && away->is_boolean() && away->get<bool>());
    verbs_.prompts().restoreGranted(granted && granted->is_boolean() && granted->get<bool>());
    static const Json none;
    const Json* inbox = json::find(restoredState_, "inbox");
    inbox_.restoreState(inbox ? *inbox : none);
    const Json* projects = json::find(restoredState_, "projects");
    projects_.restoreState(projects ? *projects : none);
    // Connected only after both restoreState() calls, so that restoring cannot set off a save of
    // partly restored data.
    inbox_.onChange = [this] { persistState(); };
    projects_.onChange = [this] { persistState(); };
}

Task<void> MachineChannelRuntime::doStop()
{
    if (!server_) co_return;
    co_await teardown(/*clearDiscovery=*/true);
}

// Serves both a normal stop and a failed start, so it must cope with a server that never started
// and with empty agent and pipe lists. Agents and links move into local variables, which own them
// across the awaits below.
Task<void> MachineChannelRuntime::teardown(bool clearDiscovery)
{
    ++generation_;
    discoveryWatch_.stop();
    // Moving server_ out marks the channel as stopped at once. persistState() then returns early,
    // so emptying the scopes and pipes cannot write a half-dismantled state over the saved one.
    std::unique_ptr<MachineChannelServer> server = std::move(server_);
    const std::vector<std::shared_ptr<MachineAgent>> agents = scopes_.takeAll();
    const std::vector<std::shared_ptr<MachineChannelLink>> pipeLinks = pipes_.detachAll();
    inbox_.onChange = nullptr;
    projects_.onChange = nullptr;
    // Timers and controllers are shut down before the first co_await, so no report timer is left
    // to fire while the links are closing.
    for (const auto& agent : agents) {
        agent->reportTimer.cancel();
        agent->controller->dispose();
    }
    const QString token = server ? server->token() : QString();
    if (server) server->stop();
    for (const auto& agent : agents) {
        // The try sits inside the loop so that one link that throws does not leave the later ones
        // open.
        try {
            co_await agent->link->dispose();
        } catch (const std::exception& e) {
            kMachineRuntimeLog.w("a link did not close cleanly", e);
        }
    }
    for (const auto& link : pipeLinks) {
        try {
            co_await link->dispose();
        } catch (const std::exception& e) {
            kMachineRuntimeLog.w("a pipe link did not close cleanly", e);
        }
    }
    // persistState() starts its saves without awaiting them. Waiting here lets them finish before
    // the stop is reported and before a queued start reads the file.
    co_await stateStore_.idle();
    if (clearDiscovery && server) {
        // The file is removed only when it carries this server's token or no token can be read
        // from it. With own token A, a file holding A is deleted, while a file holding B belongs
        // to another server and stays.
        const std::optional<QString> owner = MachineChannelServer::discoveryToken(discoveryPath());
        if ((!owner || *owner == token) && QFile::exists(discoveryPath())) QFile::remove(discoveryPath());
    }
    publish();
}

// Goes straight to scopes_ without queuing on chain_, so it can overlap a start or stop that is in
// progress.
Task<void> MachineChannelRuntime::ensureActivated(QString scope)
{
    auto self = shared_from_this();
    Task<void> activating = scopes_.ensureActivated(std::move(scope));
    co_await activating;
}

Task<void> MachineChannelRuntime::saveSettings(QString text, QString scope)
{
    auto self = shared_from_this();
    Task<void> saving = scopes_.saveSettings(std::move(text), std::move(scope));
    co_await saving;
}

Task<void> MachineChannelRuntime::setSetting(QString scope, QString key, QString value)
{
    auto self = shared_from_this();
    Task<void> saving = scopes_.setSetting(std::move(scope), std::move(key), std::move(value));
    co_await saving;
}

bool MachineChannelRuntime::routeInboundForHost(const QString& conversationId, const std::optional<QString>& replyToId,
                                                const QString& text)
{
    return scopes_.routeInboundForHost(conversationId, replyToId, text);
}

void MachineChannelRuntime::retainInbound(const QString& conversationId, const QString& messageId, const QString& senderName,
                                         const QString& text)
{
    scopes_.retainInbound(conversationId, messageId, senderName, text);
}

// ---- verbs --------------------------------------------------------------------------------

MachineRegistrationHooks MachineChannelRuntime::registrationHooks()
{
    // The hooks for the main agent and for services start coroutines without waiting for them, so
    // registration returns first. serveError and serveOk therefore report what mainAgent_ knows at
    // the moment they are asked.
    MachineRegistrationHooks h;
    h.recordProject = [this](QString cwd, QString scope) { projects_.record(cwd, scope); };
    h.setScopeName = [this](QString scope, QString name) { scopes_.setRegisteredName(scope, name); };
    // One registration feeds two helpers: the pipe claim is handled first, then greetings_ hears
    // of the session.
    h.spawnBind = [this](QString sessionId, QString cwd, QString scope) {
        pipes_.bindSpawnClaim(sessionId, cwd);
        greetings_.onSessionRegistered(sessionId, cwd, scope);
    };
    h.ensureSkillMainAgent = [this](QString scope) {
        fireAndForget("machine_channel.skill", mainAgent_.ensureSkillMainAgent(scope));
    };
    h.declareService = [this](QString scope, DeclaredServiceSpec spec) {
        fireAndForget("machine_channel.declare", mainAgent_.declareService(scope, spec));
    };
    h.serveError = [this](QString scope) { return mainAgent_.serviceNoteOf(scope); };
    h.serveOk = [this](QString scope) { return mainAgent_.declaredServiceIdOf(scope); };
    return h;
}

// Here and in createSessionIn(), self keeps the runtime, and with it wake_, alive until the answer
// is in.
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
    // The queued lambda holds a pointer to the parameter, not a copy. That works because sessionId
    // lives in this coroutine's frame, which stays suspended until the step is done; returning
    // without awaiting the step would leave the pointer dangling.
    const QString* caller = &sessionId;
    Task<int> step = chain_.run([this, away, caller]() { return away_.apply(away, *caller); });
    co_return co_await step;
}

// Static, so pipes_ can hold it as a plain function pointer with no tie to a runtime. Unreadable
// stats and stats without a title both give an empty result.
Task<std::optional<QString>> MachineChannelRuntime::sessionTitleOf(PresentSession session)
{
    Task<std::optional<SessionStats>> reading = MachineAwayMode::readStatsFromDisk(std::move(session));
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
    // Without a server there is either nothing restored yet or a teardown under way, and a save
    // would replace good data with incomplete data.
    if (!server_) return;
    Json agents = Json::object();
    // Snapshots of scopes that are not active now are carried over from the loaded state, so a
    // failed or pending activation does not lose them. With "a" and "b" loaded and only "a"
    // active, "b" is copied here and "a" gets a fresh snapshot below.
    if (const Json* earlier = json::find(restoredState_, "agents"); earlier && earlier->is_object())
        for (const auto& [scope, snapshot] : earlier->items())
            if (!agentFor(QString::fromStdString(scope))) agents[scope] = snapshot;
    for (const auto& agent : scopes_.all()) agents[agent->scope.toStdString()] = agent->controller->snapshotState();
    Json state = {{"version", 1},
                  {"away", away_.away()},
                  {"prompts_granted", verbs_.prompts().granted()},
                  {"inbox", inbox_.snapshotState()},
                  {"projects", projects_.snapshotState()},
                  {"agents", agents}};
    // The state is collected in full before this call, and only the writing goes on in the
    // background; teardown() waits for it through idle().
    fireAndForget("machine_channel.state", stateStore_.save(std::move(state)));
}

// Runs on chain_, so a stop queued earlier may already have cleared server_; the file must not
// come back after that.
Task<void> MachineChannelRuntime::reclaimDiscovery()
{
    if (!server_) co_return;
    // A token from any server counts as a file in use. Leaving it alone keeps two servers from
    // overwriting each other in turn.
    if (MachineChannelServer::discoveryToken(discoveryPath())) co_return;
    try {
        server_->writeDiscovery(discoveryPath());
    } catch (const std::exception& e) {
        kMachineRuntimeLog.w("the discovery file could not be written again", e);
    }
}

// Only the links of scopes count, not those of pipes. One connected link is enough: of three
// scopes with one connected, the result is online.
MachineChannelState MachineChannelRuntime::state() const
{
    if (scopes_.empty()) return MachineChannelState::unactivated;
    for (const auto& agent : scopes_.all())
        if (agent->link->isConnected()) return MachineChannelState::online;
    return MachineChannelState::offline;
}

MachineChannelView MachineChannelRuntime::view() const
{
    MachineChannelView v;
    v.running = server_ != nullptr;
    v.state = state();
    v.away = away_.away();
    std::vector<std::shared_ptr<MachineAgent>> sorted = scopes_.all();
    // An empty string sorts before all others, which puts the default scope first: "", "a", "b".
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a->scope < b->scope; });
    for (const auto& agent : sorted) {
        v.agents.append({agent->scope, agent->creds,
                         agent->link->isConnected() ? MachineChannelState::online : MachineChannelState::offline});
        if (agent->scope.isEmpty()) v.identity = agent->creds;
    }
    v.pipes = pipes_.views();
    return v;
}

void MachineChannelRuntime::publish()
{
    // onChanged may be unset, and then no view is built.
    if (onChanged) onChanged(view());
}
