/*
 * Checks the local agent settings, from the pure ordering of board keys to lists kept in a
 * preference file and marks that expire. The list tests run each notifier task to its end and then
 * mostly read the file through a second store, so a value held only in memory does not pass. First
 * reads go through the static readInitial, while setters are reached through a provider scope. The
 * recently paired marks are checked in the scope's state alone, with a virtual clock that moves
 * only when the test advances it.
 */
#include "app/core/providers/preferences/local_agent_settings.h"
#include "app/core/providers/preferences/recently_paired_agents.h"

#include "platform/time/virtual_clock.h"
#include "tests/app/core/providers/preferences/preference_fixture.h"
#include "tests/support/run_task.h"

using testsupport::runTask;

namespace {

using LocalAgentSettingsTest = PreferenceFixture;

TEST_F(LocalAgentSettingsTest, BoardKeysFollowTheSavedOrderThenTheNewOnes)
{
    // The first list is the saved order, the second the keys that exist now. x no longer exists
    // and is dropped; c was never saved and goes to the end.
    EXPECT_EQ(orderedBoardKeys({"b", "x", "a"}, {"a", "b", "c"}), (QList<QString>{"b", "a", "c"}));
    // A key saved twice appears once, at its first place.
    EXPECT_EQ(orderedBoardKeys({"a", "a"}, {"c", "a"}), (QList<QString>{"a", "c"}));
    EXPECT_EQ(orderedBoardKeys({}, {"c", "a"}), (QList<QString>{"c", "a"}));
}

TEST_F(LocalAgentSettingsTest, AddedServicesAreDetectedOnlyWhileNothingIsStored)
{
    int detections = 0;
    QList<QString> onDisk;
    // Returns whatever `onDisk` holds at the time of the call, so the test can change the outcome
    // between two reads, and counts how often it is asked.
    auto detector = [&]() -> Task<QList<QString>> {
        ++detections;
        co_return onDisk;
    };

    // Nothing found: nothing stored, so the next start detects again.
    EXPECT_TRUE(runTask(AddedLocalAgentServicesNotifier::readInitial(prefs, detector)).isEmpty());
    EXPECT_FALSE(reopened().containsKey(AddedLocalAgentServicesNotifier::kKey));

    onDisk = {"host-a"};
    EXPECT_EQ(runTask(AddedLocalAgentServicesNotifier::readInitial(prefs, detector)), QList<QString>{"host-a"});
    EXPECT_EQ(reopened().getStringList(AddedLocalAgentServicesNotifier::kKey), QStringList{"host-a"});
    EXPECT_EQ(detections, 2);

    // A stored list, even empty, wins over what is on disk.
    prefs->setStringList(AddedLocalAgentServicesNotifier::kKey, {});
    EXPECT_TRUE(runTask(AddedLocalAgentServicesNotifier::readInitial(prefs, detector)).isEmpty());
    // Still two: the stored empty list kept the detector from running, although host-a is still
    // there to be found.
    EXPECT_EQ(detections, 2);
}

TEST_F(LocalAgentSettingsTest, ListSettersWriteOnlyRealChanges)
{
    ProviderContainer& s = makeScope();
    auto services = s.read(addedLocalAgentServicesProvider.notifier);
    runTask(services->add("a"));
    runTask(services->add("b"));
    runTask(services->add("a"));
    // The second "a" neither adds a duplicate nor moves the entry.
    EXPECT_EQ(reopened().getStringList(AddedLocalAgentServicesNotifier::kKey), (QStringList{"a", "b"}));
    runTask(services->remove("a"));
    EXPECT_EQ(s.read(addedLocalAgentServicesProvider), QList<QString>{"b"});

    auto tools = s.read(localAgentServiceToolsProvider.notifier);
    runTask(tools->setEnabled("t1", false));
    // Turning off a tool that was never on is no change, so not even an empty list is written.
    EXPECT_FALSE(reopened().containsKey(LocalAgentServiceToolsNotifier::kKey));
    runTask(tools->setEnabled("t1", true));
    runTask(tools->setEnabled("t2", true));
    runTask(tools->setEnabled("t1", false));
    EXPECT_EQ(reopened().getStringList(LocalAgentServiceToolsNotifier::kKey), QStringList{"t2"});

    // The board order is written even when unchanged.
    auto board = s.read(localAgentsBoardOrderProvider.notifier);
    runTask(board->save({}));
    EXPECT_EQ(reopened().getStringList(LocalAgentsBoardOrderNotifier::kKey), QStringList{});
}

TEST_F(LocalAgentSettingsTest, RecentlyPairedAgentLingersTwoMinutesAfterItsLastMark)
{
    VirtualClock clock;
    // In place before the first mark, so that the timers run on the virtual clock.
    ScopedClock useClock(clock);
    ProviderContainer& s = makeScope();
    auto paired = s.read(recentlyPairedAgentsProvider.notifier);
    paired->mark("");
    paired->mark("a1");
    clock.advance(100'000);
    // Marking a1 again restarts its two minutes. At 200 s its first mark is 200 s old but its last
    // only 100 s, so it is still listed. The last 20 s bring both agents to exactly 120 s, and
    // both go.
    paired->mark("a1");
    paired->mark("a2");
    clock.advance(100'000);
    EXPECT_EQ(s.read(recentlyPairedAgentsProvider), (QSet<QString>{"a1", "a2"}));
    clock.advance(20'000);
    EXPECT_TRUE(s.read(recentlyPairedAgentsProvider).isEmpty());

    paired->mark("a3");
    // The scope is a fixture member and would outlive the local clock, so it is torn down here
    // while the clock still exists.
    scope.reset(); // disposal cancels the timers
    EXPECT_EQ(clock.pendingTimers(), 0);
}

} // namespace
