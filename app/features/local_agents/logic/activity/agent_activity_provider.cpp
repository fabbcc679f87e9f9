/*
 * Keeps the command runs as notifier state and moves them from running to finished or unverified.
 * `beginTurn` hands out a handle whose reports reach `record`; its `end` marks the turn's running
 * entries without a process id unverified and leaves the others to `sweep`, which probes their
 * processes. Changes are made on a copy of the list that is then published through `setState`.
 * Once `dispose` has set `closed_`, reports, turn ends and sweeps change nothing.
 */
#include "app/features/local_agents/logic/activity/agent_activity_provider.h"

#include "app/core/providers/preferences/local_agent_settings.h"
#include "app/core/services/local_agent/local_agent_process.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include <QSet>

namespace {

const Logger kActivityLog{"local_agents.activity"};

constexpr int64_t kUnverifiedLiveMs = 300'000;

} // namespace

bool AgentCommandRun::isLiveAt(const QDateTime& now) const
{
    if (state == AgentCommandState::running) return true;
    if (state != AgentCommandState::unverified) return false;
    // An unverified run without an end time has nothing to count from and stays live.
    return !endedAt || endedAt->msecsTo(now) < kUnverifiedLiveMs;
}

AgentActivityTurn::AgentActivityTurn(std::weak_ptr<AgentActivityLog> log, QString turnKey, QString agentId, QString hostId)
    : log_(std::move(log)), turnKey_(std::move(turnKey)), agentId_(std::move(agentId)), hostId_(std::move(hostId))
{
}

void AgentActivityTurn::report(const HostActivity& activity) const
{
    // The handle holds the log weakly, so a turn that outlives its log reports into nothing
    // instead of keeping it alive.
    if (auto log = log_.lock()) log->record(activity, turnKey_, agentId_, hostId_);
}

void AgentActivityTurn::end() const
{
    if (auto log = log_.lock()) log->endTurn(turnKey_);
}

std::function<void(const HostActivity&)> AgentActivityTurn::reporter() const
{
    // The callback captures a copy of the handle, so it stays valid after this object is gone.
    AgentActivityTurn turn = *this;
    return [turn](const HostActivity& activity) { turn.report(activity); };
}

AgentActivityLog::LivenessProbe AgentActivityLog::defaultLiveness()
{
    return [](QString processId) { return ProcessLiveness::isRunning(std::move(processId)); };
}

AgentActivityLog::AgentActivityLog(LivenessProbe liveness, Clock* clock)
    : StateNotifier(QList<AgentCommandRun>{}), liveness_(std::move(liveness)), clock_(clock)
{
}

AgentActivityTurn AgentActivityLog::beginTurn(QString agentId, QString hostId)
{
    const QString key = "t" + QString::number(nextTurn_++);
    return AgentActivityTurn(weak_from_this(), key, std::move(agentId), std::move(hostId));
}

QList<AgentCommandRun> cappedActivityRuns(QList<AgentCommandRun> runs, int cap)
{
    if (runs.size() <= cap) return runs;
    // After a removal the next run slides into index i, so i advances only past running entries.
    // With cap 2, [running, finished, running, finished] loses both finished ones; only if running
    // entries alone still exceed the cap do the oldest of them go.
    for (qsizetype i = 0; i < runs.size() && runs.size() > cap;) {
        if (runs[i].state != AgentCommandState::running) runs.removeAt(i);
        else ++i;
    }
    while (runs.size() > cap) runs.removeFirst();
    return runs;
}

void AgentActivityLog::record(const HostActivity& activity, const QString& turnKey, const QString& agentId,
                              const QString& hostId)
{
    if (closed_) return;
    const QString runId = turnKey + u'/' + activity.id;
    if (activity.phase == HostActivityPhase::started) {
        // A start without a command adds no run, so its later end report finds nothing to close.
        if (!activity.command || activity.command->isEmpty()) return;
        QList<AgentCommandRun> runs = state();
        runs.append(AgentCommandRun{runId, agentId, hostId, *activity.command, activity.processId, activity.cwd,
                                    activity.kind, now(), std::nullopt, AgentCommandState::running, std::nullopt});
        setState(cappedActivityRuns(std::move(runs)));
        // The timer starts only after `setState`, because `ensureSweeping` looks for a process id
        // in the published list.
        ensureSweeping();
        return;
    }
    QList<AgentCommandRun> runs = state();
    const QDateTime at = now();
    for (AgentCommandRun& run : runs) {
        if (run.id != runId) continue;
        // The old state is not checked: an end report that arrives after `endTurn` still settles
        // an unverified run and replaces its end time.
        run.state = AgentCommandState::finished;
        run.endedAt = at;
        // A report without the flag leaves the earlier value in place.
        if (activity.isError) run.isError = activity.isError;
    }
    setState(std::move(runs));
    stopSweepingIfIdle();
}

void AgentActivityLog::endTurn(const QString& turnKey)
{
    if (closed_) return;
    // The "/" keeps "t1" from matching the runs of "t10".
    const QString prefix = turnKey + u'/';
    QList<AgentCommandRun> runs = state();
    const QDateTime at = now();
    for (AgentCommandRun& run : runs) {
        // Runs with a process id stay running, since their process can be probed and may outlast
        // the turn; without one there is nothing to ask.
        if (!run.id.startsWith(prefix) || run.state != AgentCommandState::running || run.pid) continue;
        run.state = AgentCommandState::unverified;
        run.endedAt = at;
    }
    setState(std::move(runs));
    // Probes at once, so a command that died with its turn need not wait up to 15 s for the timer.
    fireAndForget("local_agents.activity.sweep", sweep());
}

bool AgentActivityLog::hasRunningWithPid() const
{
    for (const AgentCommandRun& run : state())
        if (run.state == AgentCommandState::running && run.pid) return true;
    return false;
}

void AgentActivityLog::ensureSweeping()
{
    // An active timer is left alone; restarting it at each new command would keep pushing the next
    // sweep back.
    if (closed_ || sweepTimer_.active() || !hasRunningWithPid()) return;
    // A strong pointer here would form a cycle, as the log owns the timer that owns this callback.
    std::weak_ptr<AgentActivityLog> weak = weak_from_this();
    sweepTimer_ = clock().periodic(kSweepPeriodMs, [weak] {
        if (auto log = weak.lock()) fireAndForget("local_agents.activity.sweep", log->sweep());
    });
}

void AgentActivityLog::stopSweepingIfIdle()
{
    if (!hasRunningWithPid()) sweepTimer_.cancel();
}

Task<void> AgentActivityLog::sweep()
{
    // Held for the whole sweep, so a log disposed meanwhile is still there to look at.
    std::shared_ptr<AgentActivityLog> self = weak_from_this().lock();
    if (closed_) co_return;
    QStringList pids;
    // Several runs may share a process id; it is probed once.
    for (const AgentCommandRun& run : state())
        if (run.state == AgentCommandState::running && run.pid && !pids.contains(*run.pid)) pids.append(*run.pid);
    if (pids.isEmpty()) {
        stopSweepingIfIdle();
        co_return;
    }
    QSet<QString> gone;
    for (const QString& pid : pids) {
        bool alive = false;
        try {
            alive = co_await liveness_(pid);
        } catch (const std::exception& e) {
            kActivityLog.w("liveness probe failed", errorText(e));
        }
        if (!alive) gone.insert(pid);
    }
    if (gone.isEmpty() || closed_) co_return;
    // The list is read afresh because reports may have changed it while the probes were awaited;
    // publishing the earlier one would lose those changes.
    QList<AgentCommandRun> runs = state();
    const QDateTime at = now();
    for (AgentCommandRun& run : runs) {
        // The state is tested again so that a run finished by its own report during the probes
        // keeps that end time.
        if (run.state != AgentCommandState::running || !run.pid || !gone.contains(*run.pid)) continue;
        run.state = AgentCommandState::finished;
        run.endedAt = at;
    }
    setState(std::move(runs));
    stopSweepingIfIdle();
}

void AgentActivityLog::dispose()
{
    // The flag also stops a sweep that is waiting on a probe: it checks `closed_` again before it
    // writes.
    closed_ = true;
    sweepTimer_.cancel();
}

const NotifierProvider<AgentActivityLog> agentActivityProvider{
    "agentActivity", [](Ref& ref) {
        // A switch of local agents starts a new, empty log.
        (void)ref.watch(localAgentsEnabledProvider);
        return std::make_shared<AgentActivityLog>();
    }};

// Unverified runs do not count here, although `isLiveAt` treats them as live for a while.
const Provider<bool> agentHasRunningCommandProvider{"agentHasRunningCommand", [](Ref& ref) {
                                                        for (const AgentCommandRun& run : ref.watch(agentActivityProvider))
                                                            if (run.state == AgentCommandState::running) return true;
                                                        return false;
                                                    }};

// The default is an empty function, and calling an empty `std::function` throws, so callers need
// to test it until a real opener is bound.
const Provider<AgentHistoryOpener> agentHistoryOpenerProvider{"agentHistoryOpener", [](Ref&) { return AgentHistoryOpener(); }};
