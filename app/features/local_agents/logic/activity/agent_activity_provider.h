#pragma once
// The commands and tools local agents run during their turns, in start order: each host turn
// opens an activity turn that hosts report through, and a sweep every 15 s (only while a
// command with a process id runs) finishes commands whose process ended without a report.

#include "app/core/services/local_agent/local_agent_host.h"
#include "platform/async/task.h"
#include "platform/state/state.h"
#include "platform/time/clock.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

enum class AgentCommandState { running, finished, unverified };

struct AgentCommandRun {
    // The turn key, "/" and the host's activity id.
    QString id;
    QString agentId;
    QString hostId;
    QString command;
    std::optional<QString> pid;
    std::optional<QString> cwd;
    std::optional<QString> kind;
    QDateTime startedAt;
    std::optional<QDateTime> endedAt;
    AgentCommandState state = AgentCommandState::running;
    std::optional<bool> isError;

    bool canStop() const { return state == AgentCommandState::running && pid.has_value(); }
    // Running, or unverified for less than 300 s.
    bool isLiveAt(const QDateTime& now) const;
    bool operator==(const AgentCommandRun&) const = default;
};

class AgentActivityLog;

// The handle of one host turn in the log.
class AgentActivityTurn {
public:
    AgentActivityTurn(std::weak_ptr<AgentActivityLog> log, QString turnKey, QString agentId, QString hostId);

    const QString& turnKey() const { return turnKey_; }
    void report(const HostActivity& activity) const;
    void end() const;
    // `report` as a host's onActivity callback.
    std::function<void(const HostActivity&)> reporter() const;

private:
    std::weak_ptr<AgentActivityLog> log_;
    QString turnKey_;
    QString agentId_;
    QString hostId_;
};

class AgentActivityLog : public StateNotifier<QList<AgentCommandRun>>,
                         public std::enable_shared_from_this<AgentActivityLog> {
public:
    static constexpr int kCap = 200;
    static constexpr int64_t kSweepPeriodMs = 15'000;
    using LivenessProbe = std::function<Task<bool>(QString processId)>;

    // ProcessLiveness::isRunning.
    static LivenessProbe defaultLiveness();

    // Without a clock, the clock in force at each use.
    explicit AgentActivityLog(LivenessProbe liveness = defaultLiveness(), Clock* clock = nullptr);

    // The next turn: "t0", "t1", ...
    AgentActivityTurn beginTurn(QString agentId, QString hostId);
    // Finishes running commands whose process has gone.
    Task<void> sweep();
    bool sweeping() const { return sweepTimer_.active(); }
    // Stops the sweep; reports and turns that come later are ignored.
    void dispose() override;

private:
    friend class AgentActivityTurn;
    Clock& clock() const { return clock_ ? *clock_ : Clock::current(); }
    QDateTime now() const { return clock().now(); }
    void record(const HostActivity& activity, const QString& turnKey, const QString& agentId, const QString& hostId);
    void endTurn(const QString& turnKey);
    void ensureSweeping();
    void stopSweepingIfIdle();
    bool hasRunningWithPid() const;

    LivenessProbe liveness_;
    Clock* clock_;
    TimerHandle sweepTimer_;
    int nextTurn_ = 0;
    bool closed_ = false;
};

// The runs a capped list keeps: at most 200, dropping the oldest that are not running first.
QList<AgentCommandRun> cappedActivityRuns(QList<AgentCommandRun> runs, int cap = AgentActivityLog::kCap);

// Rebuilt whenever local agents are switched on or off.
extern const NotifierProvider<AgentActivityLog> agentActivityProvider;
// True while any run of the log is running.
extern const Provider<bool> agentHasRunningCommandProvider;

class QWidget;
// Opens one local agent's command history (its activity timeline) over a widget; bound by the
// application, which owns the page.
using AgentHistoryOpener = std::function<void(QWidget* context, const QString& agentId)>;
extern const Provider<AgentHistoryOpener> agentHistoryOpenerProvider;
