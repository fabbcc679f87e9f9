// Two devices, each with its own key store and database file, agree sessions through the
// session manager and exchange messages in order, out of order, with alternating senders and
// across restarts; the failure paths leave sessions and stored keys as they were.

#include "app/core/crypto/crypto_errors.h"
#include "app/core/crypto/envelope/wire_fragments.h"
#include "platform/time/virtual_clock.h"
#include "tests/app/core/crypto/session_db_fixture.h"
#include "tests/support/flush_gate.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

class SessionManagerTest : public ::testing::Test {
protected:
    VirtualClock clock;
    ScopedClock useClock{clock};
    testsupport::TempDir dir;
    TestDevice alice{"u-alice", "d-alice", dir.file("alice")};
    TestDevice bob{"u-bob", "d-bob", dir.file("bob")};
    PrekeyBundle bobBundle = bob.publish();

    CiphertextFragment send(TestDevice& from, TestDevice& to, const QByteArray& text, const PrekeyBundle& bundle)
    {
        return runTask(from.manager->encryptFor(text, bundle, to.deviceId, to.userId));
    }
    CiphertextFragment aliceSends(const QByteArray& text) { return send(alice, bob, text, bobBundle); }
    CiphertextFragment bobSends(const QByteArray& text) { return send(bob, alice, text, PrekeyBundle{}); }
    QByteArray receive(TestDevice& at, const TestDevice& from, const CiphertextFragment& f)
    {
        return runTask(at.manager->decryptFromFragment(f, from.deviceId, from.userId));
    }
    std::string failure(TestDevice& at, const TestDevice& from, const CiphertextFragment& f)
    {
        try {
            receive(at, from, f);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no failure";
    }
    QList<int> bobLiveOpks() { return runTask(OneTimePrekey(bob.storage).liveIds()); }
};

TEST_F(SessionManagerTest, FirstFiveSendsCarryTheBootstrapThenPlainMessages)
{
    for (int i = 1; i <= 6; ++i) {
        const CiphertextFragment f = aliceSends("m" + QByteArray::number(i));
        SCOPED_TRACE(i);
        EXPECT_EQ(f.deviceId, "d-bob");
        if (i <= 5) {
            ASSERT_EQ(f.type, "prekey");
            ASSERT_TRUE(f.x3dh);
            EXPECT_EQ(f.x3dh->usedSpkId, 1);
            EXPECT_EQ(f.x3dh->usedOpkId, bobBundle.oneTimePrekey->keyId);
            EXPECT_EQ(f.x3dh->senderIdentityKey, runTask(alice.manager->identityKey().getOrGenerate()).publicKey);
        } else {
            EXPECT_EQ(f.type, "msg");
            EXPECT_FALSE(f.x3dh);
        }
        EXPECT_EQ(receive(bob, alice, f), "m" + QByteArray::number(i));
    }
    EXPECT_TRUE(bobLiveOpks().isEmpty()); // consumed by the first message only
    // A session started by receiving never sends the prekey form.
    const CiphertextFragment reply = bobSends("reply");
    EXPECT_EQ(reply.type, "msg");
    EXPECT_EQ(receive(alice, bob, reply), "reply");
}

TEST_F(SessionManagerTest, WithoutAOneTimePrekeyTheBlockNamesNoneAndNothingIsConsumed)
{
    const PrekeyBundle noOpk = bob.publish(false);
    const QList<int> before = bobLiveOpks();
    const CiphertextFragment f = send(alice, bob, "hi", noOpk);
    EXPECT_FALSE(f.x3dh->usedOpkId);
    EXPECT_FALSE(f.toJson()["x3dh"].contains("used_opk_id"));
    EXPECT_EQ(receive(bob, alice, f), "hi");
    EXPECT_EQ(bobLiveOpks(), before);
}

TEST_F(SessionManagerTest, AlternatingSendersOutOfOrderAndAcrossRestarts)
{
    EXPECT_EQ(receive(bob, alice, aliceSends("a1")), "a1");
    for (int round = 0; round < 3; ++round) {
        const CiphertextFragment b1 = bobSends("b1");
        const CiphertextFragment b2 = bobSends("b2");
        const CiphertextFragment b3 = bobSends("b3");
        EXPECT_EQ(receive(alice, bob, b3), "b3");
        alice.restart();
        EXPECT_EQ(receive(alice, bob, b1), "b1");
        EXPECT_EQ(receive(alice, bob, b2), "b2");
        const CiphertextFragment a2 = aliceSends("a2");
        bob.restart();
        EXPECT_EQ(receive(bob, alice, a2), "a2");
    }
    EXPECT_EQ(countRows(*alice.db, "skipped_keys"), 0);
}

TEST_F(SessionManagerTest, ASkippedKeyOpensItsMessageOnce)
{
    receive(bob, alice, aliceSends("zero"));
    const CiphertextFragment m1 = aliceSends("one");
    const CiphertextFragment m2 = aliceSends("two");
    EXPECT_EQ(receive(bob, alice, m2), "two");
    EXPECT_EQ(countRows(*bob.db, "skipped_keys"), 1);
    EXPECT_EQ(receive(bob, alice, m1), "one");
    EXPECT_EQ(failure(bob, alice, m1), "DecryptFailed: skipped-key cache miss");
    EXPECT_EQ(countRows(*bob.db, "skipped_keys"), 0);
}

TEST_F(SessionManagerTest, ALateMessageOfAnEarlierChainOpensFromTheStore)
{
    receive(bob, alice, aliceSends("a0"));
    const CiphertextFragment late = aliceSends("a1");
    receive(alice, bob, bobSends("b0"));
    receive(bob, alice, aliceSends("c0")); // new chain: a1's key is stored on the way
    const auto stateBefore = runTask(bob.db->select("SELECT state FROM sessions")).front().read<QByteArray>("state");
    EXPECT_EQ(receive(bob, alice, late), "a1");
    EXPECT_EQ(runTask(bob.db->select("SELECT state FROM sessions")).front().read<QByteArray>("state"), stateBefore);
    EXPECT_EQ(receive(alice, bob, bobSends("still in step")), "still in step");
}

TEST_F(SessionManagerTest, MessageWithoutSessionAndMissingLocalKeysFail)
{
    CiphertextFragment f = aliceSends("hello");
    CiphertextFragment asMsg = f;
    asMsg.type = "msg";
    asMsg.x3dh.reset();
    EXPECT_EQ(failure(bob, alice, asMsg), "DecryptFailed: msg-type fragment with no local session");

    CiphertextFragment unknownOpk = f;
    unknownOpk.x3dh->usedOpkId = 999;
    EXPECT_EQ(failure(bob, alice, unknownOpk), "DecryptFailed: referenced OPK missing locally");

    TestDevice fresh{"u-carol", "d-carol", dir.file("carol")};
    EXPECT_EQ(failure(fresh, alice, f), "DecryptFailed: local SPK missing — Beta toggle off?");
    EXPECT_EQ(countRows(*bob.db, "sessions"), 0);
    EXPECT_EQ(receive(bob, alice, f), "hello");
}

// A copy that fails to open (or is refused by the caller's check) must not burn the one-time
// prekey: the genuine message that uses it could never be opened afterwards.
TEST_F(SessionManagerTest, AFailedOrRefusedBootstrapLeavesNoSessionAndKeepsTheOneTimePrekey)
{
    CiphertextFragment f = aliceSends("hello");
    const int opkId = *f.x3dh->usedOpkId;
    const auto live = [&] { return runTask(OneTimePrekey(bob.storage).liveIds()).contains(opkId); };
    CiphertextFragment tampered = f;
    tampered.ciphertext[0] = char(tampered.ciphertext[0] ^ 1);
    EXPECT_THROW(receive(bob, alice, tampered), AeadTagMismatch);
    const auto refuse = [](const QByteArray&) { throw std::runtime_error("refused"); };
    EXPECT_THROW(runTask(bob.manager->decryptFromFragment(f, alice.deviceId, alice.userId, refuse)), std::runtime_error);
    EXPECT_EQ(countRows(*bob.db, "sessions"), 0);
    EXPECT_TRUE(live());

    EXPECT_EQ(receive(bob, alice, f), "hello");
    EXPECT_FALSE(live()) << "used up once the step is kept";
}

TEST_F(SessionManagerTest, APeerThatStartedOverReplacesTheSession)
{
    receive(bob, alice, aliceSends("old session"));
    receive(alice, bob, bobSends("ack"));
    // Alice loses her database and starts again from Bob's bundle.
    TestDevice reborn{"u-alice", "d-alice", dir.file("alice-new")};
    reborn.secureStore.entries = alice.secureStore.entries;
    const CiphertextFragment restart = send(reborn, bob, "new session", bob.publish());
    EXPECT_EQ(receive(bob, reborn, restart), "new session");
    EXPECT_EQ(receive(reborn, bob, bobSends("on the new one")), "on the new one");
}

TEST_F(SessionManagerTest, AResentBootstrapNeverReplacesTheWorkingSession)
{
    const PrekeyBundle noOpk = bob.publish(false);
    const CiphertextFragment first = send(alice, bob, "first", noOpk);
    EXPECT_EQ(receive(bob, alice, first), "first");
    EXPECT_EQ(receive(alice, bob, bobSends("reply")), "reply");
    const CiphertextFragment second = send(alice, bob, "second", noOpk); // new chain, still "prekey"
    ASSERT_EQ(second.type, "prekey");
    EXPECT_EQ(receive(bob, alice, second), "second");

    EXPECT_THROW(receive(bob, alice, first), AeadTagMismatch); // the duplicate is refused
    EXPECT_EQ(receive(bob, alice, send(alice, bob, "third", noOpk)), "third");
    EXPECT_EQ(receive(alice, bob, bobSends("fourth")), "fourth");
}

TEST_F(SessionManagerTest, AFailedSaveRollsBackAndTheSessionStaysUsable)
{
    receive(bob, alice, aliceSends("zero"));
    const CiphertextFragment m1 = aliceSends("one");
    const CiphertextFragment m2 = aliceSends("two");
    runTask(bob.db->execute("CREATE TRIGGER refuse BEFORE INSERT ON skipped_keys BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    const auto stateBefore = runTask(bob.db->select("SELECT state FROM sessions")).front().read<QByteArray>("state");
    EXPECT_THROW(receive(bob, alice, m2), SqliteException);
    EXPECT_EQ(runTask(bob.db->select("SELECT state FROM sessions")).front().read<QByteArray>("state"), stateBefore);
    runTask(bob.db->execute("DROP TRIGGER refuse"));
    EXPECT_EQ(receive(bob, alice, m2), "two");
    EXPECT_EQ(receive(bob, alice, m1), "one");
}

// A send goes on from the state it wrote last without reading the row, but only while the row
// still holds what it wrote: a step taken past it must not hand out a message index again.
TEST_F(SessionManagerTest, ASendGoesOnFromTheRowWhenItChangedBehindTheManager)
{
    EXPECT_EQ(aliceSends("m0").header.n, 0);
    SessionManager other(*alice.db, alice.storage); // another writer of the same file
    const CiphertextFragment byOther = runTask(other.encryptFor("m1", bobBundle, bob.deviceId, bob.userId));
    EXPECT_EQ(byOther.header.n, 1);
    const CiphertextFragment next = aliceSends("m2");
    EXPECT_EQ(next.header.n, 2);
    EXPECT_EQ(aliceSends("m3").header.n, 3);
    EXPECT_EQ(receive(bob, alice, byOther), "m1");
    EXPECT_EQ(receive(bob, alice, next), "m2");
}

// A decrypt takes the state it wrote last instead of decoding the row, but only while the row
// still holds those bytes: a row set back behind the manager is read, and its message opens again.
TEST_F(SessionManagerTest, AReceiveGoesOnFromTheRowWhenItChangedBehindTheManager)
{
    const CiphertextFragment m0 = aliceSends("m0");
    const CiphertextFragment m1 = aliceSends("m1");
    const CiphertextFragment m2 = aliceSends("m2");
    EXPECT_EQ(receive(bob, alice, m0), "m0");
    const auto row = [this] { return runTask(bob.db->select("SELECT state FROM sessions")).front().read<QByteArray>("state"); };
    const QByteArray afterM0 = row();
    EXPECT_EQ(receive(bob, alice, m1), "m1");
    EXPECT_NE(row(), afterM0);
    runTask(bob.db->execute("UPDATE sessions SET state = ?1", std::vector<SqlValue>{afterM0}));
    EXPECT_EQ(receive(bob, alice, m1), "m1");
    EXPECT_EQ(receive(bob, alice, m2), "m2");
    EXPECT_EQ(failure(bob, alice, m2), "DecryptFailed: skipped-key cache miss");
}

TEST_F(SessionManagerTest, AFailedSendWritesNothingAndTheNextOneTakesItsIndex)
{
    const CiphertextFragment m0 = aliceSends("m0");
    runTask(alice.db->execute("CREATE TRIGGER refuse BEFORE UPDATE ON sessions BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    const auto rowBefore = runTask(alice.db->select("SELECT state FROM sessions")).front().read<QByteArray>("state");
    EXPECT_THROW(aliceSends("lost"), SqliteException);
    EXPECT_EQ(runTask(alice.db->select("SELECT state FROM sessions")).front().read<QByteArray>("state"), rowBefore);
    runTask(alice.db->execute("DROP TRIGGER refuse"));
    const CiphertextFragment m1 = aliceSends("m1");
    EXPECT_EQ(m1.header.n, 1);
    EXPECT_EQ(receive(bob, alice, m0), "m0");
    EXPECT_EQ(receive(bob, alice, m1), "m1");
}

TEST_F(SessionManagerTest, ABundleWhoseSignatureFailsStartsNoSession)
{
    PrekeyBundle forged = bobBundle;
    forged.signedPrekeyPublicKey = x25519::generateKeyPair().publicKey;
    EXPECT_THROW(send(alice, bob, "x", forged), BundleSignatureInvalid);
    PrekeyBundle otherSigner = bobBundle;
    otherSigner.signingKey = ed25519::generateKeyPair().publicKey;
    EXPECT_THROW(send(alice, bob, "x", otherSigner), BundleSignatureInvalid);
    EXPECT_EQ(countRows(*alice.db, "sessions"), 0);

    // A bundle that carries no signing key is used as it is.
    PrekeyBundle unsigned_ = bobBundle;
    unsigned_.signingKey.reset();
    EXPECT_EQ(receive(bob, alice, send(alice, bob, "ok", unsigned_)), "ok");
}

TEST_F(SessionManagerTest, APeerDeviceIsHeldToTheKeysFirstSeenForIt)
{
    EXPECT_EQ(receive(bob, alice, aliceSends("first")), "first");
    TestDevice impostor{"u-bob", "d-bob", dir.file("impostor")};
    PrekeyBundle dropped = bob.publish();
    dropped.signingKey.reset();
    PrekeyBundle resigned = bob.publish();
    const Ed25519KeyPair otherSigner = ed25519::generateKeyPair();
    resigned.signingKey = otherSigner.publicKey;
    resigned.signedPrekeySignature = ed25519::sign(resigned.signedPrekeyPublicKey, otherSigner.privateKey);
    struct Case {
        const char* name;
        PrekeyBundle bundle;
    };
    const std::vector<Case> cases{
        {"signing key dropped", dropped}, {"signing key replaced", resigned}, {"identity replaced", impostor.publish()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new session is needed, as after the peer device reset its sessions.
        runTask(alice.db->execute("DELETE FROM sessions"));
        EXPECT_THROW(send(alice, bob, "x", c.bundle), PeerKeyChanged);
        EXPECT_EQ(countRows(*alice.db, "sessions"), 0);
    }
    // The device's own keys still start a session, and the pins outlive a restart.
    alice.restart();
    runTask(alice.db->execute("DELETE FROM sessions"));
    EXPECT_EQ(receive(bob, alice, send(alice, bob, "again", bob.publish())), "again");
    runTask(alice.db->execute("DELETE FROM sessions"));
    EXPECT_THROW(send(alice, bob, "x", dropped), PeerKeyChanged);
}

TEST_F(SessionManagerTest, FragmentJsonRoundTrips)
{
    const CiphertextFragment f = aliceSends("json");
    const Json j = f.toJson();
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"device_id", "type", "x3dh", "ratchet", "ciphertext"}));
    EXPECT_EQ(CiphertextFragment::fromJson(j), f);
    EXPECT_EQ(receive(bob, alice, CiphertextFragment::fromJson(Json::parse(j.dump()))), "json");
}

// A run of sends to one device steps in memory and writes the session once; its messages open
// in order, each frame's fence opens, and after a restart the next send takes the next index.
TEST_F(SessionManagerTest, ARunOfSendsWritesTheSessionOnceAndTheNextSendGoesOnFromIt)
{
    runTask(alice.db->execute("CREATE TABLE session_writes (n INTEGER)"));
    runTask(alice.db->execute("INSERT INTO session_writes VALUES (0)"));
    runTask(alice.db->execute("CREATE TRIGGER count_insert AFTER INSERT ON sessions BEGIN UPDATE session_writes SET n = n + 1; END"));
    runTask(alice.db->execute("CREATE TRIGGER count_update AFTER UPDATE ON sessions BEGIN UPDATE session_writes SET n = n + 1; END"));
    std::vector<QByteArray> texts;
    for (int i = 0; i < 8; ++i) texts.push_back("r" + QByteArray::number(i));
    const std::vector<CiphertextFragment> run =
        runTask(alice.manager->encryptManyFor(texts, bobBundle, bob.deviceId, bob.userId));
    ASSERT_EQ(run.size(), texts.size());
    for (size_t i = 0; i < run.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(run[i].header.n, int64_t(i));
        EXPECT_EQ(run[i].type, i < 5 ? "prekey" : "msg"); // the bootstrap goes on for the first five
        runTask(alice.manager->stepsFlushedFor({toWireFragment(run[i])}).future());
    }
    // The first send starts the session; the other seven share one write.
    EXPECT_EQ(runTask(alice.db->select("SELECT n FROM session_writes")).front().read<int64_t>("n"), 2);
    for (size_t i = 0; i < run.size(); ++i) EXPECT_EQ(receive(bob, alice, run[i]), texts[i]);
    alice.restart();
    const CiphertextFragment next = aliceSends("after");
    EXPECT_EQ(next.header.n, 8);
    EXPECT_EQ(receive(bob, alice, next), "after");
}

TEST_F(SessionManagerTest, ARunWhoseWriteFailsHandsOutNoIndexAndTheNextSendTakesItsFirst)
{
    const CiphertextFragment m0 = aliceSends("m0");
    runTask(alice.db->execute("CREATE TRIGGER refuse BEFORE UPDATE ON sessions BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    const std::vector<QByteArray> lost{"a", "b", "c"};
    EXPECT_THROW(runTask(alice.manager->encryptManyFor(lost, bobBundle, bob.deviceId, bob.userId)), SqliteException);
    runTask(alice.db->execute("DROP TRIGGER refuse"));
    const std::vector<QByteArray> texts{"m1", "m2"};
    const std::vector<CiphertextFragment> run =
        runTask(alice.manager->encryptManyFor(texts, bobBundle, bob.deviceId, bob.userId));
    ASSERT_EQ(run.size(), 2u);
    EXPECT_EQ(run[0].header.n, 1);
    EXPECT_EQ(receive(bob, alice, m0), "m0");
    EXPECT_EQ(receive(bob, alice, run[0]), "m1");
    EXPECT_EQ(receive(bob, alice, run[1]), "m2");
}
} // namespace

// A send's step is committed before encryptFor returns but reaches the disk with a later flush;
// the fence the realtime client waits on opens only once the flush covering it is done.
TEST_F(SessionManagerTest, SendStepsShareALaterFlushAndTheFenceOpensOnlyAfterIt)
{
    testsupport::FlushGate gate;
    alice.db->setFlushHook(gate.hook());
    const CiphertextFragment first = aliceSends("m1");
    Completer<void> fenceOfFirst = alice.manager->stepsFlushed();
    EXPECT_FALSE(fenceOfFirst.isCompleted());
    EXPECT_FALSE(SendFences::pending().empty());
    ASSERT_TRUE(testsupport::spinUntil([&] { return gate.entered() == 1; }));

    const CiphertextFragment second = aliceSends("m2"); // committed while the first flush runs
    Completer<void> fenceOfSecond = alice.manager->stepsFlushed();
    EXPECT_FALSE(fenceOfSecond.isCompleted());
    gate.release();
    ASSERT_TRUE(testsupport::spinUntil([&] { return fenceOfSecond.isCompleted(); }));
    EXPECT_TRUE(fenceOfFirst.isCompleted());
    EXPECT_EQ(gate.entered(), 2);
    EXPECT_TRUE(SendFences::pending().empty());

    EXPECT_EQ(receive(bob, alice, first), "m1");
    EXPECT_EQ(receive(bob, alice, second), "m2");
    alice.restart(); // the saved state goes on from the last send: no index comes twice
    const CiphertextFragment third = aliceSends("m3");
    EXPECT_EQ(first.header.n, 0);
    EXPECT_EQ(second.header.n, 1);
    EXPECT_EQ(third.header.n, 2);
    EXPECT_EQ(receive(bob, alice, third), "m3");
}

// A send from the state written last does not wait for its commit. When that write finds the
// row changed where this manager cannot see it (another connection), the step is not written:
// its frame never leaves, whether it asks for its fence before or after that is known, and
// the next send starts again from the row.
TEST_F(SessionManagerTest, ASendWhoseRowChangedOutOfSightNeverLeavesAndTheNextStartsFromTheRow)
{
    EXPECT_EQ(receive(bob, alice, aliceSends("first")), "first");
    std::unique_ptr<Database> other = openSessionDatabase(alice.dbPath);
    runTask(other->execute("DELETE FROM sessions"));
    runTask(other->close());

    const CiphertextFragment lost = aliceSends("lost");
    const std::vector<CiphertextFragmentWire> frame{toWireFragment(lost)};
    std::vector<QString> wire;
    HeldSends queue([&wire](const QString& text) { wire.push_back(text); });
    queue.send("lost", SendFences::pending(frame), "lost");
    queue.send("after", {}, "after");
    ASSERT_TRUE(testsupport::spinUntil([&] { return queue.held() == 0; }));
    EXPECT_EQ(wire, (std::vector<QString>{"after"}));

    Completer<void> late = alice.manager->stepsFlushedFor(frame);
    ASSERT_TRUE(testsupport::spinUntil([&] { return late.isCompleted(); }));
    EXPECT_THROW(runTask(late.future()), StepNotWritten);

    const CiphertextFragment again = send(alice, bob, "again", bob.publish());
    EXPECT_EQ(again.type, "prekey");
    EXPECT_EQ(receive(bob, alice, again), "again");
    EXPECT_EQ(countRows(*alice.db, "sessions"), 1);
    runTask(alice.manager->stepsFlushedFor({toWireFragment(again)}).future());
}
