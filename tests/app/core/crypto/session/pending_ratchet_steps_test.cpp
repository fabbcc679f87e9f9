// Unsaved receive steps as saves take them away: a step that left is never found by its
// message again, the others still are, including a message that was opened twice; and what the
// next decrypt sees of the steps that stay (the newest state, the keys derived ahead and which
// kept keys were used) is what those steps alone add up to.
#include "app/core/crypto/session/pending_ratchet_steps.h"

#include <gtest/gtest.h>

namespace {

// Steps go in through add, which returns an id; shareFor looks up the steps behind message
// references, and saved takes that share out. All steps here have the same peer and chain, so the
// message index alone tells them apart.
const SessionId kPeer{"usr_b", "dev-b"};

PendingRatchetSteps::Step step(int64_t n)
{
    PendingRatchetSteps::Step s;
    s.session = kPeer;
    s.chainKeyId = "chain";
    s.messageIndex = n;
    return s;
}

// Must repeat the session and chain that step() sets, or shareFor would find nothing.
RatchetStepRef ref(int64_t n) { return {kPeer.peerUserId, kPeer.peerDeviceId, "chain", n}; }

std::vector<int64_t> storedIds(const std::vector<PendingRatchetSteps::Share>& shares)
{
    std::vector<int64_t> ids;
    for (const auto& share : shares)
        for (const auto& s : share.stored) ids.push_back(s.id);
    return ids;
}

TEST(PendingRatchetSteps, StepsThatLeaveAreNotFoundAgainAndTheOthersAre)
{
    PendingRatchetSteps pending;
    std::vector<int64_t> ids;
    for (int64_t n = 0; n < 5; ++n) ids.push_back(pending.add(step(n)));
    // Looking up removes nothing, only saved does: step 0 is looked up below and again for the
    // final save.
    pending.saved(pending.shareFor({ref(1), ref(3)}));
    EXPECT_TRUE(pending.shareFor({ref(1)}).empty()) << "stored steps leave";
    EXPECT_TRUE(pending.shareFor({ref(3)}).empty());
    EXPECT_EQ(storedIds(pending.shareFor({ref(0)})), std::vector<int64_t>{ids[0]}) << "parked, still found by its message";
    EXPECT_EQ(storedIds(pending.shareFor({ref(4)})), std::vector<int64_t>{ids[4]});
    // Step 0 is parked and can still be found, yet the count is 1, so parked steps are left out of
    // it.
    EXPECT_EQ(pending.unsavedCount(kPeer), 1u);
    pending.saved(pending.shareFor({ref(0), ref(2), ref(4)}));
    EXPECT_TRUE(pending.empty());
}

TEST(PendingRatchetSteps, AMessageOpenedTwiceIsFoundByItsOtherStepOnceOneLeaves)
{
    PendingRatchetSteps pending;
    const int64_t first = pending.add(step(7));
    const int64_t second = pending.add(step(7));
    pending.add(step(8));
    EXPECT_EQ(storedIds(pending.shareFor({ref(7)})), std::vector<int64_t>{second}) << "the later step answers";
    // Only the later step leaves, so the same reference then leads to the first.
    pending.saved(pending.shareFor({ref(7)}));
    EXPECT_EQ(storedIds(pending.shareFor({ref(7)})), std::vector<int64_t>{first});
    pending.saved(pending.shareFor({ref(7), ref(8)}));
    EXPECT_TRUE(pending.empty());
}

// Step n derives the keys of `ahead` and carries a state whose receiving count is n + 1; with
// `usesKept` it opened message n with a kept key instead.
PendingRatchetSteps::Step stepDeriving(int64_t n, std::vector<int64_t> ahead, bool usesKept = false)
{
    PendingRatchetSteps::Step s = step(n);
    for (int64_t k : ahead) s.derived.push_back({"chain", k, QByteArray(32, char('a' + k))});
    s.usedKeptKey = usesKept;
    if (!usesKept) {
        s.stateAfter = RatchetState{};
        s.stateAfter->receivingCount = n + 1;
    }
    return s;
}

TEST(PendingRatchetSteps, TheViewOfTheStepsThatStayIsWhatTheyAloneAddUpTo)
{
    // 0 derives the keys of 1 and 2; 3 derives 4; 1 and 4 are then opened with those keys, 2
    // with a key from disk that no unsaved step derived.
    PendingRatchetSteps pending;
    pending.add(stepDeriving(0, {1, 2}));
    pending.add(stepDeriving(3, {4}));
    pending.add(stepDeriving(1, {}, true));
    pending.add(stepDeriving(4, {}, true));
    pending.add(stepDeriving(5, {}));
    ASSERT_EQ(pending.newestState(kPeer)->receivingCount, 6);
    EXPECT_EQ(pending.derivedKey(kPeer, "chain", 2), QByteArray(32, 'c'));
    EXPECT_FALSE(pending.derivedKey(kPeer, "chain", 1)) << "used by a later step";

    // Steps 0 and 3 leave with their messages: the key of 2 is on disk now, and those of 1 and
    // 4, taken by steps that stay, count as used kept keys.
    pending.saved(pending.shareFor({ref(0), ref(3)}));
    EXPECT_FALSE(pending.derivedKey(kPeer, "chain", 2));
    EXPECT_FALSE(pending.usedStoredKey(kPeer, "chain", 2));
    EXPECT_TRUE(pending.usedStoredKey(kPeer, "chain", 1));
    EXPECT_TRUE(pending.usedStoredKey(kPeer, "chain", 4));
    ASSERT_TRUE(pending.newestState(kPeer));
    EXPECT_EQ(pending.newestState(kPeer)->receivingCount, 6) << "the newest state stays";

    // 5, the last step with a state, leaves: none is left to go on from.
    pending.saved(pending.shareFor({ref(5)}));
    EXPECT_FALSE(pending.newestState(kPeer));
    EXPECT_FALSE(pending.usedStoredKey(kPeer, "chain", 1)) << "parked with the save: used, and the view forgets it";
    EXPECT_EQ(pending.unsavedCount(kPeer), 0u);
}

TEST(PendingRatchetSteps, AKeyGoesBackToTheStepThatDerivedItWhenItsUserLeavesAlone)
{
    // The user of a derived key leaves while the step that derived it stays unsaved: the key is
    // offered again, as if the user had never come; the state goes back to the newest that stays.
    PendingRatchetSteps pending;
    pending.add(stepDeriving(0, {1}));
    const int64_t user = pending.add(stepDeriving(1, {}, true));
    EXPECT_FALSE(pending.derivedKey(kPeer, "chain", 1));
    PendingRatchetSteps::Step left = stepDeriving(1, {}, true);
    left.id = user;
    pending.parked(kPeer, {left});
    EXPECT_EQ(pending.derivedKey(kPeer, "chain", 1), QByteArray(32, 'b'));
    EXPECT_FALSE(pending.usedStoredKey(kPeer, "chain", 1));
    ASSERT_TRUE(pending.newestState(kPeer));
    EXPECT_EQ(pending.newestState(kPeer)->receivingCount, 1);
    EXPECT_EQ(pending.unsavedCount(kPeer), 1u);
}

} // namespace
