/*
 * Checks what is shown about an agent's commands: which run takes the activity line, and how
 * durations, past turns, next runs and states are worded. resolveActivityLine gets its own
 * previous answer back, the run id and the time it appeared, so the first test threads each result
 * into the next call. Every moment is passed in as an argument, so nothing depends on the real
 * time.
 */
#include "app/features/local_agents/logic/activity/agent_activity_display.h"
#include "app/features/local_agents/logic/activity/agent_activity_format.h"

#include "app/l10n/app_localizations.h"

#include <gtest/gtest.h>

namespace {

const QDateTime kT0 = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);

// Builds a run that started startedMs after kT0, with an empty end time and no error flag; tests
// fill those in when the run is to end.
AgentCommandRun runAt(const QString& id, int64_t startedMs, AgentCommandState state = AgentCommandState::running)
{
    return AgentCommandRun{id, "a", "h", "make", {}, {}, {}, kT0.addMSecs(startedMs), {}, state, {}};
}

TEST(ActivityLine, ShowsRunsOlderThanASecondAndKeepsThemTwoSeconds)
{
    QList<AgentCommandRun> runs{runAt("t0/a", 0)};
    // At 500 ms the run is too young to show; at exactly 1000 ms, below, it appears.
    EXPECT_EQ(resolveActivityLine({}, {}, kT0.addMSecs(500), runs), ActivityLineResolution{});

    const QDateTime shown = kT0.addMSecs(1000);
    const ActivityLineResolution first = resolveActivityLine({}, {}, shown, runs);
    EXPECT_EQ(first, (ActivityLineResolution{ActivityLine{runs[0], false}, QString("t0/a"), shown}));
    const ActivityLineResolution again = resolveActivityLine(first.runId, first.since, kT0.addMSecs(1200), runs);
    EXPECT_EQ(again.since, shown) << "the same run keeps the time it was first shown";

    // It ends 0.3 s after it appeared: still shown, as finished, until 2 s after it appeared.
    runs[0].state = AgentCommandState::finished;
    runs[0].endedAt = kT0.addMSecs(1300);
    const ActivityLineResolution ended = resolveActivityLine(first.runId, first.since, kT0.addMSecs(2999), runs);
    EXPECT_EQ(ended, (ActivityLineResolution{ActivityLine{runs[0], true}, QString("t0/a"), shown}));
    // 3000 - 1000 = 2000 ms after it appeared the line is gone, so the bound is exclusive. The two
    // seconds count from the first showing, not from the end at 1300.
    EXPECT_EQ(resolveActivityLine(first.runId, first.since, kT0.addMSecs(3000), runs), ActivityLineResolution{});

    // The newest live run wins; an unverified one counts as live.
    const QList<AgentCommandRun> several{runAt("t0/old", 0), runAt("t0/new", 100, AgentCommandState::unverified),
                                         runAt("t0/young", 2900)};
    // At 3000 ms t0/young is the newest but only 100 ms old, so it is passed over. t0/new is 2900
    // ms old and beats t0/old, although the latter was on the line.
    EXPECT_EQ(resolveActivityLine(QString("t0/old"), shown, kT0.addMSecs(3000), several).runId, QString("t0/new"));
    // A change of run restarts the time of appearance at the current moment.
    EXPECT_EQ(resolveActivityLine(QString("t0/old"), shown, kT0.addMSecs(3000), several).since, kT0.addMSecs(3000));
    // Only 500 ms have passed since it appeared, but a run that has left the list cannot be kept
    // on the line.
    EXPECT_EQ(resolveActivityLine(QString("t0/gone"), shown, kT0.addMSecs(1500), {}), ActivityLineResolution{});
}

class ActivityLabels : public ::testing::Test {
protected:
    const AppLocalizations& en = lookupAppLocalizations(AppLocale{"en", "", ""});
    const AppLocalizations& es = lookupAppLocalizations(AppLocale{"es", "", ""});
};

TEST_F(ActivityLabels, Elapsed)
{
    using std::chrono::milliseconds;
    // Parts are cut, not rounded: 59,999 ms is still 59 seconds.
    EXPECT_EQ(activityElapsedLabel(en, milliseconds(59'999)), en.localAgentActivityElapsedSeconds("59"));
    EXPECT_EQ(activityElapsedLabel(en, milliseconds(61'000)), en.localAgentActivityElapsedMinutes("1", "1"));
    // 11,100 seconds give 3 hours and 5 minutes; from an hour up the seconds are left out.
    EXPECT_EQ(activityElapsedLabel(en, milliseconds((3 * 3600 + 5 * 60) * 1000)), en.localAgentActivityElapsedHours("3", "5"));
    // A start later than the current time gives a negative span, which shows as 0.
    EXPECT_EQ(activityElapsedLabel(en, milliseconds(-5000)), en.localAgentActivityElapsedSeconds("0"));
    EXPECT_EQ(activityElapsedLabel(en, milliseconds(61'000)), QString("for 1m 1s"));
    EXPECT_EQ(activityElapsedLabel(es, milliseconds(61'000)), es.localAgentActivityElapsedMinutes("1", "1"));
}

TEST_F(ActivityLabels, LastTurnAndNextRun)
{
    const QDateTime now = QDateTime(QDate(2026, 3, 10), QTime(12, 0));
    EXPECT_EQ(agentLastTurnLabel(en, now.addSecs(-30), now), QString("Just now"));
    EXPECT_EQ(agentLastTurnLabel(en, now.addSecs(30), now), QString("Just now"));
    EXPECT_EQ(agentLastTurnLabel(en, now.addSecs(-60), now), QString("1 minute ago"));
    EXPECT_EQ(agentLastTurnLabel(en, now.addSecs(-2 * 3600), now), QString("2 hours ago"));
    // 25 hours back is 9 March 11:00, and 49 hours back is 8 March 11:00. Counting calendar days
    // or whole spans of 24 hours gives the same labels for both.
    EXPECT_EQ(agentLastTurnLabel(en, now.addSecs(-25 * 3600), now), QString("Yesterday"));
    EXPECT_EQ(agentLastTurnLabel(en, now.addSecs(-49 * 3600), now), QString("2 days ago"));
    EXPECT_EQ(agentLastTurnLabel(es, now.addSecs(-49 * 3600), now), es.relativeDaysAgo(2));

    // The date part grows with distance: the time alone today, "tomorrow" for the next day, month
    // and day after that.
    EXPECT_EQ(agentNextRunLabel(en, QDateTime(QDate(2026, 3, 10), QTime(18, 5)), now), QString("18:05"));
    EXPECT_EQ(agentNextRunLabel(en, QDateTime(QDate(2026, 3, 11), QTime(7, 30)), now), QString("tomorrow 07:30"));
    EXPECT_EQ(agentNextRunLabel(en, QDateTime(QDate(2026, 3, 14), QTime(9, 0)), now), QString("Mar 14 09:00"));
}

TEST_F(ActivityLabels, States)
{
    AgentCommandRun run = runAt("x", 0);
    EXPECT_EQ(activityStateLabel(en, run), QString("Running"));
    run.state = AgentCommandState::unverified;
    EXPECT_EQ(activityStateLabel(en, run), QString("Could not confirm it ended"));
    run.state = AgentCommandState::finished;
    EXPECT_EQ(activityStateLabel(en, run), QString("Ended"));
    // The error flag changes the wording of a finished run; without it the same state reads
    // "Ended".
    run.isError = true;
    EXPECT_EQ(activityStateLabel(en, run), QString("Ended with an error"));
    EXPECT_EQ(activityStateLabel(es, run), es.localAgentActivityFailed());
}

} // namespace
