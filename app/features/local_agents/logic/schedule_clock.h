#pragma once
// The scheduler's in-memory bookkeeping, one per runtime and shared by all agents: each entry
// fires once in its minute, entries that come due while their agent is busy wait their turn
// and run one wake-up after another, heartbeats are paced in whole minutes, and one-offs that
// passed before the agent was watched are told once.
//
//   clock.beginWake(id); ... clock.endWake(id);
//   while (auto entry = clock.takeDue(id, HalvornDir::readSchedule(folder), now)) wake(*entry);

#include "app/features/local_agents/logic/agent_schedule.h"
#include "platform/async/task.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

class ScheduleClock {
public:
    static constexpr int kFiringsKept = 64;
    static constexpr int kFiringAgeSeconds = 120;

    // The agent id, "|" and the entry's key.
    static QString firingKey(const QString& agentId, const ScheduleEntry& entry);

    // Records the entries due at now (each once per minute) and hands out the oldest waiting
    // one while the agent is not waking; an entry no longer in the schedule is dropped. Call it
    // for a waking agent too, so that what comes due meanwhile is kept.
    std::optional<ScheduleEntry> takeDue(const QString& agentId, const AgentSchedule& schedule, const QDateTime& now);
    // Minutes absent or not above 0 drop the pacing; the first call only arms it.
    bool takeHeartbeat(const QString& agentId, std::optional<int> minutes, const QDateTime& now);
    // One-offs whose time lies before the first look at the agent, not yet told, in file order.
    QList<ScheduleEntry> untoldMissed(const QString& agentId, const AgentSchedule& schedule, const QDateTime& now);
    void markMissedTold(const QString& agentId, const QList<ScheduleEntry>& entries);

    void beginWake(const QString& agentId) { waking_.insert(agentId); }
    void endWake(const QString& agentId) { waking_.remove(agentId); }
    bool isWaking(const QString& agentId) const { return waking_.contains(agentId); }
    bool hasWaiting(const QString& agentId) const { return !waiting_.value(agentId).isEmpty(); }

    void forget(const QString& agentId);
    void clear();

    int firingCount() const { return static_cast<int>(firings_.size()); }

private:
    void forgetOldFirings(const QDateTime& minute);

    QHash<QString, QDateTime> firings_;
    QHash<QString, QDateTime> lastHeartbeats_;
    QSet<QString> waking_;
    QHash<QString, QDateTime> watchStart_;
    QSet<QString> told_;
    QHash<QString, QList<ScheduleEntry>> waiting_;
};

// Removes the entries from the folder's "schedule.md" on its schedule chain, so an edit made
// in between is kept; the updated schedule, or none when nothing was removed.
Task<std::optional<AgentSchedule>> dropScheduleEntries(QString agentFolder, QList<ScheduleEntry> entries);
