// Which history task the shell shows, with the controllers' states fed through the sources port.
#include "app/core/providers/sync_activity.h"

#include "platform/state/state_notifier.h"

#include <gtest/gtest.h>

namespace {

// The three inputs of the tests. The sources below watch them, so setting one makes the derived
// activity providers compute again.
const StateProvider<HistorySyncStateData> historyState{"test.historySync", HistorySyncStateData()};
const StateProvider<ArchiveActivityState> exportState{"test.archiveExport", ArchiveActivityState()};
const StateProvider<ArchiveActivityState> importState{"test.archiveImport", ArchiveActivityState()};

// Feeds controller states in through plain state providers and reads back the activity list and
// the busy kind, so no real sync or archive controller runs.
class SyncActivityTest : public ::testing::Test {
protected:
    // The three cancel actions share one counter, so a test that checks cancels has to know from
    // the listed kind which action it called. The lambdas capture this, which holds because the
    // scope is a member of the same fixture.
    SyncActivityTest()
        : scope({syncActivitySourcesProvider.overrideWithValue(SyncActivitySources{
              .historySync = [](Ref& ref) { return ref.watch(historyState); },
              .cancelHistorySync = [this] { ++cancels; },
              .retryHistorySync = [this] { ++retries; },
              .archiveExport = [](Ref& ref) { return ref.watch(exportState); },
              .cancelArchiveExport = [this] { ++cancels; },
              .archiveImport = [](Ref& ref) { return ref.watch(importState); },
              .cancelArchiveImport = [this] { ++cancels; },
          })})
    {
        // Keeps the busy kind watched for the whole test, so it follows the state changes instead
        // of being computed for single reads. The subscription is declared after the scope and is
        // therefore destroyed before it.
        keep = scope.listen(syncBusyKindProvider, [](const auto&) {});
    }
    void set(HistorySyncStateData s) { scope.read(historyState.notifier)->setState(std::move(s)); }
    void setExport(ArchiveActivityState s) { scope.read(exportState.notifier)->setState(std::move(s)); }
    void setImport(ArchiveActivityState s) { scope.read(importState.notifier)->setState(std::move(s)); }
    QList<SyncActivity> listed() { return scope.read(activeSyncActivitiesProvider); }

    int cancels = 0;
    int retries = 0;
    ProviderContainer scope;
    ProviderSubscription keep;
};

// Three tasks run at once and one is listed. Taking the winner away step by step then shows the
// next in rank: history sync, export, import.
TEST_F(SyncActivityTest, TheHistorySyncWinsOverTheExportAndTheExportOverTheImport)
{
    EXPECT_TRUE(listed().isEmpty());
    EXPECT_FALSE(scope.read(syncBusyKindProvider));

    // Set before the history sync on purpose, so the order of starting cannot explain which one
    // wins.
    setExport({.phase = ArchiveActivityPhase::running, .done = 3, .total = 10});
    setImport({.phase = ArchiveActivityPhase::running});
    set({.status = HistorySyncStatus::inProgress, .pushed = 5, .total = 20, .currentChatId = "c1"});
    ASSERT_EQ(listed().size(), 1);
    // Copied, because listed() returns a new list each time and a reference into that temporary
    // would dangle.
    const SyncActivity history = listed().first();
    EXPECT_EQ(history.kind, SyncActivityKind::historySync);
    EXPECT_EQ(history.status, SyncActivityStatus::running);
    EXPECT_EQ(history.chatId, "c1");
    EXPECT_FALSE(history.progress) << "a history sync never carries progress";
    ASSERT_TRUE(history.onCancel);
    history.onCancel();
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(scope.read(syncBusyKindProvider), SyncActivityKind::historySync);

    set({.status = HistorySyncStatus::cancelled});
    // A cancelled history sync yields no activity, so the export moves up with its own progress, 3
    // of 10 or 0.3.
    EXPECT_EQ(listed().first().kind, SyncActivityKind::archiveExport);
    EXPECT_EQ(listed().first().progress, 0.3);
    // A finished export that was hidden lets the running import show, without total or fraction.
    setExport({.phase = ArchiveActivityPhase::done, .done = 10, .total = 10, .activityHidden = true});
    ASSERT_EQ(listed().size(), 1);
    EXPECT_EQ(listed().first().kind, SyncActivityKind::archiveImport);
    EXPECT_FALSE(listed().first().progress);
    EXPECT_EQ(scope.read(syncBusyKindProvider), SyncActivityKind::archiveImport);
}

// An error stays listed so the user can retry, yet the busy kind is empty: being listed and being
// busy are separate questions.
TEST_F(SyncActivityTest, AFailedHistorySyncOffersRetryButNoCancelAndIsNotBusy)
{
    set({.status = HistorySyncStatus::error, .pushed = 2, .total = 9, .errorMessage = "peer went away"});
    ASSERT_EQ(listed().size(), 1);
    const SyncActivity a = listed().first();
    EXPECT_EQ(a.status, SyncActivityStatus::error);
    EXPECT_EQ(a.error, "peer went away");
    EXPECT_FALSE(a.onCancel);
    ASSERT_TRUE(a.onRetry);
    a.onRetry();
    EXPECT_EQ(retries, 1);
    EXPECT_FALSE(scope.read(syncBusyKindProvider));
}

// Calls the two mappers directly, without a container, to cover phases and number edge cases that
// the scope tests leave out.
TEST(SyncActivityMapperTest, PhasesMapToStatusesAndActionsTakeNoPartInEquality)
{
    // An empty status means the mapper is expected to return no activity at all.
    struct Case {
        ArchiveActivityState state;
        std::optional<SyncActivityStatus> status;
        std::optional<double> progress;
    };
    // Progress rules by example: 5 of 4 is capped at 1.0; a given fraction of 0.9 wins over 1 of
    // 4, which would be 0.25; a total of 0 gives no progress instead of a division by zero; a
    // finished task counts as 1.0 even without a total; an error carries none.
    const Case cases[] = {
        {{.phase = ArchiveActivityPhase::idle}, std::nullopt, std::nullopt},
        {{.phase = ArchiveActivityPhase::cancelled}, std::nullopt, std::nullopt},
        {{.phase = ArchiveActivityPhase::running, .done = 5, .total = 4}, SyncActivityStatus::running, 1.0},
        {{.phase = ArchiveActivityPhase::running, .done = 1, .total = 4, .fraction = 0.9}, SyncActivityStatus::running, 0.9},
        {{.phase = ArchiveActivityPhase::running, .done = 1, .total = 0}, SyncActivityStatus::running, std::nullopt},
        {{.phase = ArchiveActivityPhase::done, .done = 2}, SyncActivityStatus::done, 1.0},
        {{.phase = ArchiveActivityPhase::error, .errorMessage = "disk full"}, SyncActivityStatus::error, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto a = archiveActivityMapper(SyncActivityKind::archiveExport, [] {}, c.state);
        EXPECT_EQ(a.has_value(), c.status.has_value());
        // A mismatch was already reported by the check above; skipping here keeps the empty
        // optional from being dereferenced.
        if (!a || !c.status) continue;
        EXPECT_EQ(a->status, *c.status);
        EXPECT_EQ(a->progress, c.progress);
        EXPECT_FALSE(a->chatId);
        EXPECT_FALSE(a->onRetry);
    }
    const HistorySyncStateData waiting{.status = HistorySyncStatus::requested, .pushed = 1};
    // Both are built from the same state and differ just in their actions. They must compare
    // equal, and equal values must hash alike, or they could not serve together as keys in a hash
    // container.
    const auto withActions = historySyncActivityMapper([] {}, [] {}, waiting);
    const auto without = historySyncActivityMapper({}, {}, waiting);
    ASSERT_TRUE(withActions && without);
    EXPECT_EQ(withActions->status, SyncActivityStatus::waiting);
    EXPECT_EQ(*withActions, *without);
    EXPECT_EQ(qHash(*withActions), qHash(*without));
    EXPECT_FALSE(historySyncActivityMapper({}, {}, {.status = HistorySyncStatus::idle}));
    // Unlike idle, a finished history sync still yields an activity, so the result can be
    // dereferenced.
    EXPECT_EQ(historySyncActivityMapper({}, {}, {.status = HistorySyncStatus::done})->status, SyncActivityStatus::done);
}

} // namespace
