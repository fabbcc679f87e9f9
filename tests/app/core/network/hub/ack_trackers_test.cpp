// Acknowledgement positions: only the contiguous run of recorded numbers is acknowledged, the
// seq baseline never covers a frame still being handled, dseq acknowledgements coalesce.
#include "app/core/network/hub/cursor_ack_tracker.h"
#include "app/core/network/hub/dseq_ack_tracker.h"
#include "app/core/network/hub/v1_ack_high_water_store.h"

#include "platform/prefs/preference_store.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One step: observe (a frame arrived), record (its handler finished), seed, or seedless.
struct Step {
    // seedless takes no number, so its rows carry a 0 that the tracker is never given.
    enum Kind { observe, record, seed, seedless } kind;
    int64_t n = 0;
    std::optional<int64_t> flushed; // what flush() gives right after the step
};

struct TrackerCase {
    const char* name;
    std::vector<Step> steps;
};

class CursorAckTrackerTest : public ::testing::TestWithParam<TrackerCase> {};

TEST_P(CursorAckTrackerTest, AcknowledgesOnlyTheContiguousRun)
{
    CursorAckTracker tracker;
    int i = 0;
    for (const Step& s : GetParam().steps) {
        switch (s.kind) {
        case Step::observe: tracker.observe(s.n); break;
        case Step::record: tracker.record(s.n); break;
        case Step::seed: tracker.seed(s.n); break;
        case Step::seedless: tracker.markSeedless(); break;
        }
        // Flushing after every step also shows that a position is handed out once. In GapWaits, 5
        // comes back after its own record, recording 7 gives nothing rather than 5 again, and 6
        // closes the gap so that 7 is acknowledged directly.
        EXPECT_EQ(tracker.flush(), s.flushed) << "step " << i;
        ++i;
    }
}

using S = Step;
const std::optional<int64_t> none;

// The last argument turns each case's name into part of the test's name, so gtest needs the names
// to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CursorAckTrackerTest,
    ::testing::Values(
        TrackerCase{"NothingStoredFirstRecordedIsAcknowledgedAtOnce",
                    {{S::seedless, 0, none}, {S::observe, 100, none}, {S::record, 100, 100}}},
        TrackerCase{"GapWaits",
                    {{S::seedless, 0, none}, {S::observe, 5, none}, {S::record, 5, 5}, {S::record, 7, none},
                     {S::record, 6, 7}}},
        TrackerCase{"SeededFromTheStoredHighWater",
                    {{S::seed, 40, none}, {S::record, 40, none}, {S::record, 41, 41}, {S::record, 43, none},
                     {S::record, 42, 43}}},
        // A later frame finishing first must not become the baseline while the earlier one
        // is still being handled, neither before the seed nor after it.
        TrackerCase{"LaterFrameFinishingFirstWaitsForTheSeed",
                    {{S::observe, 10, none}, {S::observe, 11, none}, {S::record, 11, none}, {S::seedless, 0, none},
                     {S::record, 10, 11}}},
        TrackerCase{"SeedBelowTheFirstReceivedTakesTheFirstReceived",
                    {{S::observe, 100, none}, {S::record, 101, none}, {S::seed, 40, none}, {S::record, 100, 101}}},
        TrackerCase{"SeedAboveRecordsDropsThem",
                    {{S::observe, 3, none}, {S::record, 3, none}, {S::seed, 50, none}, {S::record, 51, 51}}},
        // A number recorded without passing observe() (an earlier connection's frame stored
        // late) fixes no baseline: this connection may still bring lower ones.
        TrackerCase{"ARecordFromOutsideTheConnectionFixesNoBaseline",
                    {{S::seedless, 0, none}, {S::record, 8, none}, {S::observe, 7, none}, {S::record, 7, 8}}},
        TrackerCase{"ARecordFromOutsideTheConnectionDoesNotRaiseTheSeed",
                    {{S::record, 9, none}, {S::seed, 4, none}, {S::observe, 5, none}, {S::record, 5, 5}}}),
    [](const auto& info) { return std::string(info.param.name); });

class DseqAckTrackerTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse: the clock is in use before the
    // tracker exists, and the tracker goes first, while the clock and the list its callback writes
    // to are still alive.
    VirtualClock clock;
    ScopedClock useClock{clock};
    std::vector<std::pair<int64_t, QString>> emitted;
    DseqAckTracker tracker{"e1", [this](int64_t n, const QString& epoch) { emitted.emplace_back(n, epoch); }};
};

TEST_F(DseqAckTrackerTest, FifteenInOneTurnGiveOneAckAtTheEndOfTheTurn)
{
    // Counting down keeps the run empty until 1 arrives, and that last record extends it from
    // nothing to 15 in one step. Fifteen is one short of the count that acknowledges at once in
    // the next test.
    for (int64_t n = 15; n >= 1; --n) tracker.record(n, "e1");
    EXPECT_TRUE(emitted.empty());
    testsupport::processEvents();
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0], std::make_pair(int64_t{15}, QString("e1")));
}

TEST_F(DseqAckTrackerTest, SixteenAcknowledgeAtOnceAndNothingAtTheEndOfTheTurn)
{
    // The first fifteen emit nothing by themselves; the sixteenth emits before the event loop
    // runs, so the single entry holds 16.
    for (int64_t n = 1; n <= 16; ++n) tracker.record(n, "e1");
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].first, 16);
    testsupport::processEvents();
    EXPECT_EQ(emitted.size(), 1u);
}

TEST_F(DseqAckTrackerTest, OtherEpochsGapsAndDisposalAreIgnored)
{
    // If the epoch were ignored, this 1 would join the 2 below and position 2 would go out at the
    // end of the turn.
    tracker.record(1, "old");
    tracker.record(2, "e1");
    testsupport::processEvents();
    EXPECT_TRUE(emitted.empty()) << "2 waits for 1; the other epoch's 1 does not count";
    // Now 1 and 2 are contiguous and an acknowledgement is due; dispose() has to cancel it both
    // for an explicit flush and for the end of the turn.
    tracker.record(1, "e1");
    tracker.dispose();
    tracker.flushNow();
    testsupport::processEvents();
    EXPECT_TRUE(emitted.empty());
}

TEST_F(DseqAckTrackerTest, RepeatsThePositionEveryThirtySeconds)
{
    clock.advance(DseqAckTracker::reemitIntervalMs);
    EXPECT_TRUE(emitted.empty()) << "nothing before the first record";
    tracker.record(1, "e1");
    // flushNow() sends 1 without waiting for the turn to end, so of the two entries expected below
    // the first is this one and the second is the repeat.
    tracker.flushNow();
    clock.advance(DseqAckTracker::reemitIntervalMs);
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(emitted[1].first, 1);
}

TEST(V1AckHighWaterStoreTest, StoresPerUserAndDeviceAndNeverDecreases)
{
    testsupport::TempDir dir;
    auto prefs = std::make_shared<PreferenceStore>(dir.path() + "/prefs.ini");
    V1AckHighWaterStore store(prefs);
    testsupport::runTask(store.recordIfHigher("u1", "d1", 40));
    testsupport::runTask(store.recordIfHigher("u1", "d1", 30));
    testsupport::runTask(store.recordIfHigher("u1", "", 90));
    // Zero counts as no position: the read below gives nothing for u2, not 0.
    testsupport::runTask(store.recordIfHigher("u2", "d1", 0));
    EXPECT_EQ(store.read("u1", "d1"), 40);
    // Reading the raw key pins its layout, user then device. With another layout, positions saved
    // under the old keys would no longer be found.
    EXPECT_EQ(prefs->getInt("v1_ack_hw:u1:d1"), 40);
    EXPECT_EQ(store.read("u2", "d1"), std::nullopt);
    EXPECT_EQ(store.read("", "d1"), std::nullopt);
}

} // namespace
