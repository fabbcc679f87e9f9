/*
 * Runs the realtime client against a scripted loopback server and pins its handshake, heartbeat,
 * delivery sequence check, frame order, backoff and shutdown. A test sets the server's script, the
 * options, the token or the switch, then make() builds the client from them and connectNow() runs
 * it to the handshake's outcome. Socket traffic needs turns of the event loop, so tests spin until
 * a frame or status shows, while deadlines are reached by advancing the virtual clock, usually to
 * one millisecond short and then over. Table cases rebuild the client but share the fixture's
 * server, clock, log and counters, so they clear these or compare with counts taken earlier.
 */
#include "tests/app/core/network/ws/ws_client_fixture.h"

#include "app/core/network/ws/handshake.h"
#include "platform/async/completer.h"

using namespace testsupport;
using Mode = WsHandshakeScript::Mode;

namespace {

// Builds a frame whose delivery number the test picks freely, whereas sendNumbered() lets the
// connection count up by itself. The number goes in as a top-level field, where the client looks
// for it, and again as "n" in the payload.
Json dseqFrame(const std::string& event, int64_t dseq)
{
    return frames::withFields(frames::envelope(event, {{"n", dseq}}), {{"dseq", dseq}});
}

} // namespace

TEST_F(WsClientFixture, HandshakeAnnouncesTokenDeviceAndCapabilitiesWithoutLoggingTheToken)
{
    // An empty switchValue leaves the fake switch unloaded, so reading it throws; an empty
    // override lets the client work out the capabilities from the switch.
    struct Case {
        const char* name;
        std::optional<bool> switchValue;
        std::optional<Json> override;
        Json expectedCaps;
        bool warnsUnloaded;
    };
    const std::vector<Case> cases = {
        {"switch on", true, std::nullopt, frames::defaultCapabilities(true), false},
        {"switch off", false, std::nullopt, frames::defaultCapabilities(false), false},
        {"never loaded", std::nullopt, std::nullopt, frames::defaultCapabilities(false), true},
        {"agent override", true, buildAgentHandshakeCapabilities(), frames::agentCapabilities(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is shared by the cases: without this, the warning of the "never loaded" case
        // would still be found in the "agent override" case, which expects none.
        lines.clear();
        policy.cached = c.switchValue;
        // The options are handed over when the client is built, so this must come before make().
        // Assigning an empty override also removes one left by an earlier case.
        options.handshakeCapabilities = c.override;
        fake.handshake().helloOkPayload = {{"ack_mode", "dseq"}, {"ack_epoch", "ep-7"}};
        make();
        connectNow();
        ASSERT_EQ(client->status(), WsConnStatus::connected);
        EXPECT_EQ(client->ackMode(), QStringLiteral("dseq"));
        EXPECT_EQ(client->ackEpoch(), QStringLiteral("ep-7"));

        const Json connect = fake.waitForWsConnection()->connectFrame().value();
        EXPECT_EQ(connect["trace_id"], "client-handshake");
        const Json& p = connect["payload"];
        // The keys are gathered in the order the object holds them, and the expected list is not
        // alphabetical, so this pins the order of the fields on the wire as well as their
        // presence.
        std::vector<std::string> keys;
        for (auto it = p.begin(); it != p.end(); ++it) keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"token", "nonce", "device_id", "client_version", "protocol_version",
                                                  "capabilities"}));
        EXPECT_EQ(p["token"], kToken);
        EXPECT_EQ(p["nonce"], "nonce-1");
        EXPECT_EQ(p["device_id"], "dev-1");
        EXPECT_EQ(p["protocol_version"], 2);
        // Comparing the dumped text makes the order of the members count too, not just their
        // values.
        EXPECT_EQ(p["capabilities"].dump(), c.expectedCaps.dump());
        // Checked in both directions: the unloaded switch must warn and fall back to the
        // capabilities without encryption, and a loaded switch or an override must stay silent.
        EXPECT_EQ(logged("E2EEPolicy cache empty at handshake; defaulting e2ee=false"), c.warnsUnloaded);
        EXPECT_FALSE(logged(kToken));
        client->close();
    }
}

// An authentication failure is final, while other refusals are retried. The last case shows that a
// refusal reading "Authentication Failed" is still retried, so the wording alone in that letter
// case does not stop the client.
TEST_F(WsClientFixture, HandshakeFailuresEndInTheirStates)
{
    struct Case {
        const char* name;
        Mode mode;
        std::string reason;
        WsConnStatus expected;
    };
    const std::vector<Case> cases = {
        {"auth failure", Mode::authFail, "", WsConnStatus::authFailed},
        {"refusal", Mode::refuse, "service unavailable", WsConnStatus::reconnecting},
        {"refusal in other letter case", Mode::refuse, "Authentication Failed", WsConnStatus::reconnecting},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.handshake().mode = c.mode;
        fake.handshake().refuseReason = c.reason;
        make();
        connectNow();
        EXPECT_EQ(client->status(), c.expected);
        if (c.expected == WsConnStatus::authFailed) {
            EXPECT_TRUE(logged("handshake auth failed, will NOT reconnect"));
            // No timer at all may remain: neither a reconnect nor the handshake's own timeout.
            EXPECT_EQ(clock.pendingTimers(), 0);
        } else {
            EXPECT_TRUE(logged("handshake non-ok, scheduling reconnect"));
            // Exactly one also proves that the handshake timeout was cancelled when the refusal
            // came; left running, it would make this two.
            EXPECT_EQ(clock.pendingTimers(), 1); // the reconnect
        }
        client->close();
        EXPECT_EQ(clock.pendingTimers(), 0);
    }
}

// The server takes the connection but stays silent, so connect() cannot finish until time moves.
// It is therefore started without being awaited and run to its end after the timeout.
TEST_F(WsClientFixture, NoChallengeTimesOutAfterTenSecondsAndReconnects)
{
    fake.handshake().mode = Mode::silent;
    make();
    auto connecting = client->connect();
    // Time must not move before the handshake is reached: time advanced before the timeout is
    // started would not count towards it, and the millisecond checks below would miss.
    ASSERT_TRUE(waitStatus(WsConnStatus::handshaking));
    fake.waitForWsConnection();
    clock.advance(9'999);
    EXPECT_EQ(client->status(), WsConnStatus::handshaking);
    clock.advance(1);
    EXPECT_EQ(client->status(), WsConnStatus::reconnecting);
    EXPECT_TRUE(logged("handshake timed out after 10s"));
    runTask(std::move(connecting));
}

TEST_F(WsClientFixture, MissingTokenStaysDisconnectedWithoutTimers)
{
    // The optional holds a null string here, which is not the same as an empty optional; the
    // client must treat it as no token too.
    token = QString();
    make();
    connectNow();
    EXPECT_EQ(client->status(), WsConnStatus::disconnected);
    // The attempt ends before the channel is asked for, so a missing token costs no connection.
    EXPECT_EQ(opens, 0);
    EXPECT_EQ(clock.pendingTimers(), 0);
    EXPECT_TRUE(logged("connect aborted - token null/empty"));
}

TEST_F(WsClientFixture, PingsEveryTwentyFiveSecondsAndDiesWhenPongsStop)
{
    make();
    connectNow();
    FakeWsConnection* ws = fake.waitForWsConnection();
    // A pong travels back after the ping arrived: wait until the client heard it, which leaves
    // only the heartbeat's interval and the 30 s stability timer pending, before moving time
    // past the pong timeout.
    auto pongHeard = [&] { return spinUntil([&] { return clock.pendingTimers() == 2; }); };
    ASSERT_TRUE(ws->waitForClientFrame("ping")); // the first at once
    ASSERT_TRUE(pongHeard());
    // With the first ping at 0, the second is due at 25'000. Had the first pong not been heard
    // yet, its 10 s timeout would fall inside this jump and end the link.
    clock.advance(24'999);
    processEvents();
    EXPECT_EQ(ws->pingsReceived(), 1);
    clock.advance(1);
    ASSERT_TRUE(ws->waitForClientFrame("ping"));
    ASSERT_TRUE(pongHeard());
    EXPECT_EQ(client->status(), WsConnStatus::connected);

    // Switched off only after the second pong was heard, so the last pong the client knows of is
    // the one at 25 s.
    ws->script().answerPings = false;
    clock.advance(25'000);
    ASSERT_TRUE(ws->waitForClientFrame("ping"));
    clock.advance(9'999);
    EXPECT_EQ(client->status(), WsConnStatus::connected);
    clock.advance(1);
    EXPECT_EQ(client->status(), WsConnStatus::reconnecting);
    // The third ping leaves at 50 s and its 10 s timeout ends the link at 60 s, hence lived=60s;
    // the last pong was at 25 s, hence sinceLastPong=35s.
    EXPECT_TRUE(logged("heartbeat dead \u2014 no pong within timeout lived=60s sinceLastPong=35s"));
}

TEST_F(WsClientFixture, AnswersPingsWithTheirTraceAndTime)
{
    make();
    connectNow();
    FakeWsConnection* ws = fake.waitForWsConnection();
    ws->send(frames::withFields(frames::ping(), {{"trace_id", "T"}, {"emitted_at", 1234}}));
    const auto pong = ws->waitForClientFrame("pong");
    ASSERT_TRUE(pong);
    // The whole text is compared, so the echoed trace and time, the order of the fields and the
    // empty payload are all part of the contract.
    EXPECT_EQ(pong->dump(), R"({"version":"2","event":"pong","trace_id":"T","emitted_at":1234,"payload":{}})");
}

TEST_F(WsClientFixture, DeliverySequenceGapForcesReconnectAndFramesCarryTheEpoch)
{
    fake.handshake().helloOkPayload = {{"ack_mode", "dseq"}, {"ack_epoch", "ep-1"}};
    make();
    connectNow();
    FakeWsConnection* ws = fake.waitForWsConnection();
    for (int i = 0; i < 2; ++i) ws->sendNumbered(frames::envelope("message.ack"));
    // Frames without a number may be mixed in freely: the next numbered frame is still 3, and the
    // client accepts it as following 2.
    ws->send(frames::envelope("typing")); // no dseq: passes, leaves the count
    EXPECT_EQ(ws->sendNumbered(frames::envelope("message.ack"))["dseq"], 3);
    ASSERT_TRUE(spinUntil([&] { return received.size() == 4; }));
    for (const auto& e : received) EXPECT_EQ(e.connectionEpoch, QStringLiteral("ep-1"));
    EXPECT_EQ(received[3].dseq, 3);

    // Makes the next number 5 where the client expects 4, as if one frame had been lost on the
    // way.
    ws->setLastDseq(4);
    ws->sendNumbered(frames::envelope("message.ack"));
    ASSERT_TRUE(waitStatus(WsConnStatus::reconnecting));
    EXPECT_TRUE(logged("dseq density violation: got 5 after 3 (event=message.ack trace=null)"));
    processEvents();
    // The frame that revealed the gap is not handed on: the count stays at the four that came
    // before it.
    EXPECT_EQ(received.size(), 4u);
    // The mode belongs to the connection and goes with it; the next handshake has to announce it
    // again.
    EXPECT_EQ(client->ackMode(), std::nullopt);
}

// Frames and statuses go out through one queue: a listener of both sees them as they happened.
TEST_F(WsClientFixture, FramesAndStatusesReachListenersInTheOrderTheyHappened)
{
    fake.handshake().helloOkPayload = {{"ack_mode", "dseq"}, {"ack_epoch", "ep-1"}};
    make();
    // Must stand between make(), which creates the streams it listens to, and connectNow(), or the
    // "connecting" status would be missed.
    recordOrder();
    connectNow();
    FakeWsConnection* ws = fake.waitForWsConnection();
    for (const char* event : {"message.ack", "typing", "message.delivered"}) ws->sendNumbered(frames::envelope(event));
    // Three numbered frames went out before, so the client expects 4 and gets 6.
    ws->setLastDseq(5);
    ws->sendNumbered(frames::envelope("message.read")); // a gap: dropped, and the link with it
    ASSERT_TRUE(waitStatus(WsConnStatus::reconnecting));
    processEvents();
    EXPECT_EQ(seenInOrder, (std::vector<QString>{"WsConnStatus.connecting", "WsConnStatus.handshaking", "WsConnStatus.connected",
                                           "message.ack", "typing", "message.delivered", "WsConnStatus.reconnecting"}));
}

// The handshake announces no ack mode here. The numbers 7 and then 3 would break the link in dseq
// mode; without it both frames arrive and carry no epoch.
TEST_F(WsClientFixture, WithoutDseqModeNothingIsCheckedOrStamped)
{
    make();
    connectNow();
    FakeWsConnection* ws = fake.waitForWsConnection();
    for (int64_t d : {7, 3}) ws->send(dseqFrame("message.ack", d));
    ASSERT_TRUE(spinUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(client->status(), WsConnStatus::connected);
    EXPECT_EQ(received[0].connectionEpoch, std::nullopt);
}

TEST_F(WsClientFixture, UndecodableFramesAreReportedAndTheLinkStaysUp)
{
    make();
    connectNow();
    FakeWsConnection* ws = fake.waitForWsConnection();
    // Four frames fail for different reasons: text that is not JSON, JSON that is not an object,
    // an object with no event, and bytes that are not valid text. The good frame sent last serves
    // as a marker: once it arrives, the four ahead of it have been dealt with.
    ws->sendText("not json");
    ws->sendText("[1,2]");
    ws->sendText(R"({"emitted_at":1,"payload":{}})");
    ws->sendBinary(QByteArray("\xff\xfe{", 3));
    ws->sendBinary(QByteArray(R"({"event":"typing","emitted_at":2})"));
    ASSERT_TRUE(spinUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received[0].event, "typing");
    int decodeErrors = 0;
    // Adds one for a line that holds the message, so the sum shows that no bad frame was reported
    // twice or passed over.
    for (const auto& l : lines) decodeErrors += l.find("[ws.client] E decode error") != std::string::npos;
    EXPECT_EQ(decodeErrors, 4);
    EXPECT_EQ(client->status(), WsConnStatus::connected);
    EXPECT_TRUE(ws->isOpen());
}

// The quick reader takes most text frames; what it leaves to the envelope reader (here a
// fractional time and a 19-digit sequence) and binary frames arrive all the same, in order.
TEST_F(WsClientFixture, FramesOfEveryReaderArriveInReceiveOrder)
{
    make();
    connectNow();
    FakeWsConnection* ws = fake.waitForWsConnection();
    ws->sendText(R"({"event":"typing","emitted_at":1.9,"seq":1234567890123456789})");
    ws->sendText(R"({"event":"typing","emitted_at":2,"sender":{"id":"u\u00e9 \"1\""},"payload":{"n":[1,-2.5]}})");
    ws->sendBinary(QByteArray(R"({"event":"typing","emitted_at":3})"));
    ASSERT_TRUE(spinUntil([&] { return received.size() == 3; }));
    // The fraction is cut off, not rounded: 1.9 becomes 1.
    EXPECT_EQ(received[0].emittedAt, 1);
    // A double cannot hold these 19 digits and would turn them into 1234567890123456768, so the
    // number has to be read as a 64-bit integer.
    EXPECT_EQ(received[0].seq, 1234567890123456789);
    EXPECT_EQ(received[1].sender->id, QStringLiteral("u\u00e9 \"1\""));
    EXPECT_EQ(received[1].payload.dump(), R"({"n":[1,-2.5]})");
    EXPECT_EQ(received[2].emittedAt, 3);
}

TEST_F(WsClientFixture, FramesReachTheListenerInReceiveOrderPastASlowStage)
{
    // The stage is steered by the payload: "slow" holds a frame for 5 s, "bad" makes it fail. It
    // replaces the payload with "plain", so what a listener sees tells whether the frame went
    // through the stage.
    options.decryptStage = [](Envelope frame, SessionManager*) -> Task<Envelope> {
        if (frame.payload.value("slow", false)) co_await delay(5'000);
        if (frame.payload.value("bad", false)) throw std::runtime_error("cannot decrypt");
        co_return frame.copyWith({{"plain", frame.payload.value("n", 0)}});
    };
    make();
    connectNow();
    FakeWsConnection* ws = fake.waitForWsConnection();
    ws->send(frames::envelope("message.send", {{"n", 1}, {"slow", true}}));
    ws->send(frames::envelope("typing", {{"n", 2}}));
    ws->send(frames::envelope("message.reply", {{"n", 3}, {"bad", true}}));
    ws->send(frames::envelope("history.transit", {{"n", 4}}));
    // A batch holds message frames of the same sessions: it takes its turn in the same chain.
    ws->send(frames::envelope("offline.batch", {{"n", 5}}));
    ASSERT_TRUE(spinUntil([&] { return ws->clientTexts().size() >= 2; })); // connect, ping: the frames are in
    processEvents(20);
    // Frames 2 to 5 are ready, but none may overtake the slow first one.
    EXPECT_TRUE(received.empty());
    // Virtual time moves in steps, so the slow stage's timer is due whenever it was started.
    ASSERT_TRUE(spinUntil([&] {
        // Time stops moving once the four expected frames are in; five were sent and the failing
        // one is dropped.
        if (received.size() < 4) clock.advance(250);
        return received.size() == 4;
    }, 5000)) << received.size() << " " << (received.empty() ? std::string() : received[0].payload.dump());
    EXPECT_EQ(received[0].payload.dump(), R"({"plain":1})");
    EXPECT_EQ(received[1].event, "typing");
    // Frame 3 threw in the stage, so 4 follows the typing frame directly: a failure costs its own
    // frame and not those behind it.
    EXPECT_EQ(received[2].payload.dump(), R"({"plain":4})");
    EXPECT_EQ(received[3].event, "offline.batch");
    EXPECT_EQ(received[3].payload.dump(), R"({"plain":5})");
    EXPECT_TRUE(logged("decrypt/enqueue error (frame skipped, chain continues)"));
}

// Frames are read in their turn, and the stream's end waits its turn behind them: the frames that
// came before a close reach the listeners, then the status.
TEST_F(WsClientFixture, FramesThatCameBeforeTheStreamEndedReachListenersBeforeTheStatus)
{
    make();
    recordOrder();
    connectNow();
    FakeWsConnection* ws = fake.waitForWsConnection();
    // Statuses are delivered on a later turn, so those of the connect are let out first; otherwise
    // "connected" could arrive after the clear and spoil the comparison.
    processEvents();
    seenInOrder.clear();
    for (const char* event : {"message.ack", "typing", "message.delivered"}) ws->send(frames::envelope(event));
    ws->close(4001);
    ASSERT_TRUE(waitStatus(WsConnStatus::reconnecting));
    processEvents();
    EXPECT_EQ(seenInOrder, (std::vector<QString>{"message.ack", "typing", "message.delivered", "WsConnStatus.reconnecting"}));
}

// A large frame is read as it comes when nothing waits ahead of it, else in its turn: either way
// the delivery sequence is checked, and the frames reach listeners, in arrival order.
TEST_F(WsClientFixture, ALargeFrameAmongSmallOnesKeepsItsPlace)
{
    fake.handshake().helloOkPayload = {{"ack_mode", "dseq"}, {"ack_epoch", "ep-1"}};
    make();
    connectNow();
    FakeWsConnection* ws = fake.waitForWsConnection();
    const std::string big(200'000, 'x');
    // Both rounds use one connection, so the numbers run on: 1 and 2 in the first, 3 to 7 in the
    // second.
    for (const bool alone : {true, false}) {
        SCOPED_TRACE(alone ? "nothing ahead" : "behind small frames");
        received.clear();
        if (!alone)
            for (int i = 0; i < 3; ++i) ws->sendNumbered(frames::envelope("typing", {{"n", i}}));
        ws->sendNumbered(frames::envelope("offline.batch", {{"text", big}}));
        ws->sendNumbered(frames::envelope("typing", {{"n", 9}}));
        // Alone: the large frame and the small one after it. Otherwise three small frames come
        // first, which makes five.
        const std::size_t want = alone ? 2 : 5;
        ASSERT_TRUE(spinUntil([&] { return received.size() == want; }));
        // Gives a frame delivered twice the chance to show before the size is checked again.
        processEvents();
        ASSERT_EQ(received.size(), want);
        EXPECT_EQ(received[want - 2].event, "offline.batch");
        EXPECT_EQ(received[want - 2].payload.at("text").get_ref<const std::string&>().size(), big.size());
        EXPECT_EQ(received[want - 1].payload.at("n"), 9);
        for (std::size_t i = 1; i < want; ++i) EXPECT_EQ(*received[i].dseq, *received[i - 1].dseq + 1);
        EXPECT_EQ(client->status(), WsConnStatus::connected);
    }
}

// A frame goes to the listeners from inside the client's own step (a plain one at once, one
// whose stage answers at once from inside the chain): a listener that destroys the client there
// ends the delivery with nothing more read.
TEST_F(WsClientFixture, AListenerMayDestroyTheClientWhileAFrameIsHandedOver)
{
    // Each round opens a new connection on the same server. Waiting for the first and then the
    // second keeps round two from picking up the connection of the client already destroyed.
    std::size_t connections = 0;
    for (const bool staged : {false, true}) {
        SCOPED_TRACE(staged ? "through a stage" : "plain");
        options.decryptStage = {};
        if (staged) options.decryptStage = [](Envelope frame, SessionManager*) -> Task<Envelope> { co_return frame; };
        make();
        connectNow();
        int seen = 0;
        auto destroyer = client->envelopes().listen([&](const Envelope&) {
            ++seen;
            client.reset();
        });
        FakeWsConnection* ws = fake.waitForWsConnection(++connections);
        ws->send(frames::envelope("message.send", {{"n", 1}}));
        // Sent while the first may still be on its way, so that the client has something left to
        // read when the listener destroys it.
        ws->send(frames::envelope("message.send", {{"n", 2}}));
        ASSERT_TRUE(spinUntil([&] { return !client; }));
        processEvents(20);
        EXPECT_EQ(seen, 1);
        EXPECT_LE(received.size(), 1u); // the fixture's listener may come first
        // Frames counted in this round must not use up the limit of one in the next.
        received.clear();
    }
}

TEST_F(WsClientFixture, BackoffWaitsFollowCloseCodesAndTheirFloors)
{
    // The random source answers 0.5, so each wait is 1.25 times its base.
    struct Case {
        const char* name;
        int code;
        QString reason;
        int64_t wait;
    };
    // The bases follow from the waits: 1'250 is 1.25 times 1'000, 6'250 comes from 5'000 and
    // 150'000 from the 120'000 asked for. A reason that is not JSON or asks for zero gets 60'000,
    // thus 75'000, and 900'000 is cut to 300'000, thus 375'000.
    const std::vector<Case> cases = {
        {"normal close", 1000, "", 1'250},
        {"session replaced", 4001, "", 6'250},
        {"refused with retry", 4002, R"({"retry_after_ms":120000})", 150'000},
        {"refused, reason not JSON", 4002, "busy", 75'000},
        {"refused, retry above the cap", 4002, R"({"retry_after_ms":900000})", 375'000},
        {"refused, zero retry", 4002, R"({"retry_after_ms":0})", 75'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new client per case starts its backoff afresh, so an earlier case cannot lengthen the
        // wait.
        make();
        connectNow();
        const std::size_t before = fake.wsConnections().size();
        fake.waitForWsConnection()->close(c.code, c.reason);
        ASSERT_TRUE(waitStatus(WsConnStatus::reconnecting));
        // Taken after the link is lost, so that the one further opening can be pinned to the exact
        // millisecond.
        const int opened = opens;
        clock.advance(c.wait - 1);
        EXPECT_EQ(opens, opened);
        clock.advance(1);
        EXPECT_EQ(opens, opened + 1);
        ASSERT_TRUE(waitStatus(WsConnStatus::connected));
        EXPECT_EQ(fake.wsConnections().size(), before + 1);
        client->close();
    }
}

TEST_F(WsClientFixture, BackoffDoublesToItsCapAndAStableConnectionResetsIt)
{
    fake.handshake().mode = Mode::refuse;
    make();
    connectNow();
    // Doubling 16'000 would give 32'000, which the cap holds at 30'000; the value stands twice to
    // show that it stays there.
    for (int64_t base : {1'000, 2'000, 4'000, 8'000, 16'000, 30'000, 30'000}) {
        SCOPED_TRACE(base);
        ASSERT_EQ(client->status(), WsConnStatus::reconnecting);
        const std::size_t before = fake.wsConnections().size();
        // The random source gives 1.25 times the base: for 1'000 that is 1'250, so 1'249 must
        // change nothing and one more millisecond starts the attempt.
        clock.advance(base * 5 / 4 - 1);
        EXPECT_EQ(client->status(), WsConnStatus::reconnecting);
        clock.advance(1);
        // The status was already "reconnecting" before the timer fired, so the new connection is
        // awaited first; otherwise the next wait could be met by the old state.
        ASSERT_TRUE(spinUntil([&] { return fake.wsConnections().size() == before + 1; }));
        ASSERT_TRUE(waitStatus(WsConnStatus::reconnecting));
    }
    // Now accepted: thirty seconds of a stable connection bring the base back to one second.
    fake.handshake().mode = Mode::accept;
    // The last refusal left a wait at the cap: 30'000 times 1.25.
    clock.advance(37'500);
    ASSERT_TRUE(waitStatus(WsConnStatus::connected));
    // The jump below is longer than the 10 s pong timeout, so the first pong has to be in
    // beforehand. The ping sent at 25 s may stay unanswered until 35 s and does not disturb it.
    settlePong();
    clock.advance(30'000);
    fake.waitForWsConnection()->close(1000);
    ASSERT_TRUE(waitStatus(WsConnStatus::reconnecting));
    const int opened = opens;
    // Back to a base of 1'000 and a wait of 1'250; without the reset it would be 37'500 again.
    clock.advance(1'249);
    EXPECT_EQ(opens, opened);
    clock.advance(1);
    EXPECT_EQ(opens, opened + 1);
}

TEST_F(WsClientFixture, CloseCancelsAPendingReconnect)
{
    make();
    connectNow();
    fake.waitForWsConnection()->close(4001);
    ASSERT_TRUE(waitStatus(WsConnStatus::reconnecting));
    client->close();
    EXPECT_EQ(client->status(), WsConnStatus::disconnected);
    EXPECT_EQ(clock.pendingTimers(), 0);
    // Far beyond the 6'250 this close code would have waited, so a reconnect that survived close()
    // would show as a second opening.
    clock.advance(600'000);
    processEvents(10);
    EXPECT_EQ(opens, 1);
}

TEST_F(WsClientFixture, CloseWhileTheTokenIsReadStopsTheAttempt)
{
    // Lets the test hold the token back, so that close() falls exactly while connect() is waiting
    // for it. The fixture's make() answers the token at once, which is why the client is built by
    // hand here.
    Completer<std::optional<QString>> pending;
    client = std::make_unique<WsV2Client>(
        []() -> Task<QString> { co_return QStringLiteral("dev-1"); },
        [this]() -> Task<std::shared_ptr<WsChannelAdapter>> {
            ++opens;
            co_return openWsChannel(QUrl(fake.wsUrl()));
        },
        policy, [&]() { return pending.future(); }, options);
    auto connecting = client->connect();
    EXPECT_EQ(client->status(), WsConnStatus::connecting);
    client->close();
    // The token arrives after the close: connect() resumes, must notice that it was closed and
    // finish without opening a channel or starting a timer.
    pending.complete(QString::fromLatin1(kToken));
    runTask(std::move(connecting));
    EXPECT_EQ(client->status(), WsConnStatus::disconnected);
    EXPECT_EQ(opens, 0);
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(WsClientFixture, AReconnectTimerFiringDuringAHubConnectDoesNothing)
{
    fake.handshake().mode = Mode::refuse;
    make();
    connectNow();
    ASSERT_EQ(client->status(), WsConnStatus::reconnecting);
    // The server now leaves the connect frame unanswered, which keeps the second attempt in its
    // handshake while the time of the old reconnect passes.
    fake.handshake().mode = Mode::ignoreConnect;
    auto hubConnect = client->connect(); // tears down, cancels the pending reconnect
    ASSERT_TRUE(waitStatus(WsConnStatus::handshaking));
    // This is when the first refusal's reconnect was due, and well before the 10 s handshake
    // timeout. A timer still alive would raise the openings from 2 to 3.
    clock.advance(1'250);
    processEvents(10);
    EXPECT_EQ(opens, 2);
    // Ends the handshake that gets no answer, so that the waiting connect can run to its end.
    client->close();
    runTask(std::move(hubConnect));
}

TEST_F(WsClientFixture, SendWithoutChannelDropsWithAWarning)
{
    // The client is built but not connected, so there is no channel; the frame is dropped, not
    // kept for later.
    make();
    Envelope e;
    e.event = QStringLiteral("message.send");
    e.traceId = QStringLiteral("t-1");
    client->send(e);
    EXPECT_TRUE(logged("[ws.client] W send dropped (no channel) event=message.send trace=t-1"));
}

// A usable number is rounded to whole milliseconds, so 1500.6 gives 1'501. A missing reason, a
// negative number, a number written as a string and JSON that is not an object fall back to
// 60'000.
TEST(RefusalRetryAfter, ReadsTheReasonWithDefaultAndCap)
{
    EXPECT_EQ(WsV2Client::parseRefusalRetryAfter(std::nullopt), 60'000);
    EXPECT_EQ(WsV2Client::parseRefusalRetryAfter(QStringLiteral(R"({"retry_after_ms":1500.6})")), 1'501);
    EXPECT_EQ(WsV2Client::parseRefusalRetryAfter(QStringLiteral(R"({"retry_after_ms":-5})")), 60'000);
    EXPECT_EQ(WsV2Client::parseRefusalRetryAfter(QStringLiteral(R"({"retry_after_ms":"9000"})")), 60'000);
    EXPECT_EQ(WsV2Client::parseRefusalRetryAfter(QStringLiteral("[1]")), 60'000);
}
