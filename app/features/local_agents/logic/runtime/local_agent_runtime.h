#pragma once
// Keeps the signed-in owner's local agents online: one connection per agent id, created from
// the binding and its host, disposed when the agent leaves, and woken by the one-minute
// schedule tick (each due entry once, heartbeats paced, missed one-offs told once).
//
//   auto runtime = std::make_shared<LocalAgentRuntime>(factory, api, hostById, callbacks);
//   co_await runtime->start(bindings);
//   co_await runtime->stopAll();

#include "app/core/services/local_agent/local_agent_binding.h"
#include "app/core/services/local_agent/local_agent_host.h"
#include "app/features/local_agents/logic/runtime/local_agent_connection_port.h"
#include "app/features/local_agents/logic/schedule_clock.h"
#include "platform/async/task.h"
#include "platform/time/clock.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The app-wide services every connection is handed, supplied by the runtime's provider.
struct LocalAgentRuntimeCallbacks {
    std::function<std::shared_ptr<AgentActivityLog>()> activityLog;
    // For a host id: whether the owner enabled service tools for it.
    std::function<bool(const QString& hostId)> serviceToolsAllowed;
    decltype(LocalAgentConnectionDeps::effortLevels) effortLevels;
    decltype(LocalAgentConnectionDeps::routeOwnerMessage) routeOwnerMessage;
    decltype(LocalAgentConnectionDeps::onInboundRecorded) onInboundRecorded;
    std::function<Task<void>(LocalAgentBinding)> persistBinding;
    decltype(LocalAgentConnectionDeps::declaredRunCommand) declaredRunCommand;
};

class LocalAgentRuntime : public std::enable_shared_from_this<LocalAgentRuntime> {
public:
    using HostById = std::function<std::shared_ptr<const LocalAgentHost>(const QString& hostId)>;
    static constexpr int64_t kTickMs = 60'000;
    static constexpr const char* kAgentOffline = "agent-offline";

    LocalAgentRuntime(LocalAgentConnectionFactory factory, std::shared_ptr<AgentConnectApi> api, HostById hostById,
                      LocalAgentRuntimeCallbacks callbacks,
                      std::shared_ptr<SessionChainStore> sessionChains = nullptr);
    ~LocalAgentRuntime();
    LocalAgentRuntime(const LocalAgentRuntime&) = delete;
    LocalAgentRuntime& operator=(const LocalAgentRuntime&) = delete;

    // ensureConnected for each binding, one after another.
    Task<void> start(QList<LocalAgentBinding> bindings);
    // A live connection adopts the owner's knobs; otherwise one is registered (before the first
    // suspension) and connected. Connect failures are swallowed; an unknown host connects none.
    Task<void> ensureConnected(LocalAgentBinding binding);
    // Disposes every connection whose agent id is not in the set, forgetting its clock.
    Task<void> retainOnly(QSet<QString> agentIds);
    // Removes one agent for good: its user id, clock, connection and session chain.
    Task<void> stop(QString agentId);
    // Disconnects every agent; the local-agent user ids stay.
    Task<void> stopAll();

    // "agent-offline" without a connection, else the connection's answer (absent on success).
    Task<std::optional<QString>> setModel(QString agentId, std::optional<QString> model);
    Task<void> savePersona(QString agentFolder, QString persona);
    // Re-runs the workspace set-up of every connection of that folder, all at once.
    Task<void> reloadPersona(QString agentFolder);

    LocalAgentConnectionPtr connectionOf(const QString& agentId) const;
    std::optional<QDateTime> nextRunFor(const QString& agentId) const;
    std::optional<QDateTime> lastTurnAt(const QString& agentId) const;
    QStringList connectedAgentIds() const;
    bool isLocalAgentUserId(const QString& userId) const { return localAgentUserIds_.contains(userId); }

    bool tickTimerRunning() const { return tickTimer_.active(); }
    const ScheduleClock& scheduleClock() const { return clock_; }
    // The binding's workspace root, or its work folder when the root is empty.
    static QString agentFolderOf(const LocalAgentBinding& binding);
    // What a new connection of the binding on that host is handed.
    LocalAgentConnectionDeps depsFor(const LocalAgentBinding& binding, std::shared_ptr<const LocalAgentHost> host);

private:
    using Entry = std::pair<QString, LocalAgentConnectionPtr>;

    int indexOf(const QString& agentId) const;
    LocalAgentConnectionPtr takeConnection(const QString& agentId);
    Task<void> disposeLogged(LocalAgentConnectionPtr connection);

    void syncClock();
    Task<void> tick();
    Task<void> tickOne(LocalAgentConnectionPtr connection, QDateTime now);
    Task<void> runDue(LocalAgentConnectionPtr connection, QList<ScheduleEntry> missed, ScheduleEntry entry,
                      QDateTime now);
    Task<void> wake(LocalAgentConnectionPtr connection, QList<ScheduleEntry> missed, std::optional<QString> task);
    Task<std::optional<AgentSchedule>> dropEntries(QString agentFolder, QList<ScheduleEntry> entries);
    bool stillTickable(const LocalAgentConnectionPtr& connection) const;

    LocalAgentConnectionFactory factory_;
    std::shared_ptr<AgentConnectApi> api_;
    HostById hostById_;
    LocalAgentRuntimeCallbacks callbacks_;
    std::shared_ptr<SessionChainStore> sessionChains_;

    std::vector<Entry> connections_;
    QSet<QString> localAgentUserIds_;
    QHash<QString, std::optional<QDateTime>> nextRuns_;
    ScheduleClock clock_;
    TimerHandle tickTimer_;
};
