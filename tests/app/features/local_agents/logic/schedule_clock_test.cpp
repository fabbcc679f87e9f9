/*
 * Checks the clock that decides when an agent's schedule entries and heartbeats are due, using
 * chosen times instead of waiting. Most tests parse a small schedule text and then call the clock
 * as a ticking caller would. The order of those calls matters, because taking an entry records its
 * firing and changes what later calls return for that agent. The last test leaves the clock aside
 * and drops entries through the schedule file in a temporary folder.
 */
#include "app/features/local_agents/logic/schedule_clock.h"

#include "app/features/local_agents/logic/halvorn_dir.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QFile>
#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

const QDate kDay(2026, 8, 12); // a Wednesday

QDateTime scheduleAt(int hour, int minute, int second = 0, int dayOffset = 0)
{
    // For example, scheduleAt(9, 0, 0, 1) is 09:00 on 13 August, in local time.
    return QDateTime(kDay.addDays(dayOffset), QTime(hour, minute, second));
}

AgentSchedule scheduleOf(const QStringList& entryLines)
{
    return AgentSchedule::parse("# Schedule\n\n" + entryLines.join("\n") + "\n");
}

std::optional<QString> taskOf(const std::optional<ScheduleEntry>& entry)
{
    return entry ? std::optional<QString>(entry->task) : std::nullopt;
}

TEST(ScheduleClockDue, FiringKeysNameTheAgentAndTheEntry)
{
    const AgentSchedule s = scheduleOf({"- 09:00 daily · Summarise the news", "- 2026-08-12 18:30 once · Call back"});
    ASSERT_EQ(s.entries().size(), 2);
    // The key joins agent, date, minute of the day, repeat and task: 09:00 is 9 * 60 = 540 and
    // 18:30 is 18 * 60 + 30 = 1110. A daily entry leaves the date empty.
    EXPECT_EQ(ScheduleClock::firingKey("agt_1", s.entries()[0]), "agt_1||540|daily|Summarise the news");
    EXPECT_EQ(ScheduleClock::firingKey("agt_1", s.entries()[1]), "agt_1|2026-08-12|1110|once|Call back");
}

TEST(ScheduleClockDue, EveryEntryOfAMinuteRunsOnceOneAfterAnother)
{
    ScheduleClock clock;
    const AgentSchedule s = scheduleOf({"- 09:00 daily · First", "- 09:00 weekdays · Second", "- 09:01 daily · Later"});
    EXPECT_EQ(taskOf(clock.takeDue("agt_1", s, scheduleAt(8, 59, 59))), std::nullopt);
    // One call hands out one entry, so the two entries of 09:00 need two ticks within that minute,
    // and a third tick finds nothing left.
    EXPECT_EQ(taskOf(clock.takeDue("agt_1", s, scheduleAt(9, 0, 1))), QString("First"));
    EXPECT_EQ(taskOf(clock.takeDue("agt_1", s, scheduleAt(9, 0, 30))), QString("Second"));
    EXPECT_EQ(taskOf(clock.takeDue("agt_1", s, scheduleAt(9, 0, 59))), std::nullopt);
    // Firings are kept per agent, so agt_2 still gets First after agt_1 has used it up.
    EXPECT_EQ(taskOf(clock.takeDue("agt_2", s, scheduleAt(9, 0, 59))), QString("First"));
    EXPECT_EQ(taskOf(clock.takeDue("agt_1", s, scheduleAt(9, 1))), QString("Later"));
    EXPECT_EQ(taskOf(clock.takeDue("agt_1", s, scheduleAt(9, 1, 40))), std::nullopt);
    // The next day the daily entries are due again.
    EXPECT_EQ(taskOf(clock.takeDue("agt_1", s, scheduleAt(9, 0, 0, 1))), QString("First"));
}

TEST(ScheduleClockDue, EntriesDueDuringAWakeRunAfterIt)
{
    ScheduleClock clock;
    AgentSchedule s = scheduleOf({"- 09:00 daily · Long job", "- 09:10 daily · Quick note",
                                  "- 2026-08-12 09:20 once · One-off", "- 09:30 daily · Removed meanwhile"});
    EXPECT_EQ(taskOf(clock.takeDue("agt_1", s, scheduleAt(9, 0))), QString("Long job"));
    clock.beginWake("agt_1");
    // During a wake nothing is handed out, but the ticks must go on: 09:10, 09:20 and 09:30 fall
    // within minutes 1 to 39 and are put in waiting for later.
    for (int minute = 1; minute < 40; ++minute) EXPECT_EQ(clock.takeDue("agt_1", s, scheduleAt(9, minute)), std::nullopt);
    EXPECT_TRUE(clock.hasWaiting("agt_1"));
    clock.endWake("agt_1");

    // The 09:30 entry leaves the schedule after it came due but before its turn, so it must not
    // run although it was waiting.
    s = *s.dropAll({s.entries()[3]});
    EXPECT_EQ(taskOf(clock.takeDue("agt_1", s, scheduleAt(9, 40))), QString("Quick note"));
    const std::optional<ScheduleEntry> oneOff = clock.takeDue("agt_1", s, scheduleAt(9, 41));
    EXPECT_EQ(taskOf(oneOff), QString("One-off"));
    ASSERT_TRUE(oneOff);
    // Index 2 still names the one-off, because the dropped entry was the last one.
    EXPECT_EQ(oneOff->line, s.entries()[2].line);
    EXPECT_EQ(clock.takeDue("agt_1", s, scheduleAt(9, 42)), std::nullopt);
    EXPECT_FALSE(clock.hasWaiting("agt_1"));
}

TEST(ScheduleClockDue, OldFiringsAreTrimmedFromSixtyFourKeys)
{
    ScheduleClock clock;
    const AgentSchedule s = scheduleOf({"- 09:00 daily · Tick", "- 09:02 daily · Tack", "- 09:03 daily · Tock"});
    // Each agent takes only Tick, which leaves 63 keys, one short of the count at which trimming
    // starts.
    for (int i = 0; i < 63; ++i) clock.takeDue(QString("agt_%1").arg(i), s, scheduleAt(9, 0));
    EXPECT_EQ(clock.firingCount(), 63);
    // At 64 keys only firings older than two minutes go: none yet.
    clock.takeDue("agt_x", s, scheduleAt(9, 2));
    // The 09:00 firings are exactly two minutes old here, not older, so all 63 stay beside the new
    // one.
    EXPECT_EQ(clock.firingCount(), 64);
    clock.takeDue("agt_y", s, scheduleAt(9, 3));
    // By 09:03 the 63 firings of 09:00 are three minutes old and go, leaving the one of 09:02 and
    // the new one.
    EXPECT_EQ(clock.firingCount(), 2);
}

TEST(ScheduleClockHeartbeat, ArmsThenWakesEveryWholeInterval)
{
    ScheduleClock clock;
    // The first call only arms the timer. Thirty minutes from 09:00:30 end at 09:30:30, so
    // 09:30:29 is one second too early.
    EXPECT_FALSE(clock.takeHeartbeat("agt_1", 30, scheduleAt(9, 0, 30)));
    EXPECT_FALSE(clock.takeHeartbeat("agt_1", 30, scheduleAt(9, 30, 29)));
    EXPECT_TRUE(clock.takeHeartbeat("agt_1", 30, scheduleAt(9, 30, 30)));
    EXPECT_FALSE(clock.takeHeartbeat("agt_1", 30, scheduleAt(9, 59)));
    // The next interval ends at 10:00:30, so 09:59 is too early and 10:01 wakes.
    EXPECT_TRUE(clock.takeHeartbeat("agt_1", 30, scheduleAt(10, 1)));
    // An interval of zero, or none, disarms the timer. The next call with 30 therefore arms it
    // again instead of waking, although 59 minutes have passed since 10:01; after the second reset
    // the wake at 12:30 counts from 12:00.
    EXPECT_FALSE(clock.takeHeartbeat("agt_1", 0, scheduleAt(11, 0)));
    EXPECT_FALSE(clock.takeHeartbeat("agt_1", 30, scheduleAt(11, 0)));
    EXPECT_FALSE(clock.takeHeartbeat("agt_1", std::nullopt, scheduleAt(12, 0)));
    EXPECT_FALSE(clock.takeHeartbeat("agt_1", 30, scheduleAt(12, 0)));
    EXPECT_TRUE(clock.takeHeartbeat("agt_1", 30, scheduleAt(12, 30)));
}

TEST(ScheduleClockMissed, OneOffsBeforeTheFirstLookAreToldOnce)
{
    ScheduleClock clock;
    const AgentSchedule s = scheduleOf({"- 2026-08-11 13:00 once · Yesterday's call", "- 09:00 daily · Daily",
                                        "- 2026-08-12 12:00 once · Later today"});
    const QDateTime firstLook = scheduleAt(9, 0);
    QList<ScheduleEntry> missed = clock.untoldMissed("agt_1", s, firstLook);
    // Yesterday's one-off lies before the first look and today's 12:00 after it; the daily entry
    // is not reported as missed.
    ASSERT_EQ(missed.size(), 1);
    EXPECT_EQ(missed[0].task, "Yesterday's call");
    // Judged against the first look, not the tick's own time.
    EXPECT_EQ(clock.untoldMissed("agt_1", s, scheduleAt(13, 0)).size(), 1);
    // Asking marks nothing, so the same entry keeps coming back until it is marked as told.
    clock.markMissedTold("agt_1", missed);
    EXPECT_TRUE(clock.untoldMissed("agt_1", s, scheduleAt(13, 0)).isEmpty());

    // Forgetting the agent starts a new watch: both one-offs have passed by then.
    clock.forget("agt_1");
    EXPECT_EQ(clock.untoldMissed("agt_1", s, scheduleAt(13, 0)).size(), 2);
    clock.clear();
    // After clear the first look is 08:00, with the 12:00 one-off still ahead, so only yesterday's
    // counts.
    EXPECT_EQ(clock.untoldMissed("agt_1", s, scheduleAt(8, 0)).size(), 1);
}

TEST(ScheduleClockForget, DropsOneAgentOnly)
{
    ScheduleClock clock;
    const AgentSchedule s = scheduleOf({"- 09:00 daily · Tick"});
    clock.takeDue("agt_1", s, scheduleAt(9, 0));
    // The id agt_10 begins with agt_1, so this firing would be lost if forgetting matched a prefix
    // instead of the whole id.
    clock.takeDue("agt_10", s, scheduleAt(9, 0));
    clock.beginWake("agt_1");
    clock.forget("agt_1");
    EXPECT_FALSE(clock.isWaking("agt_1"));
    EXPECT_EQ(clock.firingCount(), 1);
    // With its firing forgotten, Tick is due again for agt_1 within the same minute.
    EXPECT_EQ(taskOf(clock.takeDue("agt_1", s, scheduleAt(9, 0, 30))), QString("Tick"));
    EXPECT_EQ(clock.takeDue("agt_10", s, scheduleAt(9, 0, 30)), std::nullopt);
}

TEST(ScheduleDrops, RunOnTheFoldersChainAndKeepOtherEdits)
{
    testsupport::TempDir dir;
    const AgentSchedule s = scheduleOf({"- 2026-08-12 09:20 once · One-off", "- 09:00 daily · Daily"});
    HalvornDir::writeSchedule(dir.path(), s.render());

    // A tool's edit queued first on the same chain is kept by the drop that follows it.
    const ScheduleEntry added = scheduleOf({"- 10:00 daily · Added by a tool"}).entries()[0];
    std::function<std::optional<AgentSchedule>(AgentSchedule)> addEntry = [added](AgentSchedule current) {
        return std::optional<AgentSchedule>(current.add(added));
    };
    Task<AgentSchedule> edit = HalvornDir::updateSchedule(dir.path(), addEntry);
    const QList<ScheduleEntry> dropped{s.entries()[0]};
    // Both tasks exist before either is waited for. The dropped entry comes from s, which knows
    // nothing of the added one, so the drop has to work on the file's current content and not
    // write s back.
    Task<std::optional<AgentSchedule>> drop = dropScheduleEntries(dir.path(), dropped);
    runTask(std::move(edit));
    const std::optional<AgentSchedule> updated = runTask(std::move(drop));
    ASSERT_TRUE(updated);
    QStringList tasks;
    const AgentSchedule onDisk = HalvornDir::readSchedule(dir.path());
    for (const ScheduleEntry& e : onDisk.entries()) tasks << e.task;
    EXPECT_EQ(tasks, QStringList({"Daily", "Added by a tool"}));
    // The drop returns the schedule as written, so rendering it gives the exact text of the file.
    EXPECT_EQ(updated->render(), HalvornDir::readScheduleSource(dir.path()));

    const QString before = HalvornDir::readScheduleSource(dir.path());
    // Dropping an entry that is already gone gives nullopt and leaves the file's text alone.
    EXPECT_EQ(runTask(dropScheduleEntries(dir.path(), {s.entries()[0]})), std::nullopt);
    EXPECT_EQ(HalvornDir::readScheduleSource(dir.path()), before);
}

} // namespace
