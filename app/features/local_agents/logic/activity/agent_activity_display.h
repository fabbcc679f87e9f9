#pragma once
// Which run the live line under an agent's chat title shows: only runs older than a second,
// the newest live one, and once shown at least until 2 s after it first appeared (marked
// finished if it ended sooner).

#include "app/features/local_agents/logic/activity/agent_activity_provider.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

struct ActivityLine {
    AgentCommandRun run;
    bool finished = false;
    bool operator==(const ActivityLine&) const = default;
};

// The line and what the status line remembers until its next evaluation.
struct ActivityLineResolution {
    std::optional<ActivityLine> line;
    std::optional<QString> runId;
    std::optional<QDateTime> since;
    bool operator==(const ActivityLineResolution&) const = default;
};

ActivityLineResolution resolveActivityLine(const std::optional<QString>& rememberedId,
                                           const std::optional<QDateTime>& shownSince, const QDateTime& now,
                                           const QList<AgentCommandRun>& runs);
