/*
 * Decides from in-memory tables, without a timer of its own, which scheduled entry or heartbeat an
 * agent should get at the moment the caller passes in. takeDue first records what is due, then
 * queues it per agent, and releases one entry at a time while no wake-up is marked as running.
 * Firing and told marks share the key built by firingKey, whose agent prefix lets forget clear a
 * single agent. dropScheduleEntries stands apart and edits the schedule stored in the agent's
 * folder.
 */
#include "app/features/local_agents/logic/schedule_clock.h"

#include "app/features/local_agents/logic/halvorn_dir.h"

namespace {

// 09:30:10 and 09:30:42 both become 09:30:00, so two looks within a minute compare equal.
QDateTime toMinute(const QDateTime& moment)
{
    const QTime t = moment.time();
    return QDateTime(moment.date(), QTime(t.hour(), t.minute()), moment.timeSpec());
}

} // namespace

QString ScheduleClock::firingKey(const QString& agentId, const ScheduleEntry& entry)
{
    return agentId + u'|' + entry.key();
}

std::optional<ScheduleEntry> ScheduleClock::takeDue(const QString& agentId, const AgentSchedule& schedule,
                                                    const QDateTime& now)
{
    const QDateTime minute = toMinute(now);
    QList<ScheduleEntry>& waiting = waiting_[agentId];
    for (const ScheduleEntry& entry : schedule.dueAt(now)) {
        const QString key = firingKey(agentId, entry);
        const auto fired = firings_.constFind(key);
        if (fired != firings_.constEnd() && *fired == minute) continue;
        firings_.insert(key, minute);
        // Runs after the insert and cannot drop the mark just made, which is newer than the
        // cutoff.
        forgetOldFirings(minute);
        // An entry that comes due three times while its agent is busy is queued once and so runs
        // once afterwards.
        const bool alreadyWaiting = std::any_of(waiting.cbegin(), waiting.cend(),
                                                [&](const ScheduleEntry& w) { return w.key() == entry.key(); });
        if (!alreadyWaiting) waiting.append(entry);
    }
    // Tested after the recording, or entries coming due during a wake-up would be lost.
    if (waking_.contains(agentId)) return std::nullopt;
    while (!waiting.isEmpty()) {
        const QString key = waiting.takeFirst().key();
        // The queued copy serves only as a key: the entry returned is the schedule's current one,
        // and a key that is gone from the schedule is skipped.
        for (const ScheduleEntry& current : schedule.entries())
            if (current.key() == key) return current;
    }
    return std::nullopt;
}

// Pruning starts at 64 marks and then removes those older than 120 seconds: at 09:30 a mark of
// 09:27 goes and one of 09:28 stays. Recent marks can take the table above 64.
void ScheduleClock::forgetOldFirings(const QDateTime& minute)
{
    if (firings_.size() < kFiringsKept) return;
    const QDateTime cutoff = minute.addSecs(-kFiringAgeSeconds);
    firings_.removeIf([&](const QHash<QString, QDateTime>::iterator& it) { return it.value() < cutoff; });
}

bool ScheduleClock::takeHeartbeat(const QString& agentId, std::optional<int> minutes, const QDateTime& now)
{
    if (!minutes || *minutes <= 0) {
        lastHeartbeats_.remove(agentId);
        return false;
    }
    const auto last = lastHeartbeats_.constFind(agentId);
    if (last == lastHeartbeats_.constEnd()) {
        lastHeartbeats_.insert(agentId, now);
        return false;
    }
    // Whole minutes count: with a pace of 30, 29 minutes 59 seconds gives 29 and waits. The next
    // span starts at now, so a late beat is not made up for.
    if (last->msecsTo(now) / 60'000 < *minutes) return false;
    lastHeartbeats_.insert(agentId, now);
    return true;
}

QList<ScheduleEntry> ScheduleClock::untoldMissed(const QString& agentId, const AgentSchedule& schedule,
                                                 const QDateTime& now)
{
    auto since = watchStart_.constFind(agentId);
    // The first look fixes the starting point, and later calls compare with that same moment. A
    // one-off at or after it is left to takeDue.
    if (since == watchStart_.constEnd()) since = watchStart_.insert(agentId, now);
    QList<ScheduleEntry> missed;
    for (const ScheduleEntry& entry : schedule.entries()) {
        const std::optional<QDateTime> at = entry.runAt();
        if (at && *at < *since && !told_.contains(firingKey(agentId, entry))) missed.append(entry);
    }
    return missed;
}

void ScheduleClock::markMissedTold(const QString& agentId, const QList<ScheduleEntry>& entries)
{
    for (const ScheduleEntry& entry : entries) told_.insert(firingKey(agentId, entry));
}

void ScheduleClock::forget(const QString& agentId)
{
    waking_.remove(agentId);
    lastHeartbeats_.remove(agentId);
    watchStart_.remove(agentId);
    waiting_.remove(agentId);
    // The separator belongs to the prefix, so forgetting agent "a1" leaves the marks of "a10"
    // alone.
    const QString prefix = agentId + u'|';
    told_.removeIf([&](const QString& key) { return key.startsWith(prefix); });
    firings_.removeIf([&](const QHash<QString, QDateTime>::iterator& it) { return it.key().startsWith(prefix); });
}

void ScheduleClock::clear()
{
    firings_.clear();
    lastHeartbeats_.clear();
    waking_.clear();
    watchStart_.clear();
    told_.clear();
    waiting_.clear();
}

Task<std::optional<AgentSchedule>> dropScheduleEntries(QString agentFolder, QList<ScheduleEntry> entries)
{
    bool changed = false;
    // Captures locals by reference, which holds because this coroutine's frame stays alive until
    // the update has been awaited.
    std::function<std::optional<AgentSchedule>(AgentSchedule)> change = [&](AgentSchedule current) {
        std::optional<AgentSchedule> dropped = current.dropAll(entries);
        changed = dropped.has_value();
        return dropped;
    };
    Task<AgentSchedule> updating = HalvornDir::updateSchedule(agentFolder, std::move(change));
    AgentSchedule updated = co_await std::move(updating);
    if (!changed) co_return std::nullopt;
    co_return updated;
}
