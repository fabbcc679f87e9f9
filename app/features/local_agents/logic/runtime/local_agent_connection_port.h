#pragma once
// What the local agent runtime asks of one agent's connection, and the factory it is given to
// make them. The runtime keeps one connection per agent id, connects it, ticks its schedule and
// disposes it; everything else a connection does stays behind this surface.
//
//   auto connection = factory(LocalAgentConnectionDeps{host, api, binding, ...});
//   co_await connection->connect();

#include "app/core/services/local_agent/local_agent_binding.h"
#include "app/core/services/local_agent/local_agent_host.h"
#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class AgentActivityLog;
class AgentConnectApi;
class LocalMcpServer;
class PreferenceStore;
class SessionChainStore;
class ZandelCli;

class LocalAgentConnectionPort {
public:
    virtual ~LocalAgentConnectionPort() = default;

    // The live copy of the agent's binding, with the owner's knobs adopted so far.
    virtual LocalAgentBinding binding() const = 0;

    // Opens the agent account's realtime connection; does nothing when disposed or already open.
    virtual Task<void> connect() = 0;
    // Ends the connection for good.
    virtual Task<void> dispose() = 0;
    // Takes the owner's model, effort, timeout, heartbeat, character and nickname of the same
    // agent; ids, folders, host and tokens stay.
    virtual void adoptOwnerKnobs(const LocalAgentBinding& binding) = 0;
    // Absent on success, else the host's failure detail. An absent model resets to the default.
    virtual Task<std::optional<QString>> trySetModel(std::optional<QString> model) = 0;
    // A wake-up turn in the owner's conversation: a schedule task, or a heartbeat when absent.
    // Completes when the turn has ended (at once without such a conversation).
    virtual Task<void> runScheduled(std::optional<QString> task, QStringList missedWhileOffline) = 0;
    // Scaffolds the agent folder, re-reads the persona and recomposes the system prompt.
    virtual Task<void> ensureWorkspace() = 0;
    // An owner message of the agent's own conversation that the machine channel hands over
    // (text, message id, replied-to id, sender name); false when no turn was queued.
    virtual Task<bool> runOwnerTurn(QString /*text*/, QString /*messageId*/, std::optional<QString> /*replyToId*/,
                                    QString /*senderName*/)
    {
        co_return false;
    }

    // Whether the realtime client exists and reports the connected status.
    virtual bool isRealtimeConnected() const = 0;
    // When the connection last finished a host turn; absent before the first.
    virtual std::optional<QDateTime> lastTurnEndedAt() const = 0;
};

using LocalAgentConnectionPtr = std::shared_ptr<LocalAgentConnectionPort>;

// Everything the runtime hands a new connection. The callbacks stay valid for the connection's
// life; the host, API client and chain store are shared with the runtime.
struct LocalAgentConnectionDeps {
    std::shared_ptr<const LocalAgentHost> host;
    std::shared_ptr<AgentConnectApi> api;
    LocalAgentBinding binding;

    // Persists a changed binding into the local agents list.
    std::function<Task<void>(LocalAgentBinding)> onBindingChanged;
    // Whether the owner enabled service tools for this binding's host.
    std::function<bool()> ownerCapabilitiesAllowed;
    // The activity log at the moment of the call, or none.
    std::function<std::shared_ptr<AgentActivityLog>()> activityLog;
    // Whether a chat user id belongs to one of the owner's local agents (the loop brake).
    std::function<bool(const QString& userId)> isLocalAgentUserId;
    // After an inbound transcript entry is written: chat id, message id, sender id, sender
    // name, text.
    std::function<void(const QString& chatId, const QString& messageId, const QString& senderId,
                       const QString& senderName, const QString& text)>
        onInboundRecorded;
    // Offers an owner message (chat id, text, replied-to message id) to the machine channel;
    // true when it took the message.
    std::function<bool(const QString& chatId, const QString& text, const std::optional<QString>& replyToId)>
        routeOwnerMessage;
    // The declared run command of a machine-channel service host, absent for other hosts.
    std::function<Task<std::optional<QString>>(QString hostId)> declaredRunCommand;
    // The reasoning-effort levels a host offers now (the harness asks its live catalogue),
    // possibly none.
    std::function<Task<QStringList>(QString hostId)> effortLevels;

    std::shared_ptr<SessionChainStore> sessionChains;
    // Starts the loopback tool server that the connection's turns are granted; without it every
    // turn runs without tools. Throws when the server cannot start.
    std::function<std::shared_ptr<LocalMcpServer>()> startMcpServer;
    // Where the page reader's render memory and the sign-in door memory live; without it
    // nothing is remembered across turns.
    std::shared_ptr<PreferenceStore> prefs;
    // The mini-app tool that the turns' zandel_login signs in; without it that call is unknown.
    std::shared_ptr<const ZandelCli> zandel;
};

using LocalAgentConnectionFactory = std::function<LocalAgentConnectionPtr(LocalAgentConnectionDeps)>;

// Empty until the application binds the real connection (an override of this provider); while
// it is empty the runtime is not started.
inline const Provider<LocalAgentConnectionFactory> localAgentConnectionFactoryProvider{
    "localAgentConnectionFactory", [](Ref&) { return LocalAgentConnectionFactory{}; }};
