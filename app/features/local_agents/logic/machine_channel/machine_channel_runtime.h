#pragma once
// The one app-wide owner of the machine channel: the loopback service and its discovery file;
// the shared inbox, session presence and project history; and the channel state file. It wires
// the parts that own the rest: the activated scopes (MachineScopeAgents), the session verbs, the
// main agent's set-up, greetings, pipes, away mode and the discovery watch. Start, stop,
// discovery reclaim and away changes run one after another on one work chain.
//
//   auto runtime = std::make_shared<MachineChannelRuntime>(deps);
//   runtime->onChanged = [&](const MachineChannelView& v) { publish(v); };
//   co_await runtime->start();
//   co_await runtime->stop();

#include "app/features/local_agents/data/machine_channel_stores.h"
#include "app/features/local_agents/logic/machine_channel/machine_away_mode.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_controller.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_copy.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_pipes.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_server.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_settings.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_wake.h"
#include "app/features/local_agents/logic/machine_channel/machine_discovery_watch.h"
#include "app/features/local_agents/logic/machine_channel/machine_greetings.h"
#include "app/features/local_agents/logic/machine_channel/machine_inbox.h"
#include "app/features/local_agents/logic/machine_channel/machine_main_agent.h"
#include "app/features/local_agents/logic/machine_channel/machine_main_agent_setup.h"
#include "app/features/local_agents/logic/machine_channel/machine_owner_assets_bridge.h"
#include "app/features/local_agents/logic/machine_channel/machine_pipes.h"
#include "app/features/local_agents/logic/machine_channel/machine_project_history.h"
#include "app/features/local_agents/logic/machine_channel/machine_scope_agent.h"
#include "app/features/local_agents/logic/machine_channel/machine_scope_agents.h"
#include "app/features/local_agents/logic/machine_channel/machine_session_verbs.h"
#include "app/features/local_agents/logic/machine_channel/machine_transcript_requests.h"
#include "app/features/local_agents/logic/machine_channel/session_presence.h"
#include "platform/async/serial_chain.h"
#include "platform/async/task.h"
#include "platform/time/clock.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class AgentConnectApi;
class MachineChannelLink;
class PipeOperator;
class PreferenceStore;
class SecureStore;

enum class MachineChannelState { unactivated, online, offline };

struct MachineAgentView {
    QString scope;
    MachineChannelCreds creds;
    MachineChannelState state = MachineChannelState::offline;
    bool operator==(const MachineAgentView&) const = default;
};

// What the screens read: published after every change of identities, connections or away mode.
struct MachineChannelView {
    bool running = false;
    MachineChannelState state = MachineChannelState::unactivated;
    std::optional<MachineChannelCreds> identity; // the default scope's
    QList<MachineAgentView> agents;               // default scope first, then by scope
    QList<MachinePipeView> pipes;
    bool away = false;
    bool operator==(const MachineChannelView&) const = default;
};

struct MachineChannelRuntimeDeps {
    QString supportDir;
    std::shared_ptr<SecureStore> secure;
    std::shared_ptr<AgentConnectApi> api;
    // A fresh connect code of the owner's account, or empty text.
    std::function<Task<QString>()> mintConnectCode;
    // The computer's host name; none: the local host name without ".local".
    std::function<QString()> defaultName;
    SessionPresence::IsRunning isRunning;
    // The chat service origin for "api_base" and "media_upload"; empty: the configured one.
    QString apiOrigin;
    std::optional<QString> home;
    // The owner's remark for a user; none while the friends list is not loaded.
    std::function<std::optional<QString>(QString userId)> friendRemarkOf;
    std::function<Task<void>(QString userId, QString remark)> setFriendRemark;
    // The wake service's operations; empty ones take its defaults (the Claude Code program).
    MachineChannelWakeDeps wake;
    // The owner's account and data for transcript and prompt requests; empty: refused.
    MachineOwnerAssetsBridge ownerAssets;
    // Where the per-scope greeting and pipe-prompt flags live; none: nothing to forget.
    std::shared_ptr<PreferenceStore> prefs;
    // The main agent of a scope's conversation (a local agent binding) and the services that
    // sessions declare; empty ones do nothing.
    std::function<Task<void>(QString scope, MachineChannelCreds creds)> onEnsureMainAgent;
    std::function<Task<DeclaredServiceOutcome>(QString scope, DeclaredServiceSpec spec, MachineChannelCreds creds)>
        onDeclareService;
    // After a session's text went into a conversation (conversation id, text).
    std::function<Task<void>(QString conversationId, QString text)> onChannelOutbound;
    std::function<bool(QString conversationId)> isMainAgentChat;
    // Conversation id, text, message id, replied-to id, sender name; true when the main agent's
    // connection took the message.
    std::function<Task<bool>(QString conversationId, QString text, QString messageId, std::optional<QString> replyToId,
                             QString senderName)>
        runMainAgentTurn;
};

class MachineChannelRuntime : public std::enable_shared_from_this<MachineChannelRuntime> {
public:
    static constexpr int64_t kDiscoveryRearmMs = MachineDiscoveryWatch::kRearmMs;
    static constexpr int64_t kActiveWithinMs = MachineAwayMode::kActiveWithinMs;

    explicit MachineChannelRuntime(MachineChannelRuntimeDeps deps);
    ~MachineChannelRuntime();
    // What it was built with (the wiring check reads the callbacks).
    const MachineChannelRuntimeDeps& deps() const { return deps_; }

    Task<void> start();
    Task<void> stop();
    bool isRunning() const { return server_ != nullptr; }

    // Queued on the work chain; the number of live sessions told (0 without a change).
    Task<int> setAway(bool away, QString sessionId = {});
    bool away() const { return away_.away(); }

    MachineChannelSettings settingsOf(const QString& scope) const;
    Task<void> saveSettings(QString text, QString scope);
    Task<void> setSetting(QString scope, QString key, QString value);

    // Live sessions of the scope (seen within 30 min, process running).
    Task<int> liveSessionCount(QString scope);
    MachineChannelView view() const;
    MachineChannelState state() const;
    std::optional<quint16> port() const;
    QString discoveryPath() const;
    QString settingsFileOf(const QString& scope) const;
    // The session's title from its transcript, read off the event loop.
    static Task<std::optional<QString>> sessionTitleOf(PresentSession session);

    // Single-flight per scope: loads or creates the scope's identity and activates it.
    Task<void> ensureActivated(QString scope);

    // An owner message that the main agent's connection received in one of the scopes'
    // conversations: true when the channel handled it and the connection drops it.
    bool routeInboundForHost(const QString& conversationId, const std::optional<QString>& replyToId,
                             const QString& text);
    // A message a local agent received in a scope's conversation, kept in that scope's link
    // retention for the sessions to fetch; nothing for a conversation no scope owns. The scope's
    // own link may have kept the same message already: it is kept once.
    void retainInbound(const QString& conversationId, const QString& messageId, const QString& senderName,
                       const QString& text);

    MachineInbox& inbox() { return inbox_; }
    SessionPresence& presence() { return presence_; }
    MachineProjectHistory& projects() { return projects_; }
    MachineChannelWake& wakeService() { return *wake_; }
    std::shared_ptr<MachineChannelController> controllerOf(const QString& scope) const;
    std::shared_ptr<MachineChannelLink> linkOf(const QString& scope) const;

    // Pipes: extra identities of a scope, each carrying one line of work.
    static constexpr int64_t kPipeCardPatienceMs = kMachinePipeCardPatienceMs;
    static constexpr int64_t kSpawnClaimWindowMs = kMachineSpawnClaimWindowMs;
    static constexpr int64_t kPipeSuggestWindowMs = MachineGreetings::kSuggestWindowMs;
    Task<QList<MachinePipe>> pipesOf(QString scope);
    QList<MachinePipeView> pipeViews() const;
    Task<PipeCreateOutcome> createPipe(QString scope, QString sessionId);
    Task<bool> bindPipe(QString pipeAgentId, QString sessionId);
    std::shared_ptr<PipeOperator> pipeOperatorOf(const QString& pipeAgentId) const;
    std::shared_ptr<MachineChannelLink> pipeLinkOf(const QString& pipeAgentId) const;
    MachinePipeStore& pipeStore() { return pipes_.store(); }

    // Removal from the screens, on the work chain. The service's accounts are the caller's.
    Task<void> deleteAgent(QString scope);
    Task<void> deletePipe(QString pipeAgentId);
    Task<void> unbindPipe(QString pipeAgentId);

    static constexpr int64_t kTranscriptCardPatienceMs = MachineTranscriptRequests::kCardPatienceMs;
    // "orchestration" in the application-support folder (not created here).
    QString ownerAssetsRoot() const;

    std::function<void(const MachineChannelView&)> onChanged;

private:
    using MachineAgent = MachineScopeAgent;

    Task<void> doStart();
    Task<void> doStop();
    void restoreFromStateFile();
    Task<void> teardown(bool clearDiscovery);
    MachineScopeAgentsDeps scopeAgentsDeps();
    std::shared_ptr<MachineAgent> agentFor(const QString& scope) const;
    MachineRegistrationHooks registrationHooks();
    Task<void> doDeleteAgent(QString scope);
    std::shared_ptr<void> lifeline();
    void persistState();
    Task<void> reclaimDiscovery();
    void publish();
    QString origin() const;
    // The wake service's answers.
    Task<WakeOutcome> wakeSessionOutcome(QString sessionId);
    Task<WakeOutcome> createSessionIn(QString folder, QString task, std::function<void(int)> onExit);

    MachineChannelRuntimeDeps deps_;
    MachineChannelStore credsStore_;
    MachineChannelStateStore stateStore_;
    MachineChannelCopy copy_;
    MachineInbox inbox_;
    SessionPresence presence_;
    MachineProjectHistory projects_;
    std::unique_ptr<MachineChannelWake> wake_;
    SerialChain chain_;
    std::unique_ptr<MachineChannelServer> server_;
    MachineSessionVerbs verbs_;
    MachineMainAgentSetup mainAgent_;
    MachinePipes pipes_;
    MachineAwayMode away_;
    MachineDiscoveryWatch discoveryWatch_;
    MachineGreetings greetings_;
    // Declared last: its deps point at the members above.
    MachineScopeAgents scopes_;
    Json restoredState_ = Json::object();
    // Bumped by every start and stop: an activation that began in another run records nothing.
    uint64_t generation_ = 0;
};

// Whether a machine-channel host still waits for its declared service: no declaration with its
// service id, or one without a run command. Other hosts never wait.
bool isWaitingDeclaredService(const QString& hostId, const std::optional<MachineDeclarationList>& declarations);
