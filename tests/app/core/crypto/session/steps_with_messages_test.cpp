// Ratchet steps left to be saved with the messages they opened: nothing reaches the disk before
// its message does, a message stored out of order keeps the earlier one's key on disk, and a
// restart at any point opens every message that was not stored yet.

#include "app/core/crypto/crypto_errors.h"
#include "platform/async/fire_and_forget.h"
#include "platform/time/virtual_clock.h"
#include "tests/app/core/crypto/session_db_fixture.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

// Each test has alice encrypt frames and bob open them with their ratchet steps left in memory;
// storeWith then plays the message store, and bob.restart() stands for a crash that loses whatever
// was not written. The row counts of sessions and skipped_keys show what reached the database, and
// opening frames again after the restart shows whether that was enough. Members build on earlier
// ones: the clock is installed before the devices exist, and bob must exist before he publishes
// his bundle.
class RatchetStepsWithMessagesTest : public ::testing::Test {
protected:
    VirtualClock clock;
    ScopedClock useClock{clock};
    testsupport::TempDir dir;
    TestDevice alice{"u-alice", "d-alice", dir.file("alice")};
    TestDevice bob{"u-bob", "d-bob", dir.file("bob")};
    PrekeyBundle bobBundle = bob.publish();

    CiphertextFragment aliceSends(const QByteArray& text)
    {
        return runTask(alice.manager->encryptFor(text, bobBundle, bob.deviceId, bob.userId));
    }
    // With withMessage the step stays in memory until a plan takes it; with now it is written as
    // part of the decrypt, which the tests use after a restart, when no store follows. The empty
    // braces pass no check of the plaintext.
    QByteArray bobOpens(const CiphertextFragment& f, SessionManager::StepSave save = SessionManager::StepSave::withMessage)
    {
        return runTask(bob.manager->decryptFromFragment(f, alice.deviceId, alice.userId, {}, save));
    }
    std::string bobFails(const CiphertextFragment& f)
    {
        try {
            bobOpens(f, SessionManager::StepSave::now);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no failure";
    }
    // Names a step the way the manager files it: sender, chain and index. The chain is the
    // sender's ratchet public key in base64; the index alone would not do, since it starts again
    // at 0 on each new chain.
    RatchetStepRef refOf(const CiphertextFragment& f) const
    {
        return {alice.userId, alice.deviceId, QString::fromLatin1(f.header.bytes().ratchetKey.toBase64()), f.header.n};
    }
    // What the message store does: the plan's statements in its transaction, then the outcome.
    void storeWith(std::vector<CiphertextFragment> stored, bool commit = true)
    {
        std::vector<RatchetStepRef> refs;
        for (const CiphertextFragment& f : stored) refs.push_back(refOf(f));
        SqlWritePlan plan = runTask(bob.manager->planSaveWithMessages(refs));
        // A failed assertion returns from this helper only, so the test body goes on after it.
        ASSERT_FALSE(plan.statements.empty());
        if (commit) runTask(bob.db->batch(plan.statements));
        // Settling is needed on both outcomes: true lets the stored steps leave memory, false
        // keeps them for a later plan. Until then the store counts as open and a reply to the same
        // peer waits.
        plan.settle(commit);
    }
    int64_t bobRows(const char* table) { return countRows(*bob.db, table); }
    QList<int> bobLiveOpks() { return runTask(OneTimePrekey(bob.storage).liveIds()); }
};

TEST_F(RatchetStepsWithMessagesTest, NothingIsSavedBeforeItsMessageAndARestartOpensTheMessagesAgain)
{
    const QList<int> opks = bobLiveOpks();
    const CiphertextFragment m1 = aliceSends("m1");
    const CiphertextFragment m2 = aliceSends("m2");
    EXPECT_EQ(bobOpens(m1), "m1");
    EXPECT_EQ(bobOpens(m2), "m2");
    EXPECT_EQ(bobRows("sessions"), 0);
    EXPECT_EQ(bobRows("skipped_keys"), 0);
    EXPECT_EQ(bobLiveOpks(), opks); // the one-time prekey waits for the session it opened
    EXPECT_EQ(bob.manager->unsavedSteps({alice.userId, alice.deviceId}), 2u);

    bob.restart(); // a crash before the store: both frames come again
    // m1 is a bootstrap frame, so with no session saved it needs the one-time prekey again. Had
    // the first opening used that up, this one would fail.
    EXPECT_EQ(bobOpens(m1, SessionManager::StepSave::now), "m1");
    EXPECT_EQ(bobOpens(m2, SessionManager::StepSave::now), "m2");
}

TEST_F(RatchetStepsWithMessagesTest, AMessageStoredFirstKeepsTheKeyOfAnEarlierOneUntilThatIsStored)
{
    const QList<int> opks = bobLiveOpks();
    const CiphertextFragment m1 = aliceSends("m1");
    const CiphertextFragment m2 = aliceSends("m2");
    const CiphertextFragment m3 = aliceSends("m3");
    for (const auto* f : {&m1, &m2, &m3}) bobOpens(*f);

    // Memory is already past m3, but the row must get the state as of m2. With m1, m2 and m3 at
    // indices 0, 1 and 2, the saved state expects index 2 next, so m3 can still be derived from
    // it, while index 0 lies behind it and needs its key kept.
    storeWith({m2});
    EXPECT_EQ(bobRows("sessions"), 1);
    EXPECT_EQ(bobRows("skipped_keys"), 1); // m1's key, parked
    // The prekey is removed by work that finishes on the event loop after the plan is settled, so
    // the loop runs before the count.
    testsupport::processEvents();
    EXPECT_EQ(bobLiveOpks().size(), opks.size() - 1);

    storeWith({m1});
    EXPECT_EQ(bobRows("skipped_keys"), 0);

    // A crash now: m3 was not stored and opens again from the saved state; m1 and m2 stay opened.
    bob.restart();
    // Index 0 is behind the saved state and its kept key went when m1 was stored, so the lookup
    // finds nothing.
    EXPECT_EQ(bobFails(m1), "DecryptFailed: skipped-key cache miss");
    EXPECT_EQ(bobOpens(m3, SessionManager::StepSave::now), "m3");
    EXPECT_EQ(bobOpens(aliceSends("m4"), SessionManager::StepSave::now), "m4");
}

TEST_F(RatchetStepsWithMessagesTest, ACrashAfterALaterMessageWasStoredStillOpensTheEarlierOne)
{
    const CiphertextFragment m1 = aliceSends("m1");
    const CiphertextFragment m2 = aliceSends("m2");
    bobOpens(m1);
    bobOpens(m2);
    storeWith({m2});
    bob.restart();
    EXPECT_EQ(bobOpens(m1, SessionManager::StepSave::now), "m1");
    // m2 was stored with its step, so no key was kept for it, unlike m1, whose key was parked by
    // the same store.
    EXPECT_EQ(bobFails(m2), "DecryptFailed: skipped-key cache miss");
}

TEST_F(RatchetStepsWithMessagesTest, ARolledBackStoreLeavesTheStepsForTheNextOne)
{
    const CiphertextFragment m1 = aliceSends("m1");
    bobOpens(m1);
    storeWith({m1}, false);
    EXPECT_EQ(bobRows("sessions"), 0);
    storeWith({m1});
    EXPECT_EQ(bobRows("sessions"), 1);
    EXPECT_EQ(bob.manager->unsavedSteps({alice.userId, alice.deviceId}), 0u);
    // Once its step has left, a message yields an empty plan. This asks the manager directly
    // because storeWith insists on statements.
    EXPECT_TRUE(runTask(bob.manager->planSaveWithMessages({refOf(m1)})).statements.empty());
}

TEST_F(RatchetStepsWithMessagesTest, AReplyWhileStepsAreUnsavedKeepsTheirKeysAndStaysInStep)
{
    const CiphertextFragment m1 = aliceSends("m1");
    const CiphertextFragment m2 = aliceSends("m2");
    bobOpens(m1);
    bobOpens(m2);
    // The empty bundle is enough because a session already exists in memory. No row exists yet
    // from whose chain m1 and m2 could be derived, so the reply's state is saved together with
    // both their keys.
    const CiphertextFragment reply = runTask(bob.manager->encryptFor("b1", PrekeyBundle{}, alice.deviceId, alice.userId));
    EXPECT_EQ(bobRows("sessions"), 1);
    EXPECT_EQ(bobRows("skipped_keys"), 2);
    EXPECT_EQ(runTask(alice.manager->decryptFromFragment(reply, bob.deviceId, bob.userId)), "b1");

    // Storing m2 now drops its kept key; after a crash m1 still opens from its own.
    storeWith({m2});
    EXPECT_EQ(bobRows("skipped_keys"), 1);
    bob.restart();
    EXPECT_EQ(bobOpens(m1, SessionManager::StepSave::now), "m1");
    EXPECT_EQ(bobOpens(aliceSends("a2"), SessionManager::StepSave::now), "a2");
}

TEST_F(RatchetStepsWithMessagesTest, AReplyAlongTheSavedChainKeepsNoKeysAndACrashStillOpensTheUnsavedMessages)
{
    const CiphertextFragment m1 = aliceSends("m1");
    bobOpens(m1);
    storeWith({m1});
    const CiphertextFragment m2 = aliceSends("m2");
    const CiphertextFragment m3 = aliceSends("m3");
    bobOpens(m2);
    bobOpens(m3);
    // The row stands just after m1, and m2 and m3 continue that same receiving chain. The reply
    // can be saved with the receiving side left there, so both keys remain derivable and none has
    // to be kept. The two steps still wait for their messages.
    const CiphertextFragment reply = runTask(bob.manager->encryptFor("b1", PrekeyBundle{}, alice.deviceId, alice.userId));
    EXPECT_EQ(bobRows("skipped_keys"), 0);
    EXPECT_EQ(bob.manager->unsavedSteps({alice.userId, alice.deviceId}), 2u);
    EXPECT_EQ(runTask(alice.manager->decryptFromFragment(reply, bob.deviceId, bob.userId)), "b1");

    // A crash before m2 and m3 are stored: they open from the row's chain, and the row holds the reply.
    bob.restart();
    EXPECT_EQ(bobOpens(m2, SessionManager::StepSave::now), "m2");
    EXPECT_EQ(bobOpens(m3, SessionManager::StepSave::now), "m3");
    const CiphertextFragment next = runTask(bob.manager->encryptFor("b2", PrekeyBundle{}, alice.deviceId, alice.userId));
    // Alice has already opened b1, so b2 opens here only if the row carried the sending step of b1
    // across the restart.
    EXPECT_EQ(runTask(alice.manager->decryptFromFragment(next, bob.deviceId, bob.userId)), "b2");
}

TEST_F(RatchetStepsWithMessagesTest, MessagesStoredAfterAReplyAlongTheSavedChainSaveAStateThatHoldsTheReply)
{
    const CiphertextFragment m1 = aliceSends("m1");
    bobOpens(m1);
    storeWith({m1});
    const CiphertextFragment m2 = aliceSends("m2");
    const CiphertextFragment m3 = aliceSends("m3");
    bobOpens(m2);
    const CiphertextFragment reply = runTask(bob.manager->encryptFor("b1", PrekeyBundle{}, alice.deviceId, alice.userId));
    EXPECT_EQ(bobRows("skipped_keys"), 0);
    bobOpens(m3); // goes on from the state after the reply
    // The state written here has to combine both directions: receiving past m3, and sending past
    // b1, which was encrypted between the two openings.
    storeWith({m2, m3});
    EXPECT_EQ(bobRows("skipped_keys"), 0);
    EXPECT_EQ(runTask(alice.manager->decryptFromFragment(reply, bob.deviceId, bob.userId)), "b1");

    // A state saved without the reply would send its step again, under the same key.
    bob.restart();
    const CiphertextFragment next = runTask(bob.manager->encryptFor("b2", PrekeyBundle{}, alice.deviceId, alice.userId));
    EXPECT_EQ(runTask(alice.manager->decryptFromFragment(next, bob.deviceId, bob.userId)), "b2");
    EXPECT_EQ(bobOpens(aliceSends("a4"), SessionManager::StepSave::now), "a4");
}

TEST_F(RatchetStepsWithMessagesTest, AReplyAfterAStepOntoANewChainKeepsThatMessagesKey)
{
    const CiphertextFragment m1 = aliceSends("m1");
    bobOpens(m1);
    storeWith({m1});
    const CiphertextFragment b1 = runTask(bob.manager->encryptFor("b1", PrekeyBundle{}, alice.deviceId, alice.userId));
    EXPECT_EQ(runTask(alice.manager->decryptFromFragment(b1, bob.deviceId, bob.userId)), "b1");
    // Having opened b1, alice sends under a new ratchet key. Bob's row still holds the chain of
    // m1, so saving b2 moves the session past a point from which a2 could be derived again.
    const CiphertextFragment a2 = aliceSends("a2"); // on a new chain, after b1
    bobOpens(a2);
    const CiphertextFragment b2 = runTask(bob.manager->encryptFor("b2", PrekeyBundle{}, alice.deviceId, alice.userId));
    EXPECT_EQ(bobRows("skipped_keys"), 1); // the row's chain is not a2's: its key is kept
    EXPECT_EQ(runTask(alice.manager->decryptFromFragment(b2, bob.deviceId, bob.userId)), "b2");
    bob.restart();
    EXPECT_EQ(bobOpens(a2, SessionManager::StepSave::now), "a2");
}

TEST_F(RatchetStepsWithMessagesTest, AReplyWhoseKeptKeysAreRefusedWritesNothingAndTheNextOneKeepsThem)
{
    const CiphertextFragment m1 = aliceSends("m1");
    const CiphertextFragment m2 = aliceSends("m2");
    bobOpens(m1);
    bobOpens(m2);
    const int64_t sessionsBefore = bobRows("sessions");
    runTask(bob.db->execute("CREATE TRIGGER refuse BEFORE INSERT ON skipped_keys BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    // The reply has to insert the keys of m1 and m2, which the trigger aborts. State and keys must
    // fail together: a state saved alone would be past both messages, and a crash would leave them
    // unreadable.
    EXPECT_THROW(runTask(bob.manager->encryptFor("lost", PrekeyBundle{}, alice.deviceId, alice.userId)), SqliteException);
    EXPECT_EQ(bobRows("sessions"), sessionsBefore); // the state went with the refused keys
    EXPECT_EQ(bobRows("skipped_keys"), 0);
    runTask(bob.db->execute("DROP TRIGGER refuse"));

    // The failed reply left both unsaved steps in memory, so this one finds the same two keys to
    // keep.
    const CiphertextFragment reply = runTask(bob.manager->encryptFor("b1", PrekeyBundle{}, alice.deviceId, alice.userId));
    EXPECT_EQ(bobRows("skipped_keys"), 2);
    EXPECT_EQ(runTask(alice.manager->decryptFromFragment(reply, bob.deviceId, bob.userId)), "b1");
    bob.restart();
    EXPECT_EQ(bobOpens(m1, SessionManager::StepSave::now), "m1");
    EXPECT_EQ(bobOpens(m2, SessionManager::StepSave::now), "m2");
}

TEST_F(RatchetStepsWithMessagesTest, AReplyWaitsForAnOpenStoreSoItsNewerStateLandsLast)
{
    const CiphertextFragment m1 = aliceSends("m1");
    bobOpens(m1);
    // The plan is held without being run or settled, which is the window in which a reply could
    // overtake the store.
    SqlWritePlan plan = runTask(bob.manager->planSaveWithMessages({refOf(m1)}));
    std::optional<CiphertextFragment> reply;
    // The lambda takes its values as parameters, which live in the coroutine frame. Captures would
    // belong to the temporary lambda and be gone once the coroutine resumes after a suspension.
    fireAndForget("test.reply", [](SessionManager* sessions, QString device, QString user,
                                   std::optional<CiphertextFragment>* out) -> Task<void> {
        const PrekeyBundle none; // named: see platform/async/task.h
        CiphertextFragment sealed = co_await sessions->encryptFor("b1", none, device, user);
        *out = std::move(sealed);
    }(bob.manager.get(), alice.deviceId, alice.userId, &reply));
    testsupport::processEvents(20);
    // The reply has had its turn on the event loop and must still be waiting; a value here would
    // mean it was encrypted while the plan was open.
    EXPECT_FALSE(reply.has_value());
    runTask(bob.db->batch(plan.statements));
    plan.settle(true);
    ASSERT_TRUE(testsupport::spinUntil([&] { return reply.has_value(); }));

    // Had the store's older state landed after the reply's, the next reply would reuse its step.
    bob.restart();
    // Encrypted from the row alone, b2 must take the step after the reply's. Alice opens both
    // below, which she could not if the two shared one index.
    const CiphertextFragment next = runTask(bob.manager->encryptFor("b2", PrekeyBundle{}, alice.deviceId, alice.userId));
    EXPECT_EQ(runTask(alice.manager->decryptFromFragment(*reply, bob.deviceId, bob.userId)), "b1");
    EXPECT_EQ(runTask(alice.manager->decryptFromFragment(next, bob.deviceId, bob.userId)), "b2");
}

} // namespace
