#include "app/core/providers/preferences/recently_paired_agents.h"

void RecentlyPairedAgents::mark(const QString& agentId)
{
    if (agentId.isEmpty()) return;
    timers_.remove(agentId); // cancels a running timer with its handle
    QSet<QString> next = state();
    next.insert(agentId);
    setState(next);
    // The timer lives in timers_, which dies with this notifier, so `this` is alive when it fires.
    timers_.insert(agentId, std::make_shared<TimerHandle>(
                                Clock::current().schedule(kLingerMs, [this, agentId] { forget(agentId); })));
}

void RecentlyPairedAgents::forget(const QString& agentId)
{
    // The spent handle stays in timers_: destroying a timer inside its own callback is unsafe.
    if (disposed()) return;
    QSet<QString> next = state();
    next.remove(agentId);
    setState(next);
}

void RecentlyPairedAgents::dispose()
{
    timers_.clear();
}

const NotifierProvider<RecentlyPairedAgents> recentlyPairedAgentsProvider{"recentlyPairedAgents"};
