#pragma once
// The pipes of the scopes: extra identities, each carrying one line of work. Creation with its
// approval card, activation with the pipe's own link and operator, binding and releasing, the
// sessions started for a pipe, and away mode's hand-out of a pipe to the session that left.

#include "app/features/local_agents/data/machine_channel_stores.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_pipes.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_settings.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_wake.h"
#include "app/features/local_agents/logic/machine_channel/machine_scope_agent.h"
#include "app/features/local_agents/logic/machine_channel/session_presence.h"

#include <QList>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class AgentConnectApi;
class MachineChannelLink;
class MachineInbox;
class MachineProjectHistory;
class PipeOperator;
class SecureStore;

struct MachinePipesDeps {
    QString supportDir;
    std::shared_ptr<SecureStore> secure;
    std::shared_ptr<AgentConnectApi> api;
    std::function<Task<QString>()> mintConnectCode;
    // The owner's remark for a user (none while the friends list is not loaded), and setting it.
    std::function<std::optional<QString>(QString userId)> friendRemarkOf;
    std::function<Task<void>(QString userId, QString remark)> setFriendRemark;
    MachineLifeline lifeline;
    // All three outlive this.
    MachineInbox* inbox = nullptr;
    SessionPresence* presence = nullptr;
    MachineProjectHistory* projects = nullptr;
    std::function<std::shared_ptr<MachineScopeAgent>(const QString& scope)> agentOf;
    std::function<Task<void>(QString scope)> ensureActivated;
    std::function<MachineChannelSettings(const QString& scope)> settingsOf;
    std::function<Task<void>(QString scope, QString key, QString value)> setSetting;
    std::function<bool()> away;
    std::function<Task<int>(bool away)> setAway;
    // Runs a binding after every earlier step of the channel's work chain.
    std::function<Task<bool>(std::function<Task<bool>()> step)> onChain;
    std::function<Task<WakeOutcome>(QString sessionId)> wake;
    std::function<Task<WakeOutcome>(QString folder, QString task, std::function<void(int)> onExit)> createSessionIn;
    std::function<Task<std::optional<QString>>(PresentSession session)> sessionTitleOf;
    // After any change the screens show.
    std::function<void()> publish;
};

class MachinePipes {
public:
    explicit MachinePipes(MachinePipesDeps deps);

    MachinePipeStore& store() { return store_; }
    Task<QList<MachinePipe>> pipesOf(QString scope);
    QList<MachinePipeView> views() const;
    std::shared_ptr<PipeOperator> operatorOf(const QString& pipeAgentId) const;
    std::shared_ptr<MachineChannelLink> linkOf(const QString& pipeAgentId) const;

    // Starts the pipe's link and operator; a pipe already active takes the new record.
    Task<void> activate(MachinePipe pipe);
    Task<PipeCreateOutcome> createPipe(QString scope, QString sessionId);
    Task<PipeCreateOutcome> mintPipe(QString scope, QString label, QString displayName);
    // On the work chain.
    Task<bool> bindPipe(QString pipeAgentId, QString sessionId);
    // Binds, then turns away mode on.
    Task<bool> bindFromRemote(QString pipeAgentId, QString sessionId);
    // A registering session started for a pipe is bound to it.
    void bindSpawnClaim(const QString& sessionId, const QString& cwd);
    Task<void> acquireForAfk(QString sessionId);
    Task<void> releaseAll();
    // Already on the work chain.
    Task<void> deletePipe(QString pipeAgentId);
    Task<void> unbindPipe(QString pipeAgentId);

    void disposeOperators();
    // Stops every pipe's operator and hands over their links, for the caller to close.
    std::vector<std::shared_ptr<MachineChannelLink>> detachAll();

private:
    struct PipeRuntime {
        MachinePipe pipe;
        std::shared_ptr<MachineChannelLink> link;
        std::shared_ptr<PipeOperator> op;
    };
    struct SpawnClaim {
        int64_t atMs = 0;
        QString folder;
    };

    Task<bool> bindPipeInner(QString pipeAgentId, QString sessionId);
    Task<void> updatePipeRemark(MachinePipe pipe, QString sessionLabel);
    Task<bool> spawnInProjectForPipe(QString pipeAgentId, QString ownerScope, QString folder, QString task);
    Task<void> savePipeQuietly(MachinePipe pipe);
    QString mainAgentNameOf(const QString& scope) const;

    MachinePipesDeps deps_;
    MachinePipeStore store_;
    std::map<QString, std::shared_ptr<PipeRuntime>> pipes_;
    std::map<QString, SpawnClaim> spawnClaims_;
};
