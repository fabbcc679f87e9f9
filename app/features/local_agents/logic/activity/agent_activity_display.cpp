/*
 * Chooses the run without keeping state of its own: the caller passes back the id and time from
 * the last resolution. Live runs are searched newest first, and only when none qualifies may the
 * remembered run stay.
 */
#include "app/features/local_agents/logic/activity/agent_activity_display.h"

namespace {

constexpr int64_t kShowAfterMs = 1'000;
constexpr int64_t kKeepShownMs = 2'000;

} // namespace

ActivityLineResolution resolveActivityLine(const std::optional<QString>& rememberedId,
                                           const std::optional<QDateTime>& shownSince, const QDateTime& now,
                                           const QList<AgentCommandRun>& runs)
{
    for (qsizetype i = runs.size() - 1; i >= 0; --i) {
        const AgentCommandRun& run = runs[i];
        if (!run.isLiveAt(now) || run.startedAt.msecsTo(now) < kShowAfterMs) continue;
        // The remembered run keeps its first shown time; a different run starts its own 2 s.
        const bool same = rememberedId && *rememberedId == run.id && shownSince;
        return ActivityLineResolution{ActivityLine{run, false}, run.id, same ? *shownSince : now};
    }
    // Shown at 10.0 s and ended at 10.5 s, a run stays until 12.0 s if no live run takes its place
    // and the list still holds it.
    if (rememberedId && shownSince && shownSince->msecsTo(now) < kKeepShownMs) {
        for (const AgentCommandRun& run : runs)
            if (run.id == *rememberedId)
                return ActivityLineResolution{ActivityLine{run, run.state != AgentCommandState::running}, rememberedId,
                                              shownSince};
    }
    return ActivityLineResolution{};
}
