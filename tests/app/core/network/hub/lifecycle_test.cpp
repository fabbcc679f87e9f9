// Connecting, reconnecting, authentication failures and the acknowledgement state that
// spans connections.
#include "tests/app/core/network/hub/hub_fixture.h"

#include "app/core/network/hub/v1_ack_high_water_store.h"

using namespace hubtest;
using testsupport::spinUntil;
namespace frames = testsupport::frames;

namespace {

using Mode = testsupport::WsHandshakeScript::Mode;

// These tests run a real hub against the loopback fake service and judge it by its state, by the
// fixture's counters of refreshes, sign-outs and reloads, and by the frames the client sent. Time
// is virtual: a window or a resend interval passes only when the clock is advanced, while network
// and handler work is awaited with spinUntil. The hub outlives its connections, so a test can drop
// or close a link and check what carries over to the next.
class LifecycleTest : public HubFixture {
protected:
    bool statusIs(WsConnStatus s) const { return hub->state().status == s; }
};

TEST_F(LifecycleTest, ConnectingTwiceRegistersTheEventTableOnce)
{
    start();
    connectHub();
    connectHub();
    EXPECT_TRUE(hub->handlersRegistered());
    EXPECT_TRUE(hub->registry().has("message.recall"));
    EXPECT_FALSE(logged("already registered"));
    EXPECT_TRUE(chatList->calls.empty()) << "no drop was seen: nothing to reload";
    EXPECT_EQ(friendRequestReloads, 0);
}

TEST_F(LifecycleTest, ADropIsFollowedByTheReconnectWorkOnce)
{
    start();
    connectHub();
    dropAndReconnect();
    // The reload is awaited along with the status, because reaching connected does not prove that
    // the work following it has run.
    ASSERT_TRUE(spinUntil([&] { return statusIs(WsConnStatus::connected) && friendRequestReloads == 1; }));
    EXPECT_EQ(chatList->calls, (std::vector<std::string>{"load", "resyncReads"}));
    EXPECT_TRUE(hub->inReplayWindow());
    clock.advance(WsNotifier::replayWindowMs);
    EXPECT_FALSE(hub->inReplayWindow());
}

// The first refusal uses up the one refresh, which succeeds and leads to a second connection. That
// one is refused too, and with no successful connection in between the hub signs out.
TEST_F(LifecycleTest, ASecondAuthFailureBeforeAnyConnectionSignsOut)
{
    fake.handshake().mode = Mode::authFail;
    start();
    // A refused handshake does not reach connected, which connectHub waits for, so the connect is
    // started without being awaited.
    fireAndForget("test.connect", hub->connect());
    ASSERT_TRUE(spinUntil([&] { return signOuts == 1; }));
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(fake.wsConnections().size(), 2u) << "one reconnect after the refresh";
    EXPECT_TRUE(logged("authFailed: forced refresh succeeded, reconnecting"));
    EXPECT_TRUE(logged("authFailed: refresh exhausted — logging out"));
}

TEST_F(LifecycleTest, AConnectionInBetweenAllowsANewRefresh)
{
    // Each refresh is held until the fake's handshake has been switched, so the reconnect it
    // leads to never meets the old mode.
    fake.handshake().mode = Mode::authFail;
    Completer<bool> firstRefresh;
    // The fixture keeps a copy of the completer, and completing the local one releases the waiting
    // refresh with its value as the answer.
    refreshHold = firstRefresh;
    start();
    fireAndForget("test.connect", hub->connect());
    ASSERT_TRUE(spinUntil([&] { return refreshes == 1; }));
    fake.handshake().mode = Mode::accept;
    firstRefresh.complete(true);
    ASSERT_TRUE(spinUntil([&] { return statusIs(WsConnStatus::connected); }));
    // This test did not go through connectHub, so conn has to be pointed at the live link by hand
    // before it is dropped.
    conn = fake.wsConnections().back();

    fake.handshake().mode = Mode::authFail;
    Completer<bool> secondRefresh;
    refreshHold = secondRefresh;
    dropAndReconnect(false);
    ASSERT_TRUE(spinUntil([&] { return refreshes == 2; }));
    EXPECT_EQ(signOuts, 0);
    fake.handshake().mode = Mode::accept;
    secondRefresh.complete(true);
    ASSERT_TRUE(spinUntil([&] { return statusIs(WsConnStatus::connected); }));
    EXPECT_EQ(signOuts, 0);
    EXPECT_EQ(refreshes, 2);
}

// A refresh answered with false leaves nothing to reconnect with: one connection, then the
// sign-out.
TEST_F(LifecycleTest, ARefusedRefreshSignsOutAtOnce)
{
    fake.handshake().mode = Mode::authFail;
    refreshAnswer = false;
    start();
    fireAndForget("test.connect", hub->connect());
    ASSERT_TRUE(spinUntil([&] { return signOuts == 1; }));
    EXPECT_EQ(fake.wsConnections().size(), 1u);
}

TEST_F(LifecycleTest, SeqHighWaterIsStoredSeedsTheNextConnectionAndIsRepeated)
{
    start();
    connectHub();
    conn->send(frames::withFields(frames::envelope("sync.mark"), {{"seq", 5}}));
    ASSERT_TRUE(spinUntil([&] { return acks() == std::vector<int64_t>{5}; }));
    // The stored number is awaited on its own, since an acknowledgement on the wire does not prove
    // the write. The next connection is seeded from it.
    ASSERT_TRUE(spinUntil([&] { return prefs->getInt(V1AckHighWaterStore::keyFor(kUser, kDevice)) == 5; }));

    hub->disconnect();
    connectHub();
    conn->send(frames::withFields(frames::envelope("sync.mark"), {{"seq", 5}}));
    conn->send(frames::withFields(frames::envelope("sync.mark"), {{"seq", 6}}));
    ASSERT_TRUE(spinUntil([&] { return acks() == std::vector<int64_t>{6}; })) << "seeded with 5: 5 is not sent again";
    // No new frame arrives here, so the second 6 can only be the timed repeat of the same
    // high-water mark.
    clock.advance(WsNotifier::v1ResendIntervalMs);
    ASSERT_TRUE(spinUntil([&] { return acks().size() == 2; }));
    EXPECT_EQ(acks(), (std::vector<int64_t>{6, 6}));
}

TEST_F(LifecycleTest, DisconnectSendsThePendingDseqAcknowledgementFirst)
{
    useDseq();
    start();
    connectHub();
    ASSERT_TRUE(hub->dseqScheme());
    Envelope handled;
    handled.event = "sync.mark";
    handled.dseq = 1;
    hub->recordDelivered(handled); // would wait for the end of the turn
    hub->disconnect();
    ASSERT_TRUE(spinUntil([&] { return !acks().empty(); }));
    EXPECT_EQ(acks(), std::vector<int64_t>{1});
    EXPECT_EQ(hub->state().status, WsConnStatus::disconnected);
}

TEST_F(LifecycleTest, EachFrameHoldsTheReplayWindowOpenForAWholeWindowMore)
{
    useDseq();
    start();
    connectHub();
    ASSERT_TRUE(hub->inReplayWindow());
    clock.advance(3'000);
    conn->send(frames::withFields(frames::envelope("lifecycle.unknown"), {{"dseq", 1}}));
    ASSERT_TRUE(spinUntil([&] { return acks() == std::vector<int64_t>{1}; }));
    // The check falls at 3,000 + replayWindowMs - 1 after the connection. A window counted from
    // the connection would have closed 2,999 ms earlier.
    clock.advance(WsNotifier::replayWindowMs - 1);
    EXPECT_TRUE(hub->inReplayWindow()) << "the window runs from the last frame, not from the connection";
    clock.advance(1);
    EXPECT_FALSE(hub->inReplayWindow());
}

// The clock is not advanced, so the window closes because of the event and not because time ran
// out. Its own number is acknowledged as well.
TEST_F(LifecycleTest, ReplayDoneClosesTheWindowAndFlushes)
{
    useDseq();
    start();
    connectHub();
    ASSERT_TRUE(hub->inReplayWindow());
    conn->send(frames::withFields(frames::envelope("replay.done"), {{"dseq", 1}}));
    ASSERT_TRUE(spinUntil([&] { return acks() == std::vector<int64_t>{1}; }));
    EXPECT_FALSE(hub->inReplayWindow());
    EXPECT_EQ(chatList->calls, std::vector<std::string>{"replayDone"});
}

} // namespace
