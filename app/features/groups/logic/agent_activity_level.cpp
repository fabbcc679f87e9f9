/*
 * Turns an agent's reply mode and batch delay into the stops of a slider, the position on it and
 * the label of each stop. Stops are ordered from least to most active: the mention stop first,
 * then delays from longest to shortest. A positive delay outside the base list gets a stop of its
 * own, so the list and an index into it must be made from the same delay.
 */
#include "app/features/groups/logic/agent_activity_level.h"

#include "app/l10n/app_localizations.h"

#include <algorithm>
#include <cstdlib>

bool AgentActivityStop::isCustom() const
{
    // 30 seconds is custom and 5 is not. The mention stop has no delay and is never custom.
    return batchDelaySeconds && !kAgentActivityBaseDelays.contains(*batchDelaySeconds);
}

QString AgentActivityStop::toString() const
{
    if (!batchDelaySeconds) return QStringLiteral("AgentActivityStop(mention)");
    return QStringLiteral("AgentActivityStop(%1s)").arg(*batchDelaySeconds);
}

QList<AgentActivityStop> agentActivityStops(int64_t currentDelaySeconds)
{
    QList<int64_t> delays = kAgentActivityBaseDelays;
    // Zero, negative and already listed delays add nothing.
    if (currentDelaySeconds > 0 && !delays.contains(currentDelaySeconds)) delays.append(currentDelaySeconds);
    // Longest first: a current delay of 300 gives mention, 300, 60, 5, 1.
    std::sort(delays.begin(), delays.end(), std::greater<>());
    QList<AgentActivityStop> stops{AgentActivityStop::mention()};
    for (int64_t d : delays) stops.append(AgentActivityStop::all(d));
    return stops;
}

int agentActivityIndex(const QString& replyMode, int64_t batchDelaySeconds)
{
    if (replyMode == QStringLiteral("mention")) return 0;
    const QList<AgentActivityStop> stops = agentActivityStops(batchDelaySeconds);
    for (int i = 0; i < stops.size(); ++i)
        if (stops[i].batchDelaySeconds == batchDelaySeconds) return i;
    // Reached only for a delay of zero or less, as a positive one has its own stop. The nearest
    // stop is taken: for 0 the distances are 60, 5 and 1, so index 3. The search starts at 1
    // because the mention stop has no delay to compare.
    int best = 1;
    int64_t bestDistance = -1;
    for (int i = 1; i < stops.size(); ++i) {
        const int64_t distance = std::llabs(*stops[i].batchDelaySeconds - batchDelaySeconds);
        if (bestDistance < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

AgentActivityStop agentActivityStopAt(const QList<AgentActivityStop>& stops, int index)
{
    if (stops.isEmpty()) return AgentActivityStop::mention();
    // An index outside the list is pulled to the nearer end.
    return stops[std::clamp(index, 0, int(stops.size()) - 1)];
}

AgentActivityStop agentCurrentStop(const QString& replyMode, int64_t batchDelaySeconds)
{
    if (replyMode == QStringLiteral("mention")) return AgentActivityStop::mention();
    return AgentActivityStop::all(batchDelaySeconds);
}

AgentActivityUnit agentActivityUnitOf(const AgentActivityStop& stop)
{
    const int64_t d = stop.batchDelaySeconds.value_or(0);
    if (d == 1) return AgentActivityUnit::realtime;
    // Tested before minutes, since whole hours are whole minutes too: 3600 is hours, 5400 is
    // minutes (90), and 90 stays in seconds.
    if (d >= 3600 && d % 3600 == 0) return AgentActivityUnit::hours;
    if (d < 60 || d % 60 != 0) return AgentActivityUnit::seconds;
    return AgentActivityUnit::minutes;
}

QString agentActivityStopLabel(const AgentActivityStop& stop)
{
    const AppLocalizations& l10n = appL10n();
    // Handled before the unit is asked for, which would treat the missing delay as 0 seconds.
    if (!stop.batchDelaySeconds) return l10n.agentGovernanceActivityMention();
    const int64_t d = *stop.batchDelaySeconds;
    switch (agentActivityUnitOf(stop)) {
    case AgentActivityUnit::realtime: return l10n.agentGovernanceActivityRealtime();
    case AgentActivityUnit::hours: return l10n.agentGovernanceActivityHours(int(d / 3600));
    case AgentActivityUnit::seconds: return l10n.agentGovernanceActivitySeconds(int(d));
    case AgentActivityUnit::minutes: break;
    }
    return l10n.agentGovernanceActivityMinutes(int(d / 60));
}

std::optional<int> parseCustomActivityDelay(const QString& text)
{
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    // Empty text, fractions such as "1.5" and numbers too large for an int fail the conversion; 0
    // and 3601 fail the range.
    if (!ok || n < kAgentActivityCustomMin || n > kAgentActivityCustomMax) return std::nullopt;
    return n;
}
