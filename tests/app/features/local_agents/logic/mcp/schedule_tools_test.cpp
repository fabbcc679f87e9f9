/*
 * Runs the schedule tools against a real schedule in a temporary folder, with the time frozen by a
 * virtual clock. Each tool call is a task that is run to its end, then checked by its reply text
 * and often also by reading the schedule back through HalvornDir. Replies such as "today" and
 * "tomorrow" depend on the frozen time, so the literals here only hold for the fixture's start
 * moment. The last test covers edits that overlap, which must take turns on the folder's chain.
 */
#include "app/features/local_agents/logic/mcp/schedule_tools.h"

#include "app/features/local_agents/logic/halvorn_dir.h"
#include "app/features/local_agents/logic/mcp/mcp_server.h"
#include "platform/async/completer.h"
#include "platform/async/serial_chain.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/fake_service/pending_call.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using namespace scheduletools;
using testsupport::PendingCall;
using testsupport::runTask;

namespace {

// Local time 2026-03-10 14:30 (a Tuesday).
struct ScheduleToolsFixture : ::testing::Test {
    // The order of these members matters: useClock refers to clock and folder is read from dir, so
    // each has to be declared after the one it needs. The date is built in local time, which keeps
    // the expected texts the same in every time zone.
    VirtualClock clock{QDateTime(QDate(2026, 3, 10), QTime(14, 30)).toMSecsSinceEpoch()};
    ScopedClock useClock{clock};
    testsupport::TempDir dir;
    QString folder = dir.path();

    // Runs the task to its end and gives the refusal text, or "(accepted)" if it went through, so
    // a missing refusal reads as a plain mismatch.
    std::string refusal(Task<QString>&& task)
    {
        try {
            runTask(std::move(task));
        } catch (const McpToolError& e) {
            return e.what();
        }
        return "(accepted)";
    }
    // For adds that should succeed: a refusal is thrown out of here and fails the test.
    QString add(const char* json) { return runTask(scheduleAdd(folder, Json::parse(json))); }
};

TEST_F(ScheduleToolsFixture, AddsWithTheNextFiringAndListsThem)
{
    EXPECT_EQ(runTask(scheduleList(folder)), "(nothing scheduled)");
    // The full-width colon is accepted and the hour padded, giving 09:05. That time has passed at
    // 14:30, so the next firing is tomorrow.
    EXPECT_EQ(add(R"({"time":"9：05","repeat":"daily","what":"water the plants"})"),
              "Set: 09:05 daily · water the plants. Next tomorrow 09:05. **Say that exact time back to the owner** so "
              "he can confirm you heard him right. Whatever it produces goes to his direct chat with you.");
    // Five minutes ahead of the frozen 14:30, so the one-off is still possible today.
    EXPECT_TRUE(add(R"({"time":"14:35","repeat":"once","date":"2026-03-10","what":"stretch"})")
                    .startsWith("Set: 2026-03-10 14:35 once · stretch. Fires today 14:35."));
    EXPECT_EQ(runTask(scheduleList(folder)),
              "09:05 daily · water the plants (next tomorrow 09:05)\n2026-03-10 14:35 once · stretch (fires today 14:35)");
    EXPECT_EQ(HalvornDir::readSchedule(folder).entries().size(), 2);
}

TEST_F(ScheduleToolsFixture, RefusesBadTimesDatesAndRepeats)
{
    // Dates fail in two ways: "2026-02-30" has the right form but names no real day, while
    // "10/03/2026" already fails on its form. Texts that quote the current time rely on the
    // fixture's clock.
    const std::pair<const char*, std::string> cases[] = {
        {R"({"time":"24:00","repeat":"daily","what":"x"})", "Time out of range: \"24:00\"."},
        {R"({"time":"9h","repeat":"daily","what":"x"})",
         "A time is written as 24-hour HH:MM (e.g. 09:00 / 18:30); got \"9h\"."},
        {R"({"time":"09:00","repeat":"once","date":"2026-02-30","what":"x"})",
         "There is no such day as \"2026-02-30\" on the calendar."},
        {R"({"time":"09:00","repeat":"once","date":"10/03/2026","what":"x"})",
         "A date is written YYYY-MM-DD (e.g. 2026-08-12); got \"10/03/2026\"."},
        {R"({"time":"09:00","repeat":"once","what":"x"})",
         "A `once` task needs a `date` (YYYY-MM-DD). It is 2026-03-10 14:30 now — work the day out from that and call "
         "again."},
        {R"({"time":"09:00","repeat":"daily","date":"2026-03-11","what":"x"})",
         "Only `once` takes a `date` — `daily` repeats, so it has no single day. Either drop the date or set repeat to "
         "`once`."},
        {R"({"time":"09:00","repeat":"once","date":"2026-03-10","what":"x"})",
         "2026-03-10 09:00 is already in the past (it is 2026-03-10 14:30 now). A one-off set in the past never fires. "
         "Work the time out again."},
        {R"({"time":"09:00","repeat":"hourly","what":"x"})",
         "Unknown repeat \"hourly\". It must be one of once / daily / weekdays / weekends / mon…sun."},
        {R"({"time":"09:00","repeat":"daily"})", "Missing argument what."},
    };
    for (const auto& [args, text] : cases) EXPECT_EQ(refusal(scheduleAdd(folder, Json::parse(args))), text) << args;
    // A refused add must leave nothing behind in the folder.
    EXPECT_TRUE(HalvornDir::readSchedule(folder).isEmpty());
}

TEST_F(ScheduleToolsFixture, TwentyEntriesAtMost)
{
    for (int i = 0; i < kMaxScheduleEntries; ++i) {
        Json args = Json::parse(R"({"repeat":"daily"})");
        // Pads the hour to two digits, so 7 becomes "07:00". Twenty entries end at 19:00, which
        // leaves 23:30 unused and makes the limit the only reason to refuse the next one.
        args["time"] = QStringLiteral("%1:00").arg(i, 2, 10, QLatin1Char('0')).toStdString();
        args["what"] = "task " + std::to_string(i);
        runTask(scheduleAdd(folder, args));
    }
    EXPECT_EQ(refusal(scheduleAdd(folder, Json::parse(R"({"time":"23:30","repeat":"daily","what":"one more"})"))),
              "Your scheduled tasks are full (20). Run `schedule_list`, drop one you no longer need, then add this.");
    EXPECT_EQ(HalvornDir::readSchedule(folder).entries().size(), kMaxScheduleEntries);
}

TEST_F(ScheduleToolsFixture, RemovesOnlyASingleMatch)
{
    add(R"({"time":"09:00","repeat":"daily","what":"tea"})");
    add(R"({"time":"09:00","repeat":"mon","what":"team notes"})");
    // "te" is found in both "tea" and "team notes" at the same time of day, so nothing is removed
    // and the candidates are listed. "team" fits only one of them.
    EXPECT_EQ(refusal(scheduleRemove(folder, Json::parse(R"({"time":"09:00","what":"te"})"))),
              "No single match — nothing was removed. These exist:\n09:00 daily · tea\n09:00 mon · team notes");
    EXPECT_EQ(runTask(scheduleRemove(folder, Json::parse(R"({"time":"09:00","what":"team"})"))),
              "Removed: 09:00 mon · team notes.");
    EXPECT_EQ(HalvornDir::readSchedule(folder).entries().size(), 1);
}

TEST_F(ScheduleToolsFixture, PastOneOffsAreListedAsOver)
{
    add(R"({"time":"15:00","repeat":"once","date":"2026-03-10","what":"call mum"})");
    // Two hours on from 14:30 is 16:30, past the 15:00 one-off. It then moves from the schedule
    // proper to the section of things that are over.
    clock.advance(2 * 3600 * 1000);
    EXPECT_EQ(runTask(scheduleList(folder)),
              "(nothing scheduled)\n\nAlready over — these did NOT run (Halvorn was closed then) and are NOT made up "
              "afterwards. Do not run them now; they disappear on their own:\n2026-03-10 15:00 once · call mum");
}

TEST_F(ScheduleToolsFixture, AnAddWaitsForTheTicksEditOnTheFoldersChain)
{
    // The scheduler's tick holds the folder's chain while it edits; the tool's add queues behind
    // it and keeps the tick's change instead of writing over it.
    add(R"({"time":"08:00","repeat":"daily","what":"first"})");
    // Keeps the tick in the middle of its edit until the test lets it go.
    Completer<void> release;
    // Captures live in the lambda object and not in the coroutine's frame, so that object has to
    // outlive the wait inside. The folder is captured as a copy of its own.
    auto tick = [folder = folder, release]() -> Task<void> {
        // The schedule is read before the wait and written after it. An add that slipped in
        // between would be lost, because this older copy would be written over it.
        AgentSchedule schedule = HalvornDir::readSchedule(folder);
        co_await release.future();
        HalvornDir::writeSchedule(folder, schedule.removeAt(schedule.entries().first().line).render());
    };
    // The tick has to enter the chain first; started the other way round, the add would have
    // nothing to wait for.
    PendingCall<void> held(HalvornDir::scheduleChain(folder).run(tick));
    PendingCall<QString> added(scheduleAdd(folder, Json::parse(R"({"time":"10:00","repeat":"daily","what":"second"})")));
    // Gives the add a chance to run, so that its not being done shows it is waiting and not merely
    // unstarted.
    testsupport::processEvents();
    EXPECT_FALSE(added.done());
    release.complete();
    ASSERT_TRUE(held.wait());
    ASSERT_TRUE(added.wait());
    const AgentSchedule after = HalvornDir::readSchedule(folder);
    // The tick removed "first" and the add then put in "second". Without the queue the two edits
    // would not both survive.
    ASSERT_EQ(after.entries().size(), 1);
    EXPECT_EQ(after.entries().first().task, "second");
}

} // namespace
