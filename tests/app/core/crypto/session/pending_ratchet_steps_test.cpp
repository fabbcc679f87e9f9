// Unsaved receive steps as saves take them away: a step that left is never found by its
// message again, the others still are, including a message that was opened twice.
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

} // namespace
