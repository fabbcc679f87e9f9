// The message, quarantine, session and history-sync tables through their generated types and
// the access paths the stores use.
#include "app/core/db/app_database.h"
#include "app/core/db/history_sync_dao.h"

#include "platform/time/virtual_clock.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

// The folder comes before the database because the constructor needs its path, and the database is
// closed in the destructor while the folder still exists.
class TablesTest : public ::testing::Test {
protected:
    TablesTest() : db(AppDatabase::inDirectory([d = dir.path()]() -> Task<QString> { co_return d; })) {}
    ~TablesTest() override { runTask(db->close()); }

    // Sets only the required fields and leaves the others absent, so an insert takes the column
    // defaults and an update leaves the stored values alone.
    MessagesCompanion message(const QString& id, const QString& chat, int64_t at)
    {
        return MessagesCompanion::insert(id, chat, "u1", at, "[]");
    }
    MessageRow storedMessage(const QString& id)
    {
        // A missing row makes value() throw, so the test fails at once and does not compare an
        // empty message.
        return runTask(db->messages().selectOne({.where = MessagesTable::id.eq(id)})).value();
    }
    // Runs the task and reports whether a constraint stopped it. Other SQLite errors give false,
    // and exceptions of another type pass through to the test.
    bool refusedByConstraint(Task<int64_t> t)
    {
        try {
            runTask(std::move(t));
        } catch (const SqliteException& e) {
            // 19 is SQLITE_CONSTRAINT. Using the primary code covers all its extended forms, such
            // as a unique or a primary key conflict.
            return e.primaryCode() == 19;
        }
        return false;
    }

    testsupport::TempDir dir;
    VirtualClock clock{1'000};
    ScopedClock useClock{clock};
    std::unique_ptr<AppDatabase> db;
};

} // namespace

TEST_F(TablesTest, StoringAMessageAgainUpdatesItsRowAndKeepsTheClientIdWhenAbsent)
{
    MessagesCompanion first = message("m1", "c1", 10);
    first.clientMsgId = std::optional<QString>("cm1");
    first.senderDisplayName = std::optional<QString>("Ann");
    runTask(db->messages().insertOnConflictUpdate(first));

    // The second companion says nothing about the client id or the display name. Absent fields are
    // left out of the update, so "cm1" and "Ann" survive while the time moves from 10 to 20.
    MessagesCompanion second = message("m1", "c1", 20);
    second.bodyJson = QString(R"([{"kind":"text","text":"edited"}])");
    runTask(db->messages().insertOnConflictUpdate(second));

    MessageRow row = storedMessage("m1");
    EXPECT_EQ(row, (MessageRow{"m1", "c1", "u1", QString("Ann"), 20, "normal", R"([{"kind":"text","text":"edited"}])",
                               std::nullopt, std::nullopt, QString("cm1"), std::nullopt, false}));
    EXPECT_TRUE(toString(row).startsWith("MessageRow(id: m1, chatId: c1, "));
}

TEST_F(TablesTest, AClientMessageIdStandsInOneRowPerConversation)
{
    auto withClientId = [&](const QString& id, const QString& chat, std::optional<QString> cm) {
        MessagesCompanion c = message(id, chat, 1);
        // Assigning an empty optional stores an explicit NULL, which is not the same as leaving
        // the field absent.
        c.clientMsgId = cm;
        return db->messages().insert(c);
    };
    runTask(withClientId("m1", "c1", QString("cm")));
    EXPECT_TRUE(refusedByConstraint(withClientId("m2", "c1", QString("cm"))));
    runTask(withClientId("m3", "c2", QString("cm")));
    // The unique index covers only rows with a client id, so any number of messages without one
    // can share a conversation.
    runTask(withClientId("m4", "c1", std::nullopt));
    runTask(withClientId("m5", "c1", std::nullopt));
    auto rows = runTask(db->messages().select());
    // m1, m3, m4 and m5 are stored; m2 was refused because c1 already holds the client id "cm".
    EXPECT_EQ(rows.size(), 4u);
}

TEST_F(TablesTest, AnInsertWithoutBodyIsRejectedNamingTheField)
{
    MessagesCompanion c = message("m1", "c1", 1);
    c.bodyJson = Value<QString>::absent();
    try {
        runTask(db->messages().insert(c));
        FAIL() << "accepted";
    } catch (const InvalidDataException& e) {
        // The error uses the field name and not the column name body_json, so the check belongs to
        // the generated type and not to SQLite's NOT NULL rule.
        EXPECT_NE(std::string(e.what()).find("bodyJson"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(runTask(db->messages().select()).empty());
}

TEST_F(TablesTest, TheNewestPageComesFromTheTimeIndexBelowACursor)
{
    // Integer division makes pairs share a time: m4 and m5 have 102, m6 and m7 have 103, m8 and m9
    // have 104. Only such ties show whether the id part of the cursor works.
    for (int i = 0; i < 10; ++i) runTask(db->messages().insert(message(QString("m%1").arg(i), "c1", 100 + i / 2)));
    runTask(db->messages().insert(message("other", "c2", 999)));
    const QString page = "SELECT * FROM messages WHERE chat_id = ? AND (emitted_at < ? OR (emitted_at = ? AND id < ?)) "
                         "ORDER BY emitted_at DESC, id DESC LIMIT ?";
    // The cursor stands on m7 at 103. m8 and m9 are newer and m7 itself is excluded, so the page
    // starts with m6, of equal time but smaller id, and goes on with m5 and m4.
    auto rows = runTask(db->select(page, {QString("c1"), int64_t{103}, int64_t{103}, QString("m7"), int64_t{3}}));
    QStringList ids;
    for (const auto& r : rows) ids << TableRef<MessagesTable>::read(r).id;
    EXPECT_EQ(ids, (QStringList{"m6", "m5", "m4"}));
    auto plan = runTask(db->select("EXPLAIN QUERY PLAN " + page, {QString("c1"), int64_t{103}, int64_t{103}, QString("m7"),
                                                                  int64_t{3}}));
    QString detail;
    for (const auto& r : plan) detail += r.read<QString>("detail") + "\n";
    // This is a substring test, so a plan using idx_messages_chat_time_sender passes too. The next
    // check matters more: without a temporary B-tree the rows come out of the index already in
    // order.
    EXPECT_TRUE(detail.contains("idx_messages_chat_time")) << detail.toStdString();
    EXPECT_FALSE(detail.contains("TEMP B-TREE")) << detail.toStdString(); // no sort
}

TEST_F(TablesTest, RecordingAPendingSendTwiceLeavesTheSecondValues)
{
    auto sends = db->optimisticSends();
    runTask(sends.insert(OptimisticSendsCompanion::insert("t1", "c1", "cm1", 5), sqltable::InsertMode::insertOrReplace));
    // Replacing deletes the row with the same id and inserts a new one, so nothing of the first
    // send remains. This differs from insertOnConflictUpdate, which keeps the columns that are not
    // given.
    runTask(sends.insert(OptimisticSendsCompanion::insert("t1", "c2", "cm2", 6), sqltable::InsertMode::insertOrReplace));
    auto rows = runTask(sends.select());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (OptimisticSendRow{"t1", "c2", "cm2", 6}));
}

TEST_F(TablesTest, ANullInANotNullColumnIsAnErrorForEveryTable)
{
    runTask(db->execute("INSERT INTO chat_cursors (chat_id, last_emitted_at) VALUES ('c1', 0)"));
    // The table would refuse a stored NULL, so the query makes one under the column's name. This
    // reaches the check in the row reader, which must throw and not hand out a zero.
    auto rows = runTask(db->select("SELECT chat_id, NULL AS last_emitted_at, last_read_emitted_at FROM chat_cursors"));
    EXPECT_THROW(TableRef<ChatCursorsTable>::read(rows.front()), InvalidDataException);
    runTask(db->sessions().insert(SessionsCompanion::insert("p", "d", "s", 1, 2, 3)));
    rows = runTask(db->select("SELECT peer_user_id, peer_device_id, NULL AS state, state_version, created_at, last_used_at "
                              "FROM sessions"));
    EXPECT_THROW(TableRef<SessionsTable>::read(rows.front()), InvalidDataException);
}

TEST_F(TablesTest, QuarantiningTheSameFrameTwiceUpdatesOneRowAndEpochsAreSeparate)
{
    auto frames = db->quarantinedFrames();
    runTask(frames.insertOnConflictUpdate(
        QuarantinedFramesCompanion::insert("e1", 7, "first", "persist_failed", 10, std::optional<QString>("m1"))));
    // Epoch and sequence number together are the key, so this hits the first row. The empty
    // optional is a given value, so it overwrites "m1" with NULL; an absent field would have kept
    // it.
    runTask(frames.insertOnConflictUpdate(
        QuarantinedFramesCompanion::insert("e1", 7, "second", "persist_failed", 11, std::optional<QString>())));
    runTask(frames.insertOnConflictUpdate(
        QuarantinedFramesCompanion::insert("e2", 7, "other", "persist_failed", 12, std::optional<QString>("m1"))));
    auto rows = runTask(frames.select({.orderBy = {QuarantinedFramesTable::epoch.asc()}}));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (QuarantinedFrameRow{"e1", 7, "second", "persist_failed", 11, std::nullopt}));
    // A recall removes the rows of its message whatever their epoch; the NULL one stays.
    EXPECT_EQ(runTask(frames.deleteWhere(QuarantinedFramesTable::messageId.eq("m1"))), 1);
    EXPECT_EQ(runTask(frames.select()).size(), 1u);

    QuarantinedFrameRow a{"e", 1, QByteArray("raw"), "persist_failed", 1, std::nullopt};
    QuarantinedFrameRow b = a;
    // Equality and hash must go by the bytes. If they went by the address of the buffer, equal
    // rows read at different times would count as different.
    b.raw = QByteArray("r") + QByteArray("aw"); // a distinct buffer
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
}

TEST_F(TablesTest, SessionsReplaceWholeRowsAndSkippedKeysAreUniqueWithIdsNeverReused)
{
    auto sessions = db->sessions();
    runTask(sessions.insertOnConflictUpdate(SessionsCompanion::insert("u2", "d1", "s1", 1, 5, 5)));
    // This companion carries each column, so the creation time changes from 5 to 9 as well. To
    // keep it, an update with a partial companion, like the one below, is needed.
    runTask(sessions.insertOnConflictUpdate(SessionsCompanion::insert("u2", "d1", "s2", 1, 9, 9)));
    auto rows = runTask(sessions.select());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (SessionRow{"u2", "d1", "s2", 1, 9, 9}));
    // An empty companion with one field set writes just that column. The state and both other
    // numbers stay as they were.
    SessionsCompanion touch;
    touch.lastUsedAt = int64_t{12};
    runTask(sessions.update(touch, SessionsTable::peerUserId.eq("u2") && SessionsTable::peerDeviceId.eq("d1")));
    EXPECT_EQ(runTask(sessions.select())[0], (SessionRow{"u2", "d1", "s2", 1, 9, 12}));

    auto keys = db->skippedKeys();
    const int64_t first = runTask(keys.insert(SkippedKeysCompanion::insert("u2", "d1", "chainA", 3, "k", 1)));
    // Only the key bytes and the time differ from the first insert. Uniqueness goes by peer,
    // device, chain and index, so a second key for the same place is refused and does not replace
    // the first.
    EXPECT_TRUE(refusedByConstraint(keys.insert(SkippedKeysCompanion::insert("u2", "d1", "chainA", 3, "k2", 2))));
    runTask(keys.insert(SkippedKeysCompanion::insert("u2", "d1", "chainB", 3, "k", 1)));
    const int64_t last = runTask(db->select("SELECT MAX(id) AS m FROM skipped_keys")).front().read<int64_t>("m");
    // The highest id is deleted on purpose. Without AUTOINCREMENT SQLite would give that number
    // out again at the next insert; with it the next id must be greater.
    runTask(keys.deleteWhere(SkippedKeysTable::id.eq(last)));
    const int64_t next = runTask(keys.insert(SkippedKeysCompanion::insert("u2", "d1", "chainC", 0, "k", 1)));
    EXPECT_GT(next, last);
    EXPECT_GT(last, first);
}

TEST_F(TablesTest, HistoryCursorUpsertKeepsThePushedCountWhenNotGiven)
{
    HistorySyncDao dao(*db);
    // Reads the row by chat and device together, since the same chat has one cursor for each
    // target device.
    auto cursor = [&](const QString& device) {
        return runTask(db->historySyncCursors().selectOne(
                           {.where = HistorySyncCursorsTable::chatId.eq("c1") &&
                                     HistorySyncCursorsTable::targetDeviceId.eq(device)}))
            .value();
    };
    // Without options the first call stores a count of 0 and leaves the other progress fields
    // NULL. The last value is the virtual clock's time, 1000.
    runTask(dao.upsertCursor("c1", "pushing", "d1"));
    EXPECT_EQ(cursor("d1"), (HistorySyncCursorRow{"d1", "c1", std::nullopt, std::nullopt, std::nullopt, 0, "pushing", 1'000}));
    clock.advance(5);
    runTask(dao.upsertCursor("c1", "pushing", "d1",
                             {.pushedCount = 4, .totalCount = 9, .lastPushedMessageId = QString("m4"), .lastPushedEmittedAt = 44}));
    EXPECT_EQ(cursor("d1"), (HistorySyncCursorRow{"d1", "c1", QString("m4"), 44, 9, 4, "pushing", 1'005}));
    // Fields left out are not treated alike: the count of 4 stays, but the total, the last message
    // id and its time go back to NULL. A caller who wants to keep those has to pass them each
    // time.
    runTask(dao.upsertCursor("c1", "done", "d1"));
    EXPECT_EQ(cursor("d1"), (HistorySyncCursorRow{"d1", "c1", std::nullopt, std::nullopt, std::nullopt, 4, "done", 1'005}));
    // Another device gets its own row, so the progress of d1 is not touched.
    runTask(dao.upsertCursor("c1", "pushing", "d2"));
    EXPECT_EQ(runTask(db->historySyncCursors().select()).size(), 2u);
}
