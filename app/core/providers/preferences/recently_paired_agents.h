#pragma once
// Agents paired a moment ago: each id stays in the set for 120 s after its latest mark.
// Not persisted.

#include "platform/state/state.h"
#include "platform/time/clock.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <memory>

class RecentlyPairedAgents : public StateNotifier<QSet<QString>> {
public:
    static constexpr int64_t kLingerMs = 120'000;

    RecentlyPairedAgents() : StateNotifier(QSet<QString>{}) {}

    // A repeated mark restarts the id's 120 s.
    void mark(const QString& agentId);

protected:
    void dispose() override;

private:
    void forget(const QString& agentId);

    QHash<QString, std::shared_ptr<TimerHandle>> timers_; // spent ones stay until replaced
};

extern const NotifierProvider<RecentlyPairedAgents> recentlyPairedAgentsProvider;
