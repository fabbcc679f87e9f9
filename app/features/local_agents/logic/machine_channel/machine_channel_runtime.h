#pragma once
// The one app-wide owner of the machine channel: the agent identity of each scope with its
// realtime link, owner-conversation controller and settings; the loopback service and its
// discovery file; the shared inbox, session presence and project history; away mode with its
// reports; and the channel state file. Start, stop, discovery reclaim and away changes run one
// after another on one work chain; activation of a scope runs once at a time per scope.
//
//   auto runtime = std::make_shared<MachineChannelRuntime>(deps);
//   runtime->onChanged = [&](const MachineChannelView& v) { publish(v); };
//   co_await runtime->start();
//   co_await runtime->stop();

#include "app/features/local_agents/data/machine_channel_stores.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_controller.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_copy.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_server.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_settings.h"
#include "app/features/local_agents/logic/machine_channel/machine_inbox.h"
#include "app/features/local_agents/logic/machine_channel/machine_project_history.h"
#include "app/features/local_agents/logic/machine_channel/session_presence.h"
#include "platform/async/completer.h"
#include "platform/async/serial_chain.h"
#include "platform/async/task.h"
#include "platform/time/clock.h"

#include <QList>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class AgentConnectApi;
class MachineChannelLink;
class QFileSystemWatcher;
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
};

class MachineChannelRuntime : public std::enable_shared_from_this<MachineChannelRuntime> {
public:
    static constexpr int64_t kDiscoveryRearmMs = 5'000;
    static constexpr int64_t kActiveWithinMs = 600'000;

    explicit MachineChannelRuntime(MachineChannelRuntimeDeps deps);
    ~MachineChannelRuntime();

    Task<void> start();
    Task<void> stop();
    bool isRunning() const { return server_ != nullptr; }

    // Queued on the work chain; the number of live sessions told (0 without a change).
    Task<int> setAway(bool away, QString sessionId = {});
    bool away() const { return away_; }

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
    std::optional<QString> sessionTitleOf(const PresentSession& session) const;

    // Single-flight per scope: loads or creates the scope's identity and activates it.
    Task<void> ensureActivated(QString scope);

    MachineInbox& inbox() { return inbox_; }
    SessionPresence& presence() { return presence_; }
    MachineProjectHistory& projects() { return projects_; }
    std::shared_ptr<MachineChannelController> controllerOf(const QString& scope) const;
    std::shared_ptr<MachineChannelLink> linkOf(const QString& scope) const;

    std::function<void(const MachineChannelView&)> onChanged;

private:
    struct MachineAgent {
        QString scope;
        MachineChannelCreds creds;
        std::shared_ptr<MachineChannelLink> link;
        std::shared_ptr<MachineChannelController> controller;
        MachineChannelSettings settings;
        TimerHandle reportTimer;
    };

    Task<void> doStart();
    Task<void> doStop();
    void restoreFromStateFile();
    Task<void> teardown(bool clearDiscovery);
    Task<void> activate(QString scope, MachineChannelCreds creds);
    Task<void> loadSettings(QString scope);
    QString nicknameFor(const QString& scope) const;
    std::shared_ptr<MachineAgent> agentFor(const QString& scope) const;
    MachineVerbHandlers verbHandlers();
    MachineRegistrationHooks registrationHooks();
    Task<MachineVerbOutcome> askVerb(MachineAsk ask);
    Task<MachineVerbOutcome> notifyVerb(QString text, QString source, QString sessionId, QString scope);
    Task<MachineVerbOutcome> tokenVerb(QString scope);
    Task<MachineVerbOutcome> fetchVerb(QString scope, QString conversation, int limit);
    // The scope's agent, or the blocked outcome that stops the verb.
    Task<std::pair<std::shared_ptr<MachineAgent>, std::optional<QString>>> gate(QString scope);
    Task<int> applyAway(bool away, QString sessionId);
    Task<int> tellSessions(QString text, QString excludedId);
    void startReporting(const QString& scope);
    void restartReporting(const QString& scope);
    Task<void> report(QString scope);
    std::optional<SessionStats> readStatsFromDisk(const PresentSession& session) const;
    void persistState();
    void watchDiscovery();
    Task<void> reclaimDiscovery();
    void publish();
    QString origin() const;

    MachineChannelRuntimeDeps deps_;
    MachineChannelStore credsStore_;
    MachineChannelStateStore stateStore_;
    MachineChannelSettingsStore settingsStore_;
    MachineChannelCopy copy_;
    MachineChannelReportCopy reportCopy_;
    MachineChannelSettingsCopy settingsCopy_;
    MachineInbox inbox_;
    SessionPresence presence_;
    MachineProjectHistory projects_;
    SerialChain chain_;
    std::unique_ptr<MachineChannelServer> server_;
    std::vector<std::shared_ptr<MachineAgent>> agents_; // activation order
    std::map<QString, std::shared_ptr<Completer<void>>> activating_;
    std::map<QString, QString> registeredNames_;
    Json restoredState_ = Json::object();
    bool away_ = false;
    bool promptsGranted_ = false;
    // Bumped by every start and stop: an activation that began in another run records nothing.
    uint64_t generation_ = 0;
    std::unique_ptr<QFileSystemWatcher> watcher_;
    TimerHandle rearm_;
};

// The expiry of a JWT access token from its "exp", or none.
std::optional<QDateTime> machineTokenExpiry(const QString& token);
