// The sticker collection and its sort mode against a real preference file.
#include "app/core/stickers/collected_sticker_store.h"

#include "platform/async/completer.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

using testsupport::runTask;

// Each test gets its own preference file. `prefs` is the store the code under test writes through,
// and `stored()` shows what has reached the file.
class CollectedStickerStoreTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    std::shared_ptr<PreferenceStore> prefs = std::make_shared<PreferenceStore>(dir.file("prefs.ini"));

    // Opens the file afresh on every call, so it sees what was written and not what `prefs` holds
    // in memory. No value means that the key is absent, which differs from an empty list.
    std::optional<QStringList> stored() const
    {
        return PreferenceStore(dir.file("prefs.ini")).getStringList(QString::fromLatin1(CollectedStickerStore::kKey));
    }
    // Waits for the load, so that later changes are written straight away and not held back for
    // merging.
    std::shared_ptr<CollectedStickerStore> loadedStore()
    {
        auto store = std::make_shared<CollectedStickerStore>(prefs);
        runTask(store->whenLoaded());
        return store;
    }
};

TEST_F(CollectedStickerStoreTest, MarkUnmarkAndToggleWriteTheWholeListInOrder)
{
    auto store = loadedStore();
    runTask(store->mark(u"a.png"_qs));
    runTask(store->mark(u"b.png"_qs));
    // Marking a name again neither moves nor repeats it, so the order stays a, b, c.
    runTask(store->mark(u"a.png"_qs));
    runTask(store->mark(u"c.png"_qs));
    EXPECT_EQ(stored(), (QStringList{u"a.png"_qs, u"b.png"_qs, u"c.png"_qs}));
    runTask(store->unmark(u"b.png"_qs));
    EXPECT_EQ(stored(), (QStringList{u"a.png"_qs, u"c.png"_qs}));
    // toggle returns the new state. a.png was marked and goes, giving false. b.png was removed
    // above, so it is marked again and joins at the end, after c.png.
    EXPECT_FALSE(runTask(store->toggle(u"a.png"_qs)));
    EXPECT_TRUE(runTask(store->toggle(u"b.png"_qs)));
    EXPECT_EQ(store->state(), (QStringList{u"c.png"_qs, u"b.png"_qs}));
    EXPECT_TRUE(store->isMarked(u"b.png"_qs));
    EXPECT_EQ(stored(), store->state());

    // Reloading from the file gives the same set.
    auto again = loadedStore();
    EXPECT_EQ(again->state(), store->state());
}

TEST_F(CollectedStickerStoreTest, UnmarkingAnUnknownNameWritesNothing)
{
    auto store = loadedStore();
    runTask(store->unmark(u"nope.png"_qs));
    // The key must be absent altogether. An empty list here would mean that something had been
    // written.
    EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(CollectedStickerStoreTest, ChangesDuringTheLoadAreMergedAndNotWrittenEarly)
{
    prefs->setStringList(QString::fromLatin1(CollectedStickerStore::kKey), {u"old1"_qs, u"old2"_qs, u"old3"_qs});
    // Holds the load open until the test completes it. The copy captured by the reader shares its
    // future with this one.
    Completer<std::optional<QStringList>> read;
    auto store = std::make_shared<CollectedStickerStore>(prefs, [read]() -> Task<std::optional<QStringList>> {
        co_return co_await read.future();
    });
    // Both tasks finish although the load is still pending, so a change must not wait for it.
    runTask(store->mark(u"new"_qs));
    runTask(store->unmark(u"old2"_qs));
    EXPECT_FALSE(store->loaded());
    EXPECT_EQ(stored(), (QStringList{u"old1"_qs, u"old2"_qs, u"old3"_qs})) << "nothing written before the load ends";

    read.complete(prefs->getStringList(QString::fromLatin1(CollectedStickerStore::kKey)));
    runTask(store->whenLoaded());
    // The early changes are replayed on the stored list: old2 is dropped, the rest keeps its order
    // and the new name goes last.
    const QStringList merged{u"old1"_qs, u"old3"_qs, u"new"_qs};
    EXPECT_EQ(store->state(), merged);
    EXPECT_EQ(stored(), merged);
}

TEST_F(CollectedStickerStoreTest, AnEmptyOrMissingStoredListLeavesEarlyChanges)
{
    Completer<std::optional<QStringList>> read;
    auto store = std::make_shared<CollectedStickerStore>(prefs, [read]() -> Task<std::optional<QStringList>> {
        co_return co_await read.future();
    });
    runTask(store->mark(u"x"_qs));
    // A missing list must not wipe the early mark. It is kept and now written for the first time.
    read.complete(std::nullopt);
    runTask(store->whenLoaded());
    EXPECT_EQ(store->state(), QStringList{u"x"_qs});
    EXPECT_EQ(stored(), QStringList{u"x"_qs});
}

TEST_F(CollectedStickerStoreTest, SortModeLoadsWritesOnceAndIgnoresUnknownNames)
{
    prefs->setString(QString::fromLatin1(StickerSortModeStore::kKey), u"bogus"_qs);
    // The mode is read in the constructor, so it can be checked without waiting. A name it does
    // not know gives the default, `added`.
    StickerSortModeStore unknown(prefs);
    EXPECT_EQ(unknown.state(), StickerSortMode::added);

    runTask(unknown.setMode(StickerSortMode::filename));
    EXPECT_EQ(prefs->getString(QString::fromLatin1(StickerSortModeStore::kKey)), u"filename"_qs);
    // A second identical set writes nothing: remove the value and see it stays removed.
    prefs->remove(QString::fromLatin1(StickerSortModeStore::kKey));
    runTask(unknown.setMode(StickerSortMode::filename));
    EXPECT_FALSE(prefs->containsKey(QString::fromLatin1(StickerSortModeStore::kKey)));

    prefs->setString(QString::fromLatin1(StickerSortModeStore::kKey), u"filename"_qs);
    EXPECT_EQ(StickerSortModeStore(prefs).state(), StickerSortMode::filename);
    EXPECT_EQ(sortedCollectedStickers({u"b"_qs, u"A"_qs, u"c"_qs}, StickerSortMode::filename),
              (QStringList{u"A"_qs, u"b"_qs, u"c"_qs}));
    // In this mode the list keeps the order in which it was given.
    EXPECT_EQ(sortedCollectedStickers({u"b"_qs, u"A"_qs}, StickerSortMode::added), (QStringList{u"b"_qs, u"A"_qs}));
}

} // namespace
