/*
 * Covers the journal that links a send's trace id to its conversation and client message id while
 * the send is unresolved. Rows go into the optimistic sends table stamped with the virtual clock,
 * and leave it by trace, by a matching stored message, or by age. The tests look at both the table
 * and the store's lookups, because the store can still answer for a send whose row could not be
 * written.
 */
#include "app/core/db/caches/pending_send_store.h"

#include "chat_db_fixture.h"
#include "platform/time/virtual_clock.h"

using namespace chattest;
using testsupport::runTask;

namespace {

class PendingSendStoreTest : public ChatDbTest {
protected:
    // Time starts at 1000 and moves only when a test advances it, so each row's timestamp is known
    // exactly.
    VirtualClock clock{1'000};
    ScopedClock scoped{clock};
    PendingSendRepository store{*db};
};

TEST_F(PendingSendStoreTest, InsertTwiceKeepsOneRowWithTheLaterValues)
{
    runTask(store.insert("c1", "cm1", "t1"));
    clock.advance(500);
    // The same trace with another conversation and client id: the trace is the key, so this
    // replaces the row, including its time, 1000 + 500 = 1500.
    runTask(store.insert("c2", "cm2", "t1"));

    auto rows = runTask(db->optimisticSends().select());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (OptimisticSendRow{"t1", "c2", "cm2", 1'500}));
    EXPECT_EQ(runTask(store.lookupByTrace("t1")), std::optional<QString>("cm2"));
    EXPECT_EQ(runTask(store.chatIdForTrace("t1")), std::optional<QString>("c2"));
}

TEST_F(PendingSendStoreTest, UnknownTracesReadAbsentAndDeleteNothing)
{
    runTask(store.insert("c1", "cm1", "t1"));
    EXPECT_EQ(runTask(store.lookupByTrace("nope")), std::nullopt);
    EXPECT_EQ(runTask(store.chatIdForTrace("nope")), std::nullopt);
    // Deleting an unknown trace is not an error and leaves the other rows alone.
    runTask(store.deleteByTrace("nope"));
    EXPECT_EQ(runTask(db->optimisticSends().select()).size(), 1u);
    runTask(store.deleteByTrace("t1"));
    EXPECT_TRUE(runTask(db->optimisticSends().select()).empty());
}

TEST_F(PendingSendStoreTest, SweepRemovesOnlyRowsWhoseMessageIsStoredInTheSameChat)
{
    // With nothing in the journal the sweep reports 0 rows removed.
    EXPECT_EQ(runTask(store.gcResolved("c1")), 0);

    runTask(store.insert("c1", "cm-stored", "t1"));
    runTask(store.insert("c1", "cm-pending", "t2"));
    runTask(store.insert("c2", "cm-stored", "t3")); // same client id, other chat
    auto stored = MessagesCompanion::insert("m1", "c1", "me", 5, "[]");
    stored.clientMsgId = std::optional<QString>("cm-stored");
    runTask(db->messages().insert(stored));
    // A message without a client id sits in the swept conversation too; it must neither resolve a
    // pending row nor hide the real match.
    runTask(db->messages().insert(MessagesCompanion::insert("m2", "c1", "me", 6, "[]"))); // null client id

    // Only t1 goes: t2 has no stored message, and t3 belongs to c2 although its client id matches.
    EXPECT_EQ(runTask(store.gcResolved("c1")), 1);
    EXPECT_EQ(runTask(store.chatIdForTrace("t1")), std::nullopt);
    EXPECT_EQ(runTask(store.lookupByTrace("t2")), std::optional<QString>("cm-pending"));
    EXPECT_EQ(runTask(store.lookupByTrace("t3")), std::optional<QString>("cm-stored"));
}

TEST_F(PendingSendStoreTest, AgeSweepRemovesRowsWrittenBeforeTheCutoffOnly)
{
    runTask(store.insert("c1", "cm-old", "t-old"));
    clock.advance(10);
    runTask(store.insert("c2", "cm-new", "t-new"));
    // The rows are stamped 1000 and 1010. With the cutoff at 1010 only the first is removed, as a
    // row written exactly at the cutoff stays.
    EXPECT_EQ(runTask(store.sweepOlderThan(1'010)), 1);
    EXPECT_EQ(runTask(store.lookupByTrace("t-old")), std::nullopt);
    EXPECT_EQ(runTask(store.lookupByTrace("t-new")), std::optional<QString>("cm-new"));
}

// The disk refuses the rows: each send is still answered in this session, its conversation
// and client id, until its acknowledgement deletes it or it ages out.
TEST_F(PendingSendStoreTest, RowsTheDiskRefusedAreAnsweredUntilDeletedOrSwept)
{
    // The trigger aborts each insert into the table, so from here on the lookups can only be
    // answered from the store's own memory.
    runTask(db->execute("CREATE TRIGGER refuse_journal BEFORE INSERT ON optimistic_sends "
                        "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
    // The failure still reaches the caller, even though the store remembers the send.
    EXPECT_ANY_THROW(runTask(store.insert("c1", "cm1", "t1")));
    clock.advance(10);
    EXPECT_ANY_THROW(runTask(store.insert("c2", "cm2", "t2")));
    EXPECT_TRUE(runTask(db->optimisticSends().select()).empty());
    EXPECT_EQ(runTask(store.chatIdForTrace("t1")), std::optional<QString>("c1"));
    EXPECT_EQ(runTask(store.lookupByTrace("t2")), std::optional<QString>("cm2"));

    runTask(store.deleteByTrace("t1"));
    EXPECT_EQ(runTask(store.chatIdForTrace("t1")), std::nullopt);
    // The remembered send t2 is stamped 1010, so a cutoff of 1011 is the first that removes it,
    // the same rule as for rows.
    runTask(store.sweepOlderThan(1'011));
    EXPECT_EQ(runTask(store.lookupByTrace("t2")), std::nullopt);
}

} // namespace
