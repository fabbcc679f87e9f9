// Two accounts on the fake service, three devices, each with its realtime client whose receive
// chain runs the decrypt stage: what one device sends leaves it encrypted and comes out of the
// other devices' chains as plaintext, or as a placeholder with its mark. The test plays the
// service's relay: it stamps sender and origin device on the frame a client sent and injects it
// into the recipients' connections. Storing what comes out of the chain is the hub's job.

#include "app/core/crypto/envelope/decrypt_pipeline.h"
#include "app/core/crypto/envelope/encrypted_envelope_builder.h"
#include "app/core/network/ws/ws_v2_client.h"
#include "platform/log/logger.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/fake_service/ws_frames.h"
#include "tests/app/core/crypto/key_service_fixture.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// Drives encrypted chat end to end between three devices of two accounts, with the test standing
// in for the service's relay. SetUp publishes each device's keys and connects a client whose
// receive chain contains the decrypt stage. A message is then built and sent by sendEncrypted,
// taken off the service side by sentBy, and handed by relay to the recipients, whose decrypted
// envelopes collect in Peer::received. Ratchet state lives in the devices' session managers and
// carries over between the steps of a test, so messages must be sent and relayed in a sensible
// order.
class SwitchOn : public EncryptionSwitch {
public:
    bool isEnabledSync() const override { return true; }
};

// One device with its realtime client, connected to the fake service.
struct Peer {
    // Refers to a fixture member, which outlives the peers; peer() also finds the entry by this
    // address.
    ServiceDevice& device;
    std::unique_ptr<WsV2Client> client;
    // The service's end of this device's connection: the test reads from it what the client sent
    // and writes to it what the client is to receive.
    FakeWsConnection* ws = nullptr;
    std::vector<Envelope> received;
    // Declared last and so destroyed first, while the client and the list its listener fills still
    // exist.
    Broadcast<Envelope>::Subscription sub;
};

class E2eeFlowTest : public ::testing::Test {
protected:
    VirtualClock clock;
    // Installed before the devices are constructed, so the virtual clock is already in force when
    // they are set up.
    ScopedClock useClock{clock};
    FakeChatService fake;
    FakeKeyDirectory keys{fake};
    TempDir dir;
    SwitchOn encryption;
    ServiceDevice a1{fake, keys, dir.path(), "u-alice", "d-a1"};
    ServiceDevice a2{fake, keys, dir.path(), "u-alice", "d-a2"};
    ServiceDevice b1{fake, keys, dir.path(), "u-bob", "d-b1"};
    // Held by pointer because each listener keeps the address of its Peer, which must not move
    // when the vector grows. Declared after the devices, so the peers go first.
    std::vector<std::unique_ptr<Peer>> peers;
    PrintHook previous;

    void SetUp() override
    {
        // Silences the log during the test; TearDown puts the earlier hook back.
        previous = setPrintHook([](const std::string&) {});
        for (ServiceDevice* d : {&a1, &a2, &b1}) {
            d->publish();
            connect(*d);
        }
    }
    void TearDown() override
    {
        // Clients are closed and destroyed before the loop is run once more, so that leftover work
        // finishes while the devices and the fake service are still there.
        for (auto& p : peers) p->client->close();
        peers.clear();
        processEvents();
        setPrintHook(previous);
    }

    void connect(ServiceDevice& d)
    {
        auto p = std::make_unique<Peer>(Peer{d, nullptr, nullptr, {}, {}});
        WsV2Client::Options options;
        // A fixed value in place of real randomness keeps the client's behaviour repeatable.
        options.random = [] { return 0.5; };
        // A raw pointer is enough, since the device owns the manager and lives longer than the
        // client.
        SessionManager* sessions = d.device.manager.get();
        options.sessionManagerGetter = [sessions] { return sessions; };
        const QString deviceId = d.deviceId();
        options.decryptStage = DecryptPipeline::stage([deviceId] { return deviceId; });
        const QString token = "tok-" + deviceId;
        p->client = std::make_unique<WsV2Client>(
            [deviceId]() -> Task<QString> { co_return QString(deviceId); },
            [this]() -> Task<std::shared_ptr<WsChannelAdapter>> { co_return openWsChannel(QUrl(fake.wsUrl())); },
            encryption, [token]() -> Task<std::optional<QString>> { co_return std::optional<QString>(token); },
            options);
        // The unique_ptr is moved into `peers` below, but the Peer itself stays where it is, so
        // this pointer remains good.
        Peer* raw = p.get();
        // Listening starts before connecting so that no early envelope is missed.
        p->sub = p->client->envelopes().listen([raw](const Envelope& e) { raw->received.push_back(e); });
        runTask(p->client->connect());
        ASSERT_EQ(p->client->status(), WsConnStatus::connected);
        // Connections are counted from 1 and this peer is not in the list yet: with two peers
        // connected, the third device waits for connection 3.
        p->ws = fake.waitForWsConnection(peers.size() + 1);
        peers.push_back(std::move(p));
    }
    Peer& peer(const ServiceDevice& d)
    {
        for (auto& p : peers)
            if (&p->device == &d) return *p;
        // Throws rather than returning null, so a test that names an unconnected device fails with
        // a clear reason.
        throw std::logic_error("no such peer");
    }

    // The next frame the device sent with that event, as the service receives it.
    Json sentBy(const ServiceDevice& from, const std::string& event = "message.send")
    {
        std::optional<Json> frame = peer(from).ws->waitForClientFrame(event);
        if (!frame) throw std::runtime_error("no " + event + " from " + from.deviceId().toStdString());
        return *frame;
    }
    // The service stamps who sent it and delivers it; returns what leaves each recipient's chain.
    std::vector<Envelope> relay(const ServiceDevice& from, Json frame, std::vector<ServiceDevice*> to)
    {
        // A client does not name itself on the frames it sends. The decrypt stage needs both the
        // sender and the origin device to find the session, so they are added here.
        frame["sender"] = {{"id", from.userId().toStdString()}, {"type", "user"}};
        frame["origin_device_id"] = from.deviceId().toStdString();
        std::vector<Envelope> out;
        for (ServiceDevice* d : to) {
            Peer& p = peer(*d);
            // Counted before sending, so that the wait ends on a new envelope and not on one from
            // an earlier step.
            const std::size_t before = p.received.size();
            p.ws->send(frame);
            if (!spinUntil([&] { return p.received.size() > before; })) throw std::runtime_error("nothing came out");
            out.push_back(p.received.back());
        }
        return out;
    }
    // The builder must belong to the same device as `from`: it encrypts with that device's
    // sessions, and the frame leaves through that device's client. The envelope is returned as
    // built, before the client has handled it.
    Envelope sendEncrypted(ServiceDevice& from, const QString& peerUser, const Json& payload, EncryptedEnvelopeBuilder& b)
    {
        std::optional<Envelope> e = runTask(b.build("c-ab", clock.nowMs(), payload, peerUser, "trace-x"));
        if (!e) throw std::runtime_error("no encrypted envelope");
        peer(from).client->send(*e);
        return *e;
    }
};

Json textMessage(const std::string& id, const std::string& text)
{
    // The client id is derived from the message id, so "msg-1" gives "cm-msg-1" and different
    // messages never share one.
    return Json{{"message_id", id},
                {"client_msg_id", "cm-" + id},
                {"message_mode", "normal"},
                {"message", {{"body", {{"fragments", {{{"kind", "text"}, {"text", text}}}}}}}}};
}

Json decrypted(Json payload)
{
    // Replaces the whole mark, as the receive side does, so a payload that already had one is
    // expected to lose it.
    payload["_metadata"] = {{"e2ee_encrypted", true}};
    return payload;
}

} // namespace

TEST_F(E2eeFlowTest, ADirectMessageLeavesEncryptedAndArrivesAsPlaintextOnEveryOtherDevice)
{
    EncryptedEnvelopeBuilder alice(a1.http(), *a1.device.manager, "u-alice", "d-a1");
    const Json payload = textMessage("msg-1", "hello bob");
    sendEncrypted(a1, "u-bob", payload, alice);

    const Json wire = sentBy(a1);
    // The text must not appear anywhere in the frame, the visible payload included.
    EXPECT_EQ(wire.dump().find("hello bob"), std::string::npos);
    std::vector<std::string> devices;
    for (const Json& f : wire["ciphertext_fragments"]) devices.push_back(f["device_id"]);
    // One copy for each device that should read the message: the peer's first, then the sender's
    // other one. The sending device gets none.
    EXPECT_EQ(devices, (std::vector<std::string>{"d-b1", "d-a2"}));
    EXPECT_EQ(wire["payload"]["body"], "🔒 Encrypted message · This device can't display it");

    for (const Envelope& out : relay(a1, wire, {&b1, &a2})) {
        // Compares the whole payload, so nothing of the visible placeholder may remain in it.
        EXPECT_EQ(out.payload, decrypted(payload));
        EXPECT_EQ(out.chatId, "c-ab");
        EXPECT_EQ(out.sender->id, "u-alice");
    }
}

TEST_F(E2eeFlowTest, RepliesAndStreamedRepliesPassTheSamePipeline)
{
    EncryptedEnvelopeBuilder alice(a1.http(), *a1.device.manager, "u-alice", "d-a1");
    EncryptedEnvelopeBuilder bob(b1.http(), *b1.device.manager, "u-bob", "d-b1");
    sendEncrypted(a1, "u-bob", textMessage("msg-1", "question"), alice);
    // Delivered before Bob answers, so his device already has the session that Alice's message
    // opened and replies within it.
    relay(a1, sentBy(a1), {&b1, &a2});

    // Bob answers; the service delivers the answer as a reply, streamed in two steps.
    for (const char* status : {"streaming", "sealed"}) {
        SCOPED_TRACE(status);
        Json reply = textMessage(std::string("msg-r-") + status, "answer");
        reply["message"]["streaming"] = {{"mode", "stream"}, {"sequence", 1}, {"status", status}};
        sendEncrypted(b1, "u-alice", reply, bob);
        Json wire = sentBy(b1);
        // The builder produced a message.send frame. Only the event name changes, and the copies
        // must still open under the new one.
        wire["event"] = "message.reply";
        for (const Envelope& out : relay(b1, wire, {&a1, &a2})) {
            EXPECT_EQ(out.event, "message.reply");
            EXPECT_EQ(out.payload, decrypted(reply));
        }
    }
    // Alice's next message opens on a turned ratchet.
    sendEncrypted(a1, "u-bob", textMessage("msg-2", "thanks"), alice);
    EXPECT_EQ(relay(a1, sentBy(a1), {&b1})[0].payload, decrypted(textMessage("msg-2", "thanks")));
}

TEST_F(E2eeFlowTest, HistoryTransfersReachTheOtherOwnDevice)
{
    EncryptedEnvelopeBuilder alice(a1.http(), *a1.device.manager, "u-alice", "d-a1");
    const PrekeyBundle target = runTask(alice.bundles().fetch("u-alice")).back();
    // Confirms that the last bundle is the other device, because a transfer aimed at a1 itself
    // would prove nothing.
    ASSERT_EQ(target.deviceId, "d-a2");
    const Json history{{"message_id", "old-1"}, {"chat_id", "c-ab"}, {"sender_id", "u-bob"}, {"text", "earlier"}};
    // A history transfer is built for one bundle, unlike a chat message, which is copied to each
    // device.
    peer(a1).client->send(runTask(alice.buildHistoryTransit(history, target)));
    const Envelope out = relay(a1, sentBy(a1, "history.transit"), {&a2})[0];
    EXPECT_EQ(out.event, "history.transit");
    EXPECT_EQ(out.payload, decrypted(history));
    EXPECT_EQ(out.targetDeviceId, "d-a2");
}

TEST_F(E2eeFlowTest, WhatCannotBeDecryptedComesOutWithItsPlaceholderAndMark)
{
    EncryptedEnvelopeBuilder alice(a1.http(), *a1.device.manager, "u-alice", "d-a1");
    sendEncrypted(a1, "u-bob", textMessage("msg-1", "secret"), alice);
    Json wire = sentBy(a1);
    // The intact frame is opened first, so the session exists and the failures below cannot be put
    // down to a missing one.
    EXPECT_EQ(relay(a1, wire, {&b1})[0].payload, decrypted(textMessage("msg-1", "secret")));

    Json tampered = wire;
    std::string ct = tampered["ciphertext_fragments"][0]["ciphertext"];
    // Swaps one base64 character for another valid one, so the text still decodes and it is the
    // decryption that fails.
    ct[4] = ct[4] == 'A' ? 'B' : 'A';
    tampered["ciphertext_fragments"][0]["ciphertext"] = ct;
    Json notForB = wire;
    // Index 0 is Bob's copy, as the fragments list the peer's device first; the copy for d-a2
    // remains.
    notForB["ciphertext_fragments"].erase(0);
    Json undelivered = wire;
    undelivered["ciphertext_fragments"] = Json::array();
    Json stripped = frames::envelope("message.send", {{"message_id", "msg-9"}, {"message", {{"body", Json::object()}}}});

    struct Case {
        const char* name;
        Json frame;
        QString body;
        Json mark; // null: no mark
    };
    const std::vector<Case> cases = {
        {"tampered", tampered, decryptFailedPlaceholderBody(), nullptr},
        {"no copy for this device", notForB, syncPendingPlaceholderBody(), {{"kind", "encrypted_undelivered"}}},
        {"empty list", undelivered, syncPendingPlaceholderBody(), {{"kind", "encrypted_undelivered"}}},
        {"stripped by the service", stripped, encryptedUnsupportedPlaceholderBody(), {{"kind", "encrypted_unsupported"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Envelope out = relay(a1, c.frame, {&b1})[0];
        EXPECT_EQ(out.payload["body"], c.body.toStdString());
        // A missing mark reads as null here, which is what the tampered case expects: a copy that
        // fails to open gets the placeholder but no mark.
        EXPECT_EQ(out.payload.value("_metadata", Json()), c.mark);
    }
    // The session survives the failures.
    sendEncrypted(a1, "u-bob", textMessage("msg-2", "still"), alice);
    // Neither the changed copy nor the repeated frames may have moved Bob's ratchet, or this
    // message would not open.
    EXPECT_EQ(relay(a1, sentBy(a1), {&b1})[0].payload, decrypted(textMessage("msg-2", "still")));
}

TEST_F(E2eeFlowTest, OfflineBatchItemsAreDecryptedInOrderLikeLiveFrames)
{
    EncryptedEnvelopeBuilder alice(a1.http(), *a1.device.manager, "u-alice", "d-a1");
    Json items = Json::array();
    for (int i = 1; i <= 3; ++i) {
        sendEncrypted(a1, "u-bob", textMessage("msg-" + std::to_string(i), "m" + std::to_string(i)), alice);
        // Each frame is taken off the wire before the next is built, which keeps the items in
        // sending order.
        Json wire = sentBy(a1);
        // Stamped by hand, because the frames travel inside a batch and do not pass through
        // relay().
        wire["sender"] = {{"id", "u-alice"}, {"type", "user"}};
        wire["origin_device_id"] = "d-a1";
        items.push_back(wire);
    }
    Peer& b = peer(b1);
    b.ws->send(frames::envelope("offline.batch", {{"batch_id", 3}, {"items", items}}));
    ASSERT_TRUE(spinUntil([&] { return !b.received.empty(); }));
    ASSERT_EQ(b.received.back().event, "offline.batch");
    // The client's receive chain opens the items before the hub sees the batch.
    const Envelope& batch = b.received.back();
    ASSERT_EQ(batch.payload["items"].size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i + 1);
        EXPECT_EQ(batch.payload["items"][i]["payload"], decrypted(textMessage("msg-" + n, "m" + n)));
    }
}
