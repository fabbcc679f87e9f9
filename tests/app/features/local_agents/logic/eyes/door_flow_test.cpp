/*
 * Follows a request to open a site that needs signing in: the owner is asked, a browser window is
 * opened, the site is remembered, and a task wakes the agent to read the page. Hooks record each
 * stage, and two completers hold back the owner's and the window's answers so a test can look at
 * the flow midway. A separate test covers the stored list of opened sites, its order and its
 * handling of malformed entries.
 */
#include "app/features/local_agents/logic/eyes/door_flow.h"
#include "app/features/local_agents/logic/eyes/door_memory.h"

#include "platform/async/completer.h"
#include "platform/prefs/preference_store.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

struct DoorFlowFixture : ::testing::Test {
    Completer<bool> ownerAnswer;
    Completer<bool> windowAnswer;
    QStringList asked;
    QStringList remembered;
    QStringList tasks;

    // All flows made in one test share the fixture's completers and lists, so an answer given once
    // holds for each of them.
    std::shared_ptr<DoorFlow> flow(bool group = false, bool ownerChat = true)
    {
        DoorFlow::Hooks hooks;
        hooks.askOwner = [this](QString key) -> Task<bool> {
            // Recorded before the wait, so a card shows up in the list while its answer is still
            // open.
            asked << key;
            co_return co_await ownerAnswer.future();
        };
        hooks.openDoor = [this](QUrl, QString) -> Task<bool> { co_return co_await windowAnswer.future(); };
        hooks.remember = [this](QString key) -> Task<void> {
            remembered << key;
            co_return;
        };
        hooks.runTask = [this](QString task) -> Task<void> {
            tasks << task;
            co_return;
        };
        return std::make_shared<DoorFlow>(group, ownerChat, hooks);
    }
};

TEST_F(DoorFlowFixture, OneCardPerSiteThenRememberAndWake)
{
    auto doors = flow();
    doors->requestDoor(QUrl("https://www.Example.com/a"));
    doors->requestDoor(QUrl("https://example.com/b"));
    testsupport::processEvents();
    EXPECT_EQ(asked, QStringList{"example.com"});
    EXPECT_TRUE(doors->inFlight("example.com"));
    ownerAnswer.complete(true);
    windowAnswer.complete(true);
    testsupport::processEvents();
    EXPECT_EQ(remembered, QStringList{"example.com"});
    ASSERT_EQ(tasks.size(), 1);
    EXPECT_TRUE(tasks.first().startsWith("The owner just signed in for you, in the browser window he opened. Read "
                                         "https://www.example.com/a now"));
    EXPECT_FALSE(doors->inFlight("example.com"));
}

TEST_F(DoorFlowFixture, DeclinedOrFailedWindowsEndQuietlyAndGroupsGetNoCard)
{
    auto declined = flow();
    declined->requestDoor(QUrl("https://a.example/"));
    // The window's answer is never given here. Had the flow gone on to open a window, it would
    // hang there and still be in flight below.
    ownerAnswer.complete(false);
    testsupport::processEvents();
    EXPECT_TRUE(remembered.isEmpty());
    EXPECT_FALSE(declined->inFlight("a.example"));

    asked.clear();
    // Either condition alone suppresses the card: a group, or a chat that is not the owner's.
    flow(true)->requestDoor(QUrl("https://b.example/"));
    flow(false, false)->requestDoor(QUrl("https://b.example/"));
    testsupport::processEvents();
    EXPECT_TRUE(asked.isEmpty());
}

TEST(DoorMemory, EntriesParseAtTheLastBarAndStayOnePerHost)
{
    VirtualClock clock(1'700'000'000'000);
    ScopedClock useClock(clock);
    testsupport::TempDir dir;
    PreferenceStore prefs(dir.file("p.ini"));
    SharedPreferencesDoorMemory memory(prefs);
    EXPECT_TRUE(memory.doors().isEmpty());
    // The time follows the last bar, so "odd|host|5" is host "odd|host" at 5. The other three lack
    // a bar, a numeric time or a host.
    prefs.setStringList("familiar_eyes_opened_doors", {"odd|host|5", "nobar", "bad|x", "|7"});
    memory.remember("a.example");
    clock.advance(1000);
    memory.remember("b.example");
    clock.advance(1000);
    // Remembering a host again replaces its entry. Two advances of 1000 ms give it the time
    // 1'700'000'002'000 and move it ahead of b.example, as the newest comes first.
    memory.remember("a.example");
    const QList<OpenedDoor> doors = memory.doors();
    ASSERT_EQ(doors.size(), 3);
    EXPECT_EQ(doors[0].host, "a.example");
    EXPECT_EQ(doors[0].openedAt.toMSecsSinceEpoch(), 1'700'000'002'000);
    EXPECT_EQ(doors[1].host, "b.example");
    EXPECT_EQ(doors[2].host, "odd|host");
    memory.forget("a.example");
    memory.forget("odd|host");
    // Entries that cannot be parsed are hidden from doors() but survive rewriting; only the
    // forgotten hosts are gone.
    EXPECT_EQ(*prefs.getStringList("familiar_eyes_opened_doors"),
              QStringList({"nobar", "bad|x", "|7", "b.example|1700000001000"}));
}

} // namespace
