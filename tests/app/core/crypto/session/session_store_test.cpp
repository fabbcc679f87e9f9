// Sessions and skipped keys on a real database file: upsert, sealing at rest with unsealed
// rows still readable, the per-device cap with its trimming, and single use of skipped keys.

#include "app/core/crypto/session/session_store.h"
#include "platform/time/virtual_clock.h"
#include "tests/app/core/crypto/session_db_fixture.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

// Members are built from top to bottom, each from ones above it, so their order must stay: the
// store needs an open database and a sealer over the fake secure store. The destructor body runs
// while they are all alive, so the database is closed before its directory goes.
class SessionStoreTest : public ::testing::Test {
protected:
    // Time moves only when a test moves it, so timestamps can be checked exactly: 1'000 at the
    // start, then 1'500 and 1'750 after steps of 500 and 250.
    VirtualClock clock{1'000};
    ScopedClock useClock{clock};
    testsupport::TempDir dir;
    FakeSecureStore secureStore;
    SecureStoreE2EESecureStorage storage{secureStore};
    SessionSealer sealer{storage};
    std::unique_ptr<Database> db = openSessionDatabase(dir.file("messages"));
    SessionStore store{*db, sealer};
    const SessionId bob{"u-bob", "d-1"};
    const SessionId bobOther{"u-bob", "d-2"};

    ~SessionStoreTest() override { runTask(db->close()); }

    SqlRow sessionRow(const SessionId& id)
    {
        // Reads the raw row past the store, so sealed bytes stay sealed. The row must exist, as
        // front() has nothing to return from an empty result.
        std::vector<SqlValue> args{id.peerUserId, id.peerDeviceId};
        return runTask(db->select("SELECT * FROM sessions WHERE peer_user_id = ?1 AND peer_device_id = ?2", args)).front();
    }

    // Stores `count` raw (unsealed) keys for `id`, created at 1, 2, 3, ... milliseconds.
    void fillRawKeys(const SessionId& id, int count)
    {
        // Key i is 32 bytes of value i with created_at i + 1, so index 0 is the oldest and a
        // popped key shows which row it came from.
        std::vector<SqlStatement> inserts;
        for (int i = 0; i < count; ++i)
            inserts.push_back({"INSERT INTO skipped_keys (peer_user_id, peer_device_id, chain_dh, message_index, "
                               "message_key, created_at) VALUES (?1, ?2, 'chain', ?3, ?4, ?5)",
                               {id.peerUserId, id.peerDeviceId, int64_t(i), QByteArray(32, char(i)), int64_t(i + 1)}});
        runTask(db->batch(std::move(inserts)));
    }
};

TEST_F(SessionStoreTest, SaveReplacesTheRowAndSealsTheState)
{
    EXPECT_EQ(runTask(store.loadSessionState(bob)), std::nullopt);
    runTask(store.saveSessionState(bob, R"({"state_version":1,"v":"first"})"));
    clock.advance(500);
    runTask(store.saveSessionState(bob, R"({"state_version":1,"v":"second"})"));
    EXPECT_EQ(countRows(*db, "sessions"), 1);
    const SqlRow row = sessionRow(bob);
    // The second save rewrites created_at too: 1'000 + 500, not the 1'000 of the first save.
    EXPECT_EQ(row.read<int64_t>("created_at"), 1'500);
    EXPECT_EQ(row.read<int64_t>("last_used_at"), 1'500);
    EXPECT_EQ(row.read<int64_t>("state_version"), 1);
    EXPECT_FALSE(row.read<QByteArray>("state").contains("second")); // sealed at rest
    EXPECT_TRUE(secureStore.entries.contains("halv.e2ee.session.storage_key"));
    EXPECT_EQ(runTask(store.loadSessionState(bob)), QByteArray(R"({"state_version":1,"v":"second"})"));

    // touch moves last_used_at alone, to 1'500 + 250, and leaves created_at as it was.
    clock.advance(250);
    runTask(store.touch(bob));
    EXPECT_EQ(sessionRow(bob).read<int64_t>("last_used_at"), 1'750);
    EXPECT_EQ(sessionRow(bob).read<int64_t>("created_at"), 1'500);
}

TEST_F(SessionStoreTest, UnsealedStateIsReadAsIsAndSealedAtItsNextSave)
{
    // Written past the store to get a plain state on disk. The insert names no columns, so its six
    // values must follow the table's own column order.
    std::vector<SqlValue> args{bob.peerUserId, bob.peerDeviceId, QByteArray(R"({"old":true})")};
    runTask(db->execute("INSERT INTO sessions VALUES (?1, ?2, ?3, 1, 0, 0)", args));
    EXPECT_EQ(runTask(store.loadSessionState(bob)), QByteArray(R"({"old":true})"));
    runTask(store.saveSessionState(bob, R"({"old":true})"));
    EXPECT_TRUE(SessionSealer::isSealed(sessionRow(bob).read<QByteArray>("state")));
}

TEST_F(SessionStoreTest, SealedRowsAreBoundToTheirPeerDevice)
{
    runTask(store.saveSessionState(bob, R"({"for":"d-1"})"));
    // A sealed state copied onto another device's row does not open there.
    std::vector<SqlValue> args{bobOther.peerUserId, bobOther.peerDeviceId, sessionRow(bob).read<QByteArray>("state")};
    // Only the device id differs from the row the bytes came from, so the failed load is due to
    // the binding and not to damaged bytes.
    runTask(db->execute("INSERT INTO sessions VALUES (?1, ?2, ?3, 1, 0, 0)", args));
    EXPECT_ANY_THROW(runTask(store.loadSessionState(bobOther)));
}

TEST_F(SessionStoreTest, SkippedKeysPopOnceAndStayWithTheirDevice)
{
    const QByteArray key(32, '\x11');
    runTask(store.saveSkippedKey("chainA", bob, 4, key));
    runTask(store.saveSkippedKey("chainB", bob, 4, QByteArray(32, '\x22'))); // same index, other chain
    // Unlike a session state, a skipped key is not replaced: the same chain, device and index a
    // second time is an error, while index 4 on another chain was accepted.
    EXPECT_THROW(runTask(store.saveSkippedKey("chainA", bob, 4, key)), SqliteException);
    EXPECT_EQ(runTask(store.countSkippedFor(bob)), 2);
    EXPECT_EQ(runTask(store.countSkippedFor(bobOther)), 0);

    const auto stored = runTask(db->select("SELECT message_key FROM skipped_keys WHERE chain_dh = 'chainA'"));
    EXPECT_NE(stored.front().read<QByteArray>("message_key"), key); // sealed at rest

    // The wrong device asks first, which shows that a miss does not use up the key: the right
    // device still gets it afterwards, once.
    EXPECT_EQ(runTask(store.popSkippedKey("chainA", bobOther, 4)), std::nullopt);
    EXPECT_EQ(runTask(store.popSkippedKey("chainA", bob, 4)), key);
    EXPECT_EQ(runTask(store.popSkippedKey("chainA", bob, 4)), std::nullopt);
    EXPECT_EQ(runTask(store.popSkippedKey("chainB", bob, 4)), QByteArray(32, '\x22'));
}

TEST_F(SessionStoreTest, ADeviceKeepsAtMostAThousandKeysTrimmingTheOldestHundred)
{
    // 999 + 1 new key makes 1000, which is still allowed. 1000 + 1 would be over the cap, so 100
    // go and 901 stay.
    const struct {
        int before;
        int64_t after;
    } cases[] = {{999, 1000}, {1000, 901}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        // Both cases share one database, so each starts from an empty table.
        runTask(db->execute("DELETE FROM skipped_keys"));
        fillRawKeys(bob, c.before);
        fillRawKeys(bobOther, 5);
        // Far later than any filler's created_at (1000 at most), so the new key is the youngest
        // and the trim cannot take it.
        clock.setNow(1'000'000);
        runTask(store.saveSkippedKey("new", bob, 0, QByteArray(32, 'n')));
        EXPECT_EQ(runTask(store.countSkippedFor(bob)), c.after);
        EXPECT_EQ(runTask(store.countSkippedFor(bobOther)), 5); // another device is never trimmed
    }
    // The 100 oldest went; unsealed keys that stayed still open.
    EXPECT_EQ(runTask(store.popSkippedKey("chain", bob, 99)), std::nullopt);
    // Relies on the 1000-key case having run last: indexes 0 to 99 were created at 1 to 100 and
    // went, so index 100 is the oldest one left.
    EXPECT_EQ(runTask(store.popSkippedKey("chain", bob, 100)), QByteArray(32, char(100)));
}

} // namespace
