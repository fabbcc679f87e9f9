// The reaction slots and the recall stores over a real database file.
#include "app/core/db/caches/reaction_repository.h"
#include "app/core/db/caches/recall_notice_repository.h"
#include "app/core/db/caches/recall_tombstone_repository.h"

#include "platform/log/logger.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>

using testsupport::runTask;

namespace {

// Each test runs on its own database with the clock at 1'000'000. The tombstone repository is not
// a member because it loads its index once and then keeps it; tests build their own after
// preparing the table.
class StoreTest : public ::testing::Test {
protected:
    StoreTest() : db(AppDatabase::inDirectory([d = dir.path()]() -> Task<QString> { co_return d; }))
    {
        previousHook = setPrintHook([this](const std::string& line) { printed.push_back(line); });
    }
    ~StoreTest() override
    {
        // The hook writes into printed through this, so the earlier one is restored while the
        // fixture is still whole.
        setPrintHook(previousHook);
        runTask(db->close());
    }

    // Sorts by reactor so that whole lists can be compared without relying on the order forChat
    // returns.
    std::vector<MessageReaction> slotsOf(const QString& chatId)
    {
        auto r = runTask(reactions.forChat(chatId));
        std::sort(r.begin(), r.end(), [](const auto& a, const auto& b) { return a.reactorUserId < b.reactorUserId; });
        return r;
    }

    testsupport::TempDir dir;
    VirtualClock clock{1'000'000};
    ScopedClock useClock{clock};
    std::unique_ptr<AppDatabase> db;
    ReactionRepository reactions{*db};
    RecallNoticeRepository notices{*db};
    std::vector<std::string> printed;
    PrintHook previousHook;
};

// The target message is always m1, so the reactor alone tells slots apart and two calls with the
// same reactor compete for one slot.
MessageReaction reaction(const QString& reactor, const QString& emoji, int64_t at, const QString& chat = "c1")
{
    return {.targetMessageId = "m1", .reactorUserId = reactor, .chatId = chat, .emoji = emoji, .emittedAt = at};
}

TEST_F(StoreTest, NewestReactionPerUserWinsAndTiesGoToTheLaterWrite)
{
    runTask(reactions.upsert(reaction("u1", "👍", 100)));
    runTask(reactions.upsert(reaction("u1", "😂", 50)));  // older: ignored
    runTask(reactions.upsert(reaction("u2", "❤", 100)));
    runTask(reactions.upsert(reaction("u2", "🔥", 100))); // same time: replaces
    EXPECT_EQ(slotsOf("c1"), (std::vector{reaction("u1", "👍", 100), reaction("u2", "🔥", 100)}));

    // A withdrawal is a newer write with removed set, not a deletion: 200 beats 100, and forChat
    // still returns the slot.
    MessageReaction withdrawn = reaction("u1", "", 200);
    withdrawn.removed = true;
    runTask(reactions.upsert(withdrawn));
    runTask(reactions.upsert(reaction("u2", "🔥", 300, "c2"))); // newer slot moves to its chat
    EXPECT_EQ(slotsOf("c1"), std::vector{withdrawn});
    EXPECT_EQ(slotsOf("c2"), std::vector{reaction("u2", "🔥", 300, "c2")});

    EXPECT_EQ(runTask(reactions.deleteForMessage("")), 0);
    EXPECT_EQ(runTask(reactions.deleteForMessage("other")), 0);
    // Both slots of m1 are counted, the withdrawn one in c1 and the one that moved to c2, so
    // deletion goes by message and not by chat.
    EXPECT_EQ(runTask(reactions.deleteForMessage("m1")), 2);
    EXPECT_TRUE(slotsOf("c1").empty());
}

TEST_F(StoreTest, ReactionInsertWithoutEmojiOrRemovedTakesTheDefaults)
{
    // Goes through the table accessor because the repository is always given a full
    // MessageReaction. Leaving emoji and removed out must read back as empty and false.
    runTask(db->messageReactions().insert(MessageReactionsCompanion{
        .targetMsgId = "m", .reactorUserId = "u", .chatId = "c", .emittedAt = int64_t{1}}));
    auto stored = runTask(reactions.forChat("c"));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].emoji, "");
    EXPECT_FALSE(stored[0].removed);
}

TEST_F(StoreTest, TombstonesAreFoundBeforeAndAfterTheLoad)
{
    RecallTombstoneRepository tombstones(*db);
    EXPECT_FALSE(runTask(tombstones.contains("")));
    runTask(tombstones.insert("c1", "before"));
    runTask(tombstones.insert("c1", ""));          // nothing
    // Both lookups are created before either result is taken, so the second is made while the
    // first may still be loading.
    auto first = tombstones.contains("before");    // starts the one load
    auto second = tombstones.contains("missing");  // shares it
    EXPECT_TRUE(runTask(std::move(first)));
    EXPECT_FALSE(runTask(std::move(second)));

    // This write comes after the index was loaded, so it must reach the index as well as the
    // table. An empty chat id is accepted, unlike an empty message id.
    runTask(tombstones.insert("", "after"));
    EXPECT_TRUE(runTask(tombstones.contains("after")));
    clock.advance(10);
    // Inserting a known message again overwrites its row: the chat becomes c2 and the time
    // 1'000'010. The two rows below also show that the empty message id stored nothing.
    runTask(tombstones.insert("c2", "before"));
    auto rows = runTask(db->recallTombstones().select({.orderBy = {RecallTombstonesTable::messageId.asc()}}));
    EXPECT_EQ(rows, (std::vector<RecallTombstoneRow>{{"after", "", 1'000'000}, {"before", "c2", 1'000'010}}));
}

TEST_F(StoreTest, APreloadedIndexAnswersWithoutAWait)
{
    // The row bypasses any tombstone repository, so only loading the table can make it known.
    runTask(db->recallTombstones().insert({.messageId = "gone", .chatId = "c", .createdAt = int64_t{1}}));
    RecallTombstoneRepository tombstones(*db);
    // containsNow has three answers: nullopt while no index is loaded, then true or false. A
    // caller must not read nullopt as "not recalled".
    EXPECT_EQ(tombstones.containsNow("gone"), std::nullopt) << "nothing loaded yet";
    tombstones.preload();
    // preload returns nothing to wait on here, so the test polls until an answer appears.
    ASSERT_TRUE(testsupport::spinUntil([&] { return tombstones.containsNow("gone").has_value(); }));
    EXPECT_EQ(tombstones.containsNow("gone"), true);
    EXPECT_EQ(tombstones.containsNow("kept"), false);
}

TEST_F(StoreTest, AFailedTombstoneLoadIsRetriedOnTheNextUse)
{
    runTask(db->recallTombstones().insert({.messageId = "gone", .chatId = "c", .createdAt = int64_t{1}}));
    // Renaming makes the load fail while keeping the row, so the same data can be brought back
    // later.
    runTask(db->execute("ALTER TABLE recall_tombstones RENAME TO hidden_tombstones"));
    RecallTombstoneRepository tombstones(*db);
    EXPECT_FALSE(runTask(tombstones.contains("gone")));
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(printed[0], "[db.recall_tombstones] E tombstone index load failed — treating as empty");

    // The table is readable again: the recalled message must stay recalled.
    runTask(db->execute("ALTER TABLE hidden_tombstones RENAME TO recall_tombstones"));
    // The same repository object is asked again, so an index that had remembered the failed load
    // as empty would answer false here.
    EXPECT_TRUE(runTask(tombstones.contains("gone")));
}

TEST_F(StoreTest, NoticeTextExpiresLazilyAfter120000MsInclusive)
{
    const int64_t t0 = clock.nowMs();
    runTask(notices.record("m1", "c1", 500, t0, QString("draft")));
    // A notice lacking its message id or its chat id must not be stored. The single row for c1 and
    // the empty result for chat "" confirm this below.
    runTask(notices.record("", "c1", 1, t0, QString("x")));
    runTask(notices.record("m2", "", 1, t0, QString("x")));

    // At an age of exactly textKeptMs the text is still returned; one more millisecond turns it
    // into nullopt while the rest of the notice stays.
    clock.advance(RecallNoticeRepository::textKeptMs);
    auto kept = runTask(notices.forChat("c1"));
    EXPECT_EQ(kept, (std::vector<RecallNoticeRow>{{"m1", "c1", 500, t0, QString("draft")}}));

    clock.advance(1);
    EXPECT_TRUE(runTask(notices.forChat("")).empty());
    // The raw row is checked before c1 is read again, showing that the passing of time alone does
    // not erase the stored text.
    EXPECT_EQ(runTask(db->recallNotices().select()).front().originalText, QString("draft")); // no clearing
    EXPECT_EQ(runTask(notices.forChat("c1")), (std::vector<RecallNoticeRow>{{"m1", "c1", 500, t0, std::nullopt}}));
}

TEST_F(StoreTest, NoticeRecordedTwiceKeepsOneRowAndItsText)
{
    const int64_t t0 = clock.nowMs();
    runTask(notices.record("m1", "c1", 500, t0, QString("draft")));
    runTask(notices.record("m0", "c1", 100, t0, std::nullopt));
    // The second record moves m1 to c2 with time 600 and the new recall time t0 + 5, but its
    // missing text must not wipe the stored draft.
    runTask(notices.record("m1", "c2", 600, t0 + 5, std::nullopt));
    EXPECT_EQ(runTask(notices.forChat("c2")), (std::vector<RecallNoticeRow>{{"m1", "c2", 600, t0 + 5, QString("draft")}}));
    // m3 is written last but emitted at 50, before m0 at 100, so sorting by write order would fail
    // the check below.
    runTask(notices.record("m3", "c1", 50, t0, std::nullopt));
    auto c1 = runTask(notices.forChat("c1"));
    ASSERT_EQ(c1.size(), 2u);
    EXPECT_EQ(c1[0].messageId, "m3"); // oldest emitted first
}

TEST_F(StoreTest, NoticeFailuresAreLoggedNotThrown)
{
    // Without the table both calls hit a database error. record must still complete, and forChat
    // must answer with an empty list.
    runTask(db->execute("DROP TABLE recall_notices"));
    runTask(notices.record("m1", "c1", 1, 1, std::nullopt));
    EXPECT_TRUE(runTask(notices.forChat("c1")).empty());
    ASSERT_GE(printed.size(), 2u);
    EXPECT_EQ(printed[0].rfind("[db.recall_notices] E record failed msg=m1", 0), 0u);
    // Searches all captured lines because other output may come between the two failures; only the
    // record failure is expected at a fixed place, the first.
    EXPECT_NE(std::find_if(printed.begin(), printed.end(),
                           [](const std::string& l) { return l.rfind("[db.recall_notices] E forChat failed chat=c1", 0) == 0; }),
              printed.end());
}

} // namespace
