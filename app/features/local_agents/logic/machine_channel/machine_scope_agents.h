#pragma once
// The activated scopes of the machine channel: each scope's identity with its realtime link,
// owner-conversation controller and settings, in activation order. Activation is single-flight
// per scope (a second caller waits for the first) and records nothing once the runtime's run it
// began in has ended. The runtime owns this and hands it what the controllers' hooks reach.
//
//   MachineScopeAgents agents(deps);
//   co_await agents.ensureActivated(scope);
//   if (auto a = agents.agentFor(scope)) a->link->sendText(text);

#include "app/features/local_agents/data/machine_channel_stores.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_controller.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_copy.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_settings.h"
#include "app/features/local_agents/logic/machine_channel/machine_project_history.h"
#include "app/features/local_agents/logic/machine_channel/machine_scope_agent.h"
#include "platform/async/completer.h"
#include "platform/async/task.h"
#include "platform/json/json.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class AgentConnectApi;
class MachineInbox;
class SessionPresence;

struct MachineScopeAgentsDeps {
    MachineLifeline lifeline;
    QString supportDir;
    MachineChannelStore* credsStore = nullptr;
    std::shared_ptr<AgentConnectApi> api;
    std::function<Task<QString>()> mintConnectCode;
    // The computer's host name; none: the local host name without ".local".
    std::function<QString()> defaultName;
    const MachineChannelCopy* copy = nullptr;
    MachineInbox* inbox = nullptr;
    SessionPresence* presence = nullptr;
    // Whether the channel runs, and which run it is (bumped by every start and stop).
    std::function<bool()> running;
    std::function<uint64_t()> generation;
    // The controller state a scope had in the state file, or null.
    std::function<const Json*(QString scope)> restoredStateOf;
    // What the controllers and links reach.
    std::function<void()> persist;
    std::function<void()> publish;
    std::function<void(QString sessionId)> wakeSession;
    std::function<void(QString scope, QString sessionId)> onSessionAddressed;
    std::function<Task<bool>(QString scope, QString folder, QString task)> createInProject;
    std::function<QList<MachineProjectEntry>(QString scope)> recentProjects;
    std::function<bool(QString conversationId)> isMainAgentChat;
    std::function<Task<bool>(QString conversationId, QString text, QString messageId, std::optional<QString> replyToId,
                             QString senderName)>
        runMainAgentTurn;
    // A scope came online in this run (after its settings loaded and its link connected or kept trying).
    std::function<void(QString scope)> onActivated;
    // A scope's settings file was written and read again.
    std::function<void(QString scope)> onSettingsSaved;
};

class MachineScopeAgents {
public:
    explicit MachineScopeAgents(MachineScopeAgentsDeps deps);

    std::shared_ptr<MachineScopeAgent> agentFor(const QString& scope) const;
    const std::vector<std::shared_ptr<MachineScopeAgent>>& all() const { return agents_; }
    QStringList scopes() const;
    bool empty() const { return agents_.empty(); }

    // Single-flight per scope: loads or creates the scope's identity and activates it.
    Task<void> ensureActivated(QString scope);
    // Brings a stored identity online in the current run.
    Task<void> activate(QString scope, MachineChannelCreds creds);

    // The agent's access token as its link holds it now (refreshed ones included).
    QString currentTokenOf(const MachineChannelCreds& identity) const;
    // The name a new identity of the scope gets: the one a session registered, else the host's.
    QString nicknameFor(const QString& scope) const;
    void setRegisteredName(const QString& scope, const QString& name) { registeredNames_[scope] = name; }

    MachineChannelSettings settingsOf(const QString& scope) const;
    QString settingsFileOf(const QString& scope) const;
    QString settingsFileOfAgent(const QString& agentId) const { return settingsStore_.fileFor(agentId); }
    Task<void> saveSettings(QString text, QString scope);
    Task<void> setSetting(QString scope, QString key, QString value);

    bool routeInboundForHost(const QString& conversationId, const std::optional<QString>& replyToId,
                             const QString& text);
    void retainInbound(const QString& conversationId, const QString& messageId, const QString& senderName,
                       const QString& text);

    // Takes the scope's agent out (its name too); null when it had none.
    std::shared_ptr<MachineScopeAgent> remove(const QString& scope);
    // Takes every agent out, for a stop.
    std::vector<std::shared_ptr<MachineScopeAgent>> takeAll();

private:
    Task<void> loadSettings(QString scope);
    MachineControllerHooks controllerHooks(const std::shared_ptr<MachineScopeAgent>& agent);

    MachineScopeAgentsDeps deps_;
    MachineChannelSettingsStore settingsStore_;
    MachineChannelSettingsCopy settingsCopy_;
    std::vector<std::shared_ptr<MachineScopeAgent>> agents_; // activation order
    std::map<QString, std::shared_ptr<Completer<void>>> activating_;
    std::map<QString, QString> registeredNames_;
};
