/*
 * These test doubles keep a log of what they are asked and take their behaviour from flags. A
 * ConnectionRecorder hands out a factory, keeps each connection that factory builds in order, and
 * lets the test find one by agent id to read its counters or flip its switches. The recorder's
 * settings are copied when a connection is made, so changing them later affects only later
 * connections. Held work waits on a completer, so a test can look at the state in the middle of a
 * connect or a wake-up turn.
 */
#pragma once
// Recording stand-ins for the runtime's connections and hosts: what the runtime asked of each
// connection, with wake-up turns and connects that can be held open.

#include "app/features/local_agents/logic/runtime/local_agent_connection_port.h"
#include "platform/async/completer.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

struct RecordedWake {
    std::optional<QString> task;
    QStringList missed;
};

class RecordingConnection final : public LocalAgentConnectionPort {
public:
    // live reads this->deps because the parameter of the same name has been moved from by then;
    // this needs deps to be declared before live.
    explicit RecordingConnection(LocalAgentConnectionDeps deps) : deps(std::move(deps)), live(this->deps.binding) {}

    LocalAgentBinding binding() const override { return live; }
    Task<void> connect() override
    {
        ++connects;
        if (holdConnect) co_await holdConnect->future();
        // Read after the hold, so a test can still choose the outcome while the connect is
        // pending; a refused attempt is counted but leaves online as it was.
        if (failConnect) throw std::runtime_error("connect refused");
        online = true;
    }
    Task<void> dispose() override
    {
        ++disposes;
        // Set before the throw, so a failing dispose still leaves the connection offline and
        // counted.
        online = false;
        if (failDispose) throw std::runtime_error("dispose broke");
        co_return;
    }
    void adoptOwnerKnobs(const LocalAgentBinding& binding) override
    {
        ++adoptions;
        live.model = binding.model;
        live.heartbeatMinutes = binding.heartbeatMinutes;
    }
    Task<std::optional<QString>> trySetModel(std::optional<QString> model) override
    {
        modelsTried.append(model.value_or("<default>"));
        // Only "bad" is answered with an error; an absent model compares unequal to it and gets
        // nullopt.
        co_return model == QString("bad") ? std::optional<QString>("unknown model") : std::nullopt;
    }
    Task<void> runScheduled(std::optional<QString> task, QStringList missedWhileOffline) override
    {
        // Recorded before the gate and the failure, so wakes includes turns that are still held or
        // that end in a throw.
        wakes.append({task, missedWhileOffline});
        if (holdWakes) {
            auto gate = std::make_shared<Completer<void>>();
            wakeGates.push_back(gate);
            co_await gate->future();
        }
        if (failWakes) throw std::runtime_error("turn failed");
    }
    Task<void> ensureWorkspace() override
    {
        ++workspaceRuns;
        co_return;
    }
    bool isRealtimeConnected() const override { return online; }
    std::optional<QDateTime> lastTurnEndedAt() const override { return lastTurn; }

    // Ends the oldest held wake-up turn.
    void releaseWake()
    {
        if (wakeGates.empty()) return;
        auto gate = wakeGates.front();
        // Removed before completing, as the resumed turn could lead to a new gate being added; the
        // local copy keeps this one alive.
        wakeGates.erase(wakeGates.begin());
        gate->complete();
    }

    LocalAgentConnectionDeps deps;
    LocalAgentBinding live;
    bool online = false;
    bool failConnect = false;
    bool failDispose = false;
    bool failWakes = false;
    bool holdWakes = false;
    std::shared_ptr<Completer<void>> holdConnect;
    int connects = 0;
    int disposes = 0;
    int adoptions = 0;
    int workspaceRuns = 0;
    QStringList modelsTried;
    QList<RecordedWake> wakes;
    std::vector<std::shared_ptr<Completer<void>>> wakeGates;
    std::optional<QDateTime> lastTurn;
};

class StandInHost final : public LocalAgentHost {
public:
    explicit StandInHost(QString id) : id_(std::move(id)) {}
    QString id() const override { return id_; }
    QString displayName() const override { return id_; }
    LocalAgentServiceKind serviceKind() const override { return LocalAgentServiceKind::proprietaryCli; }
    QCoro::Task<HostProbe> probe() const override { co_return HostProbe{HostProbeState::ready, {}, {}}; }
    QCoro::Task<HostTurn> run(HostRunRequest) const override { co_return HostTurn{}; }

private:
    QString id_;
};

// Every connection the factory made, in order; hold or fail them through the settings below.
struct ConnectionRecorder {
    std::vector<std::shared_ptr<RecordingConnection>> made;
    bool failDispose = false;
    bool failConnect = false;
    // Made with the realtime side already up, so the tick that starts the timer sees them.
    bool startOnline = false;

    LocalAgentConnectionFactory factory()
    {
        // The lambda captures this, so the recorder must outlive the factory and must not move.
        return [this](LocalAgentConnectionDeps deps) {
            auto connection = std::make_shared<RecordingConnection>(std::move(deps));
            connection->failDispose = failDispose;
            connection->failConnect = failConnect;
            connection->online = startOnline;
            made.push_back(connection);
            return connection;
        };
    }
    std::shared_ptr<RecordingConnection> of(const QString& agentId) const
    {
        // Searched from the newest back, so if an agent was connected twice the latest connection
        // is returned, and null if there was none.
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            if ((*it)->live.agentId == agentId) return *it;
        return nullptr;
    }
};

inline LocalAgentBinding standInBinding(const QString& agentId, const QString& hostId, const QString& folder)
{
    // The user and conversation ids follow from the agent id: "a1" gives "u_a1" and "c_a1".
    LocalAgentBinding b;
    b.agentId = agentId;
    b.userId = "u_" + agentId;
    b.ownerId = "owner";
    b.conversationId = "c_" + agentId;
    b.hostId = hostId;
    b.workdir = folder;
    return b;
}
