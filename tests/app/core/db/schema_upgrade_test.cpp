// A new file gets exactly the version-16 schema; every older version upgrades to it; steps
// that fail half-way run again cleanly; the pragmas hold on every open.
#include "db_fixture.h"

#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using dbtest::RawConnection;
using testsupport::runTask;

namespace {

// Version 1 as it was shipped: no metadata, no read watermark, the audio table of old.
const QString kVersion1 = R"sql(
CREATE TABLE IF NOT EXISTS "messages" ("id" TEXT NOT NULL, "chat_id" TEXT NOT NULL, "sender_id" TEXT NOT NULL, "sender_display_name" TEXT NULL, "emitted_at" INTEGER NOT NULL, "mode" TEXT NOT NULL DEFAULT 'normal', "body_json" TEXT NOT NULL, "mentions_json" TEXT NULL, "reply_json" TEXT NULL, "client_msg_id" TEXT NULL, "revoked" INTEGER NOT NULL DEFAULT 0 CHECK ("revoked" IN (0, 1)), PRIMARY KEY ("id"));
CREATE TABLE IF NOT EXISTS "chat_cursors" ("chat_id" TEXT NOT NULL, "last_emitted_at" INTEGER NOT NULL, PRIMARY KEY ("chat_id"));
CREATE TABLE IF NOT EXISTS "audio_transcripts" ("id" TEXT NOT NULL, "state" TEXT NOT NULL, PRIMARY KEY ("id"));
CREATE INDEX IF NOT EXISTS idx_audio_transcripts_state ON audio_transcripts (state);
CREATE INDEX IF NOT EXISTS idx_messages_chat_time ON messages (chat_id, emitted_at DESC, id DESC);
CREATE UNIQUE INDEX IF NOT EXISTS uq_messages_chat_client_msg_id ON messages (chat_id, client_msg_id) WHERE client_msg_id IS NOT NULL;
INSERT INTO messages VALUES ('m1', 'c1', 'u1', NULL, 1000, 'normal', '[]', NULL, NULL, 'cm1', 0);
INSERT INTO chat_cursors VALUES ('c1', 0);
)sql";

// Version 12: chats already has avatar_url, friends has no remark, quarantined_frames has no
// message_id, no recall tables.
QString version12()
{
    // Starts from today's definitions without the four listed tables, then adds two of them in
    // their old form. A later change to another table therefore flows into this fixture too, which
    // makes it less of a frozen snapshot than version 1.
    return dbtest::currentSchemaSql({"friends", "quarantined_frames", "recall_tombstones", "recall_notices"}) + R"sql(
CREATE TABLE IF NOT EXISTS "friends" ("friend_id" TEXT NOT NULL, "friend_name" TEXT NOT NULL DEFAULT '', "friend_avatar_url" TEXT NOT NULL DEFAULT '', "friend_type" TEXT NOT NULL DEFAULT 'human', "friend_bio" TEXT NOT NULL DEFAULT '', "friend_status" TEXT NOT NULL DEFAULT 'offline', "owner_id" TEXT NOT NULL DEFAULT '', "cached_at" INTEGER NOT NULL, PRIMARY KEY ("friend_id"));
CREATE TABLE IF NOT EXISTS "quarantined_frames" ("epoch" TEXT NOT NULL, "dseq" INTEGER NOT NULL, "raw" BLOB NOT NULL, "error" TEXT NOT NULL, "created_at" INTEGER NOT NULL, PRIMARY KEY ("epoch", "dseq"));
CREATE INDEX IF NOT EXISTS idx_skipped_keys_age ON skipped_keys (created_at);
CREATE INDEX IF NOT EXISTS idx_message_reactions_chat ON message_reactions (chat_id);
INSERT INTO friends (friend_id, cached_at) VALUES ('f1', 5);
INSERT INTO quarantined_frames VALUES ('e1', 1, x'7b7d', 'persist_failed', 7);
)sql";
}

// Kept in name order, because the tests compare the whole list with what schemaOf returns. An
// index added to new files has to be put in at its sorted place.
const QStringList kNewFileIndexes{"idx_chats_last_msg",       "idx_messages_chat_time",  "idx_messages_chat_time_sender",
                                  "idx_optimistic_sends_chat", "idx_recall_notices_chat", "uq_messages_chat_client_msg_id"};

class SchemaTest : public ::testing::Test {
protected:
    // The name must match the one AppDatabase uses inside its folder, or the fixtures would be
    // written to a file that is never opened.
    QString file() const { return dir.file("messages.sqlite"); }

    // Opens the folder's database as the application does, probes it, closes it.
    void openOnce()
    {
        auto db = AppDatabase::inDirectory([d = dir.path()]() -> Task<QString> { co_return d; });
        // The error is held back so that the database is closed on failure as well. Otherwise the
        // tests that look at the file after a failed upgrade would share it with a connection that
        // is still open.
        std::exception_ptr error;
        try {
            runTask(db->select("SELECT 1"));
        } catch (...) {
            error = std::current_exception();
        }
        runTask(db->close());
        if (error) std::rethrow_exception(error);
    }

    // Builds the reference from the application itself, so the upgrade tests need no second copy
    // of the schema. The database is closed before the file is read, and the shape is returned by
    // value because the folder is deleted on return.
    dbtest::SchemaShape fresh()
    {
        testsupport::TempDir other;
        auto db = AppDatabase::inDirectory([d = other.path()]() -> Task<QString> { co_return d; });
        runTask(db->select("SELECT 1"));
        runTask(db->close());
        return dbtest::schemaOf(other.file("messages.sqlite"));
    }

    // Same tables with the same columns (in any stored order).
    void expectSameColumns(const dbtest::SchemaShape& got)
    {
        auto want = fresh();
        // Comparing the counts first catches tables that an upgrade should have dropped; the loop
        // below only looks for missing ones. As with any ASSERT in a helper, a failure leaves the
        // helper and not the test.
        ASSERT_EQ(got.tables.size(), want.tables.size());
        for (const auto& w : want.tables) {
            auto it = std::find_if(got.tables.begin(), got.tables.end(), [&](const auto& t) { return t.name == w.name; });
            ASSERT_NE(it, got.tables.end()) << w.name.toStdString();
            // Sorting is needed because ALTER TABLE puts a new column last, while a new file has
            // it in the middle. In messages, for example, metadata_json stands before revoked in a
            // new file and after it in an upgraded one.
            EXPECT_EQ(dbtest::sortedColumns(*it), dbtest::sortedColumns(w)) << w.name.toStdString();
        }
    }

    testsupport::TempDir dir;
};

} // namespace

TEST_F(SchemaTest, NewFileHasTheFourteenTablesInOrderTheSixIndexesAndVersion16)
{
    openOnce();
    auto s = dbtest::schemaOf(file());
    QStringList names;
    for (const auto& t : s.tables) names << t.name;
    // This is the order of creation, which also fixes the positions in allSchemaEntities: messages
    // is 0, chats is 3 and skipped_keys is 7.
    EXPECT_EQ(names, (QStringList{"messages", "chat_cursors", "optimistic_sends", "chats", "friends", "user_profiles",
                                  "sessions", "skipped_keys", "history_sync_cursors", "history_sync_state",
                                  "quarantined_frames", "message_reactions", "recall_tombstones", "recall_notices"}));
    EXPECT_EQ(s.indexes, kNewFileIndexes);
    EXPECT_EQ(s.userVersion, 16);
    RawConnection c(file());
    // WAL mode is stored in the file itself, so a separate connection can see what the application
    // set.
    EXPECT_EQ(c.scalar("PRAGMA journal_mode"), "wal");
}

TEST_F(SchemaTest, TableDefinitionsAreWrittenExactly)
{
    // The whole text is compared, including spaces and quotes. The positions used below follow the
    // creation order, so a table inserted before them shifts the numbers.
    const auto& e = AppDatabase::allSchemaEntities();
    EXPECT_EQ(e[0].createSql,
              R"(CREATE TABLE IF NOT EXISTS "messages" ("id" TEXT NOT NULL, "chat_id" TEXT NOT NULL, "sender_id" TEXT NOT NULL, )"
              R"("sender_display_name" TEXT NULL, "emitted_at" INTEGER NOT NULL, "mode" TEXT NOT NULL DEFAULT 'normal', )"
              R"("body_json" TEXT NOT NULL, "mentions_json" TEXT NULL, "reply_json" TEXT NULL, "client_msg_id" TEXT NULL, )"
              R"("metadata_json" TEXT NULL, "revoked" INTEGER NOT NULL DEFAULT 0 CHECK ("revoked" IN (0, 1)), PRIMARY KEY ("id"));)");
    EXPECT_EQ(e[7].createSql,
              R"(CREATE TABLE IF NOT EXISTS "skipped_keys" ("id" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, )"
              R"("peer_user_id" TEXT NOT NULL, "peer_device_id" TEXT NOT NULL, "chain_dh" TEXT NOT NULL, )"
              R"("message_index" INTEGER NOT NULL, "message_key" BLOB NOT NULL, "created_at" INTEGER NOT NULL, )"
              R"(UNIQUE ("peer_user_id", "peer_device_id", "chain_dh", "message_index"));)");
    EXPECT_EQ(e[3].createSql,
              R"(CREATE TABLE IF NOT EXISTS "chats" ("chat_id" TEXT NOT NULL, "type" TEXT NOT NULL DEFAULT 'direct', )"
              R"("title" TEXT NOT NULL DEFAULT '', "avatar_url" TEXT NOT NULL DEFAULT '', "peer_json" TEXT NULL, )"
              R"("created_at" INTEGER NOT NULL DEFAULT 0, "updated_at" INTEGER NOT NULL DEFAULT 0, "updated_at_raw" TEXT NULL, )"
              R"("unread_count" INTEGER NOT NULL DEFAULT 0, "last_message_emitted_at" INTEGER NOT NULL DEFAULT 0, )"
              R"("last_message_preview" TEXT NOT NULL DEFAULT '', "cached_at" INTEGER NOT NULL, PRIMARY KEY ("chat_id"));)");
}

TEST_F(SchemaTest, Version1UpgradesToTheFullSchemaKeepingItsRows)
{
    // The last argument is the version the file claims to have, and this number decides which
    // upgrade steps run.
    dbtest::writeFixture(file(), kVersion1, 1);
    openOnce();
    auto s = dbtest::schemaOf(file());
    expectSameColumns(s);
    QStringList indexes = kNewFileIndexes;
    // These two indexes exist only in upgraded files; a new file does not get them. Appending
    // breaks the name order, hence the sort before the comparison.
    indexes << "idx_message_reactions_chat" << "idx_skipped_keys_age";
    indexes.sort();
    EXPECT_EQ(s.indexes, indexes);
    EXPECT_EQ(s.userVersion, 16);
    RawConnection c(file());
    // The old audio table belongs to no current definition, so the upgrade has to drop it, and its
    // index goes with it.
    EXPECT_EQ(c.scalar("SELECT count(*) FROM sqlite_master WHERE name = 'audio_transcripts'"), "0");
    EXPECT_EQ(c.scalar("SELECT client_msg_id FROM messages WHERE id = 'm1'"), "cm1");
    // The column is new to this file. SQLite fills existing rows of an added column with its
    // default, so the old cursor reads 0 and not NULL.
    EXPECT_EQ(c.scalar("SELECT last_read_emitted_at FROM chat_cursors WHERE chat_id = 'c1'"), "0");
    // The added column stands last in the stored table.
    EXPECT_TRUE(s.tables[0].columns.last().startsWith("metadata_json TEXT 0"));
}

TEST_F(SchemaTest, Version12SkipsPresentColumnsAndAddsTheMissingOnes)
{
    // The file already has some columns that later steps add and lacks others. Each step therefore
    // has to look at the table before it alters it.
    dbtest::writeFixture(file(), version12(), 12);
    openOnce(); // an unguarded ADD COLUMN of avatar_url would fail with "duplicate column name"
    auto s = dbtest::schemaOf(file());
    expectSameColumns(s);
    EXPECT_EQ(s.userVersion, 16);
    RawConnection c(file());
    // The two added columns fill old rows differently: remark gets an empty string, while
    // message_id stays NULL, as nothing is known about the message of an old frame.
    EXPECT_EQ(c.scalar("SELECT remark FROM friends WHERE friend_id = 'f1'"), "");
    EXPECT_EQ(c.scalar("SELECT message_id FROM quarantined_frames WHERE epoch = 'e1'"), "NULL");
}

TEST_F(SchemaTest, Version15RunsOnlyTheLastStep)
{
    // Only recall_notices is left out, which is the table the step from 15 to 16 creates. The rest
    // of the file is already in its current form.
    dbtest::writeFixture(file(), dbtest::currentSchemaSql({"recall_notices"}), 15);
    // A table the steps below 15 would create: its absence shows that they did not run.
    RawConnection(file()).exec("DROP TABLE recall_tombstones");
    openOnce();
    auto s = dbtest::schemaOf(file());
    EXPECT_TRUE(std::any_of(s.tables.begin(), s.tables.end(), [](const auto& t) { return t.name == "recall_notices"; }));
    EXPECT_FALSE(std::any_of(s.tables.begin(), s.tables.end(), [](const auto& t) { return t.name == "recall_tombstones"; }));
    EXPECT_TRUE(s.indexes.contains("idx_recall_notices_chat"));
    EXPECT_EQ(s.userVersion, 16);
}

TEST_F(SchemaTest, Versions16And17RunNoStepAndEndAt16)
{
    for (int version : {16, 17}) {
        SCOPED_TRACE(version);
        // The second round needs an empty place, as the fixture for version 17 would otherwise be
        // written into the database left by version 16.
        QFile::remove(file());
        // The missing table is the probe. If any step created it, the count below would be 14 and
        // not 13.
        dbtest::writeFixture(file(), dbtest::currentSchemaSql({"recall_notices"}), version);
        openOnce();
        auto s = dbtest::schemaOf(file());
        EXPECT_EQ(s.tables.size(), 13u);
        // A file from a later version is accepted and its number is set back from 17 to 16,
        // without an error and without touching its tables.
        EXPECT_EQ(s.userVersion, 16);
        RawConnection c(file());
        EXPECT_EQ(c.scalar("PRAGMA journal_mode"), "wal");
    }
}

TEST_F(SchemaTest, AStepFailingHalfWayKeepsTheVersionAndRunsCleanlyNextTime)
{
    // A table squatting on an index name makes the step for versions below 6 fail after the
    // earlier steps have run.
    dbtest::writeFixture(file(), kVersion1 + "CREATE TABLE idx_chats_last_msg (x INTEGER);", 1);
    try {
        openOnce();
        FAIL() << "upgrade succeeded";
    } catch (const SqliteException& e) {
        // SQLite keeps tables and indexes in one name space, so creating the index fails even with
        // IF NOT EXISTS. The error must name the object, which shows that it was this step that
        // failed.
        EXPECT_NE(std::string(e.what()).find("idx_chats_last_msg"), std::string::npos) << e.what();
    }
    {
        // The inner block closes this connection before the next open, so the second upgrade does
        // not meet a competing one.
        RawConnection c(file());
        // The version is still 1 although the next line finds a column added by an earlier step.
        // Finished steps are not undone, so the next run repeats them, and each one must cope with
        // its own result.
        EXPECT_EQ(c.scalar("PRAGMA user_version"), "1");
        EXPECT_EQ(c.scalar("SELECT count(*) FROM pragma_table_info('chat_cursors') WHERE name = 'last_read_emitted_at'"), "1");
        // Removing the squatting table clears the cause, so the second run can get past the step
        // that failed.
        c.exec("DROP TABLE idx_chats_last_msg");
    }
    openOnce();
    auto s = dbtest::schemaOf(file());
    expectSameColumns(s);
    EXPECT_EQ(s.userVersion, 16);
}

TEST_F(SchemaTest, PragmasHoldOnEveryOpen)
{
    openOnce();
    // The temporary connection closes at the end of this statement. The file is now stored in
    // another journal mode, so the open below has to set WAL again and cannot rely on what the
    // first open left.
    RawConnection(file()).exec("PRAGMA journal_mode=DELETE");
    auto db = AppDatabase::inDirectory([d = dir.path()]() -> Task<QString> { co_return d; });
    auto mode = runTask(db->select("PRAGMA journal_mode"));
    EXPECT_EQ(mode.front().read<QString>("journal_mode"), "wal");
    // Foreign keys and synchronous belong to a connection and are not stored in the file. They
    // have to be asked through the application's own connection, since a raw one would only report
    // its own settings.
    auto fk = runTask(db->select("PRAGMA foreign_keys"));
    EXPECT_EQ(fk.front().read<int64_t>("foreign_keys"), 0);
    auto sync = runTask(db->select("PRAGMA synchronous"));
    EXPECT_EQ(sync.front().read<int64_t>("synchronous"), 2); // FULL
    runTask(db->close());
}
