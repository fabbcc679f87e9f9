// The event table over the fake service: what each handler does and which frames it records
// for acknowledgement.
#include "tests/app/core/network/hub/hub_fixture.h"

#include "app/core/network/hub/neighbour_ports.h"
#include "app/core/network/hub/permission_request_sink.h"
#include "app/core/network/hub/reloader_ports.h"

using namespace hubtest;
using testsupport::spinUntil;
namespace frames = testsupport::frames;

namespace {

// Each test drives the hub through the fake service and judges it by three traces: the recorded
// calls of its collaborators, the printed log lines and the acknowledgement frames that come back.
class HandlersTest : public HubFixture {
protected:
    // Sends frames numbered 1.. and waits until the acknowledgement reaches the last one.
    void sendNumbered(std::vector<Json> list)
    {
        // Numbering restarts at 1 with each call and overwrites a seq already in the frame, so the
        // helper suits one call per connection.
        int64_t seq = 0;
        for (Json& f : list) {
            f["seq"] = ++seq;
            conn->send(f);
        }
        // Only the newest acknowledgement is compared, so the hub may acknowledge frames singly or
        // in groups. A failed ASSERT leaves this helper alone; the calling test goes on to its own
        // checks.
        ASSERT_TRUE(spinUntil([&] { return !acks().empty() && acks().back() == seq; }))
            << "acknowledged up to " << (acks().empty() ? 0 : acks().back()) << " of " << seq;
    }
};

TEST_F(HandlersTest, FramesWithoutAHandlerAreCountedAndAcknowledged)
{
    start();
    connectHub();
    // The same event twice takes the count to 2. The helper waits for number 3, so a frame nobody
    // handles must not hold back the acknowledgement.
    sendNumbered({frames::envelope("x.future"), frames::envelope("x.future"), frames::envelope("sync.mark")});
    EXPECT_TRUE(logged("WS v2: unhandled event x.future (count=2)"));
    EXPECT_EQ(hub->registry().unhandledCount("x.future"), 2);
}

TEST_F(HandlersTest, NotifySignalIsRecordedFirstDeduplicatedAndRouted)
{
    std::vector<std::string> invalidated;
    // This override replaces the invalidator before the hub is built, which is why it goes through
    // start() rather than being set later.
    start({conversationInvalidatorProvider.overrideWithValue(
        ConversationInvalidator([&](const QString& id) { invalidated.push_back(id.toStdString()); }))});
    connectHub();
    const Json dissolved{{"type", "conversation.dissolved"}, {"entity_id", "c7"}, {"event_id", "ev1"}};
    // Numbers 1 and 2 share event_id ev1, and number 4 has a numeric type that makes its handler
    // fail. Waiting for 5 proves that neither the repeat nor the failure stops acknowledgement.
    sendNumbered({frames::envelope("notify.signal", dissolved), frames::envelope("notify.signal", dissolved),
                  frames::envelope("notify.signal", {{"type", "conversation.member_left"}, {"entity_id", "c8"}}),
                  frames::envelope("notify.signal", {{"type", 5}}), // wrong type fails after recording
                  frames::envelope("notify.signal", {{"entity_id", "c9"}})});
    // One dissolved signal gives both entries, the delete and the reload. Had the repeat been
    // routed as well, the list would hold four.
    EXPECT_EQ(chatList->calls, (std::vector<std::string>{"deleted:c7", "load"})) << "the repeat is de-duplicated";
    // Only the member_left signal ends up here; c9, sent without a type, must appear in neither
    // list.
    EXPECT_EQ(invalidated, std::vector<std::string>{"c8"});
    EXPECT_TRUE(logged("WS v2: handler error for notify.signal"));
}

TEST_F(HandlersTest, RecallWithoutTargetIsDroppedWithAWarningAndRecorded)
{
    start();
    connectHub();
    // The target is present but is the number 42 instead of a string, and the hub must treat that
    // as missing. The chat_id is valid, so the target alone causes the drop.
    sendNumbered({frames::withFields(frames::envelope("message.recall", {{"target_message_id", 42}}),
                                     {{"chat_id", "c1"}, {"trace_id", "r1"}})});
    EXPECT_TRUE(logged("message.recall: missing chat_id/target_message_id trace=r1 — dropping"));
}

TEST_F(HandlersTest, PermissionRequestWithoutChatStillReachesTheSink)
{
    struct Sink : PermissionRequestSink {
        std::vector<std::string> calls;
        void applyRequestFromWire(const std::optional<QString>& chatId, const Json& payload) override
        {
            // An absent chat id is written as "none", so the expected list can tell it from an
            // empty one.
            calls.push_back("request:" + chatId.value_or("none").toStdString() + ":" + payload["request_id"].get<std::string>());
        }
        void resolve(const QString& id) override { calls.push_back("resolved:" + id.toStdString()); }
    };
    auto sink = std::make_shared<Sink>();
    start({permissionRequestSinkProvider.overrideWithValue(sink)});
    connectHub();
    // These frames bypass sendNumbered, whose wait would never end without an acknowledgement; the
    // sink's call count serves as the signal instead.
    conn->send(frames::withFields(frames::envelope("permission.request", {{"request_id", "p1"}}), {{"trace_id", "tp"}}));
    conn->send(frames::envelope("permission.resolved", {{"request_id", "p1"}}));
    ASSERT_TRUE(spinUntil([&] { return sink->calls.size() == 2; }));
    EXPECT_EQ(sink->calls, (std::vector<std::string>{"request:none:p1", "resolved:p1"}));
    EXPECT_TRUE(logged("permission.request without chat_id — the owner has no surface to answer it on, request will "
                       "expire trace=tp"));
    // Checked after both calls have arrived, when the handlers have already had their chance to
    // record something.
    EXPECT_TRUE(acks().empty()) << "permission frames are not recorded";
}

TEST_F(HandlersTest, PresenceEventsShareOneHandlerAndMetadataInvalidationRefreshes)
{
    std::vector<std::string> presence;
    std::vector<std::string> invalidated;
    start({presenceDispatchProvider.overrideWithValue(
               PresenceDispatch([&](const Envelope& e) { presence.push_back(e.event.toStdString()); })),
           conversationInvalidatorProvider.overrideWithValue(
               ConversationInvalidator([&](const QString& id) { invalidated.push_back(id.toStdString()); }))});
    connectHub();
    conn->send(frames::envelope("presence.snapshot", {{"user_id", "a"}}));
    conn->send(frames::envelope("presence.update", {{"user_id", "a"}}));
    conn->send(frames::withFields(frames::envelope("chat.metadata.invalidated"), {{"chat_id", "c3"}}));
    // The metadata frame is sent last, so its effect shows that the two presence frames before it
    // were handled too.
    ASSERT_TRUE(spinUntil([&] { return invalidated.size() == 1; }));
    EXPECT_EQ(presence, (std::vector<std::string>{"presence.snapshot", "presence.update"}));
    // The same frame must reach both the conversation invalidator and the chat list.
    EXPECT_EQ(chatList->calls, std::vector<std::string>{"metadata:c3"});
}

// History sync moves only between the signed-in user's own devices, encrypted while
// encryption is on.
struct TransitCase {
    const char* name;
    std::string sender;
    // Without a value the origin_device_id field is left out of the frame altogether, rather than
    // sent empty.
    std::optional<std::string> origin;
    // Copied to encryption->cached, from which the fixture answers encryptionEnabled.
    bool encryptionOn;
    // Adds a fragment addressed to this device; it says nothing about whether the payload was
    // decrypted.
    bool ciphertext;
    // Puts the e2ee_encrypted mark into the payload as sent, so a case can claim decryption
    // without any ciphertext.
    bool decryptedMark;
    bool accepted;
};

class HistoryTransitTest : public HubFixture, public ::testing::WithParamInterface<TransitCase> {};

// A transfer asked of the device "phone".
struct AskingPhone : HistorySyncController {
    bool acceptsRecordsFrom(const QString& origin) const override { return origin == "phone"; }
    void onProgress(const HistorySyncProgress&) override {}
    void onDone(const HistorySyncDone&) override {}
};

TEST_P(HistoryTransitTest, AcceptsOnlyTheUsersOtherDevices)
{
    struct Receiver : HistorySyncReceiver {
        int messages = 0;
        Task<void> onMessage(HistorySyncMessage) override
        {
            ++messages;
            co_return;
        }
        std::vector<QString> takeTouchedChatIds() override { return {}; }
    };
    const TransitCase& c = GetParam();
    encryption->cached = c.encryptionOn;
    start();
    auto receiver = std::make_shared<Receiver>();
    // Installed before connecting, so the controller and receiver are in place when the transit
    // frame arrives.
    hub->updateHistorySync(std::make_shared<AskingPhone>(), nullptr, receiver);
    connectHub();
    Json payload{{"kind", "history_sync_message"}, {"chat_id", "c1"}, {"message_id", "h1"}, {"sender_id", "u1"}, {"emitted_at", 1}};
    if (c.decryptedMark) payload["_metadata"] = {{"e2ee_encrypted", true}};
    Json f = frames::withFields(frames::envelope("history.transit", payload), {{"sender", {{"id", c.sender}}}, {"seq", 1}});
    if (c.origin) f["origin_device_id"] = *c.origin;
    if (c.ciphertext) {
        f["ciphertext_fragments"] = Json::array(
            {{{"device_id", kDevice.toStdString()}, {"type", "msg"}, {"ratchet", {{"dh", "AA=="}, {"pn", 0}, {"n", 0}}},
              {"ciphertext", "AA=="}}});
    }
    conn->send(f);
    // The list must be exactly {1}: a refused record is acknowledged just like an accepted one.
    ASSERT_TRUE(spinUntil([&] { return acks() == std::vector<int64_t>{1}; })) << "recorded either way";
    EXPECT_EQ(receiver->messages, c.accepted ? 1 : 0);
    // Comparing both sides checks two things: a refusal must be logged, and an accepted record
    // must not log one.
    EXPECT_EQ(logged("history.transit: rejected"), !c.accepted);
}

const std::string me = "u1";
// A plain record from the phone passes while encryption is off. With it on, the mark alone and the
// ciphertext alone both fail, and only the two together pass. The last three cases keep encryption
// off, so sender or origin alone decides.
INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryTransitTest,
    ::testing::Values(TransitCase{"OtherDevicePlainWhileOff", me, "phone", false, false, false, true},
                      TransitCase{"OtherDevicePlainWhileOn", me, "phone", true, false, false, false},
                      TransitCase{"ClaimedMarkWithoutCiphertext", me, "phone", true, false, true, false},
                      TransitCase{"DecryptedWhileOn", me, "phone", true, true, true, true},
                      TransitCase{"CiphertextNotDecrypted", me, "phone", true, true, false, false},
                      TransitCase{"AnotherUser", "peer", "phone", false, false, false, false},
                      TransitCase{"ThisDevice", me, "dev-1", false, false, false, false},
                      TransitCase{"NoOriginDevice", me, std::nullopt, false, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HandlersTest, HistorySyncDoneRefreshesTouchedChatsAndUnknownKindsAreIgnored)
{
    struct Receiver : HistorySyncReceiver {
        Task<void> onMessage(HistorySyncMessage) override { co_return; }
        // The exchange empties the list, so a second call would return no chats and cause no
        // further refreshes.
        std::vector<QString> takeTouchedChatIds() override { return std::exchange(touched, {}); }
        std::vector<QString> touched{"c1", "c2"};
    };
    start();
    hub->updateHistorySync(std::make_shared<AskingPhone>(), nullptr, std::make_shared<Receiver>());
    connectHub();
    const auto transit = [](Json payload) {
        return frames::withFields(frames::envelope("history.transit", std::move(payload)),
                                  {{"sender", {{"id", "u1"}}}, {"origin_device_id", "phone"}});
    };
    // The unknown kind goes first, so the wait for number 2 also shows that it did not block the
    // done record behind it.
    sendNumbered({transit({{"kind", "history_sync_rewind"}}), transit({{"kind", "history_sync_done"}, {"total_pushed", 0}})});
    EXPECT_TRUE(logged("history.transit: unknown kind=history_sync_rewind — ignoring"));
    // Two entries match the touched chats c1 and c2, even though total_pushed is 0.
    EXPECT_EQ(sinkCalls, (std::vector<std::string>{"refresh", "refresh"})) << "the unknown record refreshes nothing";
}

} // namespace
