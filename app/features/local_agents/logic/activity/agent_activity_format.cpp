/*
 * Turns times and run states into catalogue texts: the choice of form is made here, the wording
 * comes from the `AppLocalizations` passed in. The caller supplies the current time, so nothing
 * here reads a clock.
 */
#include "app/features/local_agents/logic/activity/agent_activity_format.h"

#include "app/l10n/agent_texts.h"

QString activityElapsedLabel(const AppLocalizations& l, std::chrono::milliseconds elapsed)
{
    const int64_t seconds = std::max<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count(), 0);
    return l10n::activityElapsedText(l, seconds);
}

QString agentNextRunLabel(const AppLocalizations& l, const QDateTime& nextRun, const QDateTime& now)
{
    const QDateTime local = nextRun.toLocalTime();
    const QString clock = local.toString("HH:mm");
    // Local calendar dates are compared, not 24-hour spans: at 23:50 a run due at 00:10 is one day
    // off and reads as tomorrow. A date already past gives a value below 1 and shows only the
    // time.
    const qint64 days = now.toLocalTime().date().daysTo(local.date());
    if (days < 1) return clock;
    if (days == 1) return l.localAgentsLiveTomorrowAt(clock);
    return l.msgMonthDayAt(QString::number(local.date().month()), local.date().day(), clock);
}

QString agentLastTurnLabel(const AppLocalizations& l, const QDateTime& lastTurn, const QDateTime& now)
{
    const qint64 elapsedMs = lastTurn.msecsTo(now);
    const qint64 minutes = elapsedMs / 60'000;
    if (elapsedMs < 0 || minutes < 1) return l.relativeJustNow();
    if (minutes < 60) return l.relativeMinutesAgo(static_cast<int>(minutes));
    const qint64 hours = minutes / 60;
    if (hours < 24) return l.momentHoursAgo(static_cast<int>(hours));
    // Whole 24-hour spans, not dates: 47 hours give 1 and read as yesterday, 48 hours give 2.
    const qint64 days = hours / 24;
    if (days == 1) return l.relativeYesterday();
    return l.relativeDaysAgo(static_cast<int>(days));
}

QString activityStateLabel(const AppLocalizations& l, const AgentCommandRun& run)
{
    switch (run.state) {
    case AgentCommandState::unverified:
        return l.localAgentActivityUnverified();
    case AgentCommandState::running:
        return l.localAgentActivityRunning();
    case AgentCommandState::finished:
    default:
        break;
    }
    // A run whose end came without an `isError` value, such as one closed by the sweep, reads as
    // finished.
    return run.isError.value_or(false) ? l.localAgentActivityFailed() : l.localAgentActivityFinished();
}
