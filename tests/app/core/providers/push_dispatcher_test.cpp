// Received pushes as the push bootstrap feeds them to the dispatcher: the envelope checks, the
// recipient check, the shared de-duplication memory and its reset at sign-out.
#include "app/core/network/hub/notify_dedup.h"
#include "app/core/providers/push_dispatcher.h"
#include "app/core/providers/push_service.h"
#include "platform/log/logger.h"
#include "tests/app/core/providers/session_fixture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using testsupport::processEvents;
using testsupport::runTask;

namespace {

// A push platform that delivers whatever the test hands it, through the platform's entry point.
class DeliveringPushService final : public PushService {
public:
    void deliver(const Json& data) { receivedPush(data); }
};

// A complete, valid envelope. The default recipient is the user the dispatch tests sign in as, so
// a test changes only the field it is about.
Json envelope(const char* eventId, const char* type = "friend.added", const char* recipient = "u1")
{
    return Json{{"v", 1}, {"event_id", eventId}, {"event_type", type}, {"recipient_user_id", recipient},
                {"occurred_at", "2026-12-15T10:00:00Z"}, {"payload", {{"a", 1}}}};
}

TEST(PushEnvelopeTest, MalformedEnvelopesNameTheirReason)
{
    struct Case {
        const char* key;
        Json value;
        const char* reason;
    };
    // Each row damages one field of a valid envelope. The version must be an integer in JSON, so
    // 1.0 is refused. The payload may also be text holding JSON: empty text counts as missing,
    // while "[1, 2]" is decoded first and then refused for not being an object.
    const Case cases[] = {
        {"v", 1.0, "missing or non-integer v"},
        {"event_id", "", "missing or empty event_id"},
        {"event_type", 3, "missing or empty event_type"},
        {"recipient_user_id", nullptr, "missing or empty recipient_user_id"},
        {"occurred_at", "", "missing or empty occurred_at"},
        {"occurred_at", "yesterday", "unparseable occurred_at"},
        {"payload", "", "missing or non-object payload"},
        {"payload", Json::array(), "missing or non-object payload"},
        {"payload", "[1, 2]", "payload string decoded to non-object"},
    };
    for (const Case& c : cases) {
        Json data = envelope("e1");
        data[c.key] = c.value;
        const ParsedPush parsed = parsePushEnvelope(data);
        EXPECT_FALSE(parsed.envelope) << c.key;
        EXPECT_EQ(parsed.malformedReason, QString::fromUtf8(c.reason)) << c.key;
    }
    Json broken = envelope("e1");
    broken["payload"] = "{\"a\":";
    // Only the start is compared, because the rest of the reason is the JSON parser's own message.
    EXPECT_TRUE(parsePushEnvelope(broken).malformedReason.startsWith("payload string is not valid JSON: "));
    Json text = envelope("e1");
    text["payload"] = "{\"a\":2}";
    // An empty notify_event_id reads as absent. As a key it would make unrelated pushes look like
    // repeats of each other.
    text["notify_event_id"] = "";
    const ParsedPush parsed = parsePushEnvelope(text);
    ASSERT_TRUE(parsed.envelope);
    EXPECT_EQ(parsed.envelope->payload, (Json{{"a", 2}}));
    EXPECT_FALSE(parsed.envelope->notifyEventId);
}

TEST(PushMessageTest, TitleAndBodyComeFromThePlatformsMap)
{
    struct Case {
        const char* label;
        Json data;
        std::optional<QString> title;
        std::optional<QString> body;
        const char* text; // the text form; null: the map is no message and nothing is emitted
    };
    const std::vector<Case> cases = {
        {"title and body", {{"title", "Ann"}, {"body", "hi"}, {"v", 1}}, "Ann", "hi", R"(PushMessage(title: Ann, body: hi, data: {"title":"Ann","body":"hi","v":1}))"},
        {"the message when there is no body", {{"message", "hello"}}, std::nullopt, "hello", R"(PushMessage(title: null, body: hello, data: {"message":"hello"}))"},
        {"the body before the message", {{"body", "b"}, {"message", "m"}}, std::nullopt, "b", R"(PushMessage(title: null, body: b, data: {"body":"b","message":"m"}))"},
        {"neither", {{"v", 1}}, std::nullopt, std::nullopt, R"(PushMessage(title: null, body: null, data: {"v":1}))"},
        {"a title that is no text", {{"title", 5}}, std::nullopt, std::nullopt, nullptr},
        {"a body that is no text", {{"body", Json::array()}, {"message", "m"}}, std::nullopt, std::nullopt, nullptr},
        {"a message that is no text", {{"message", true}}, std::nullopt, std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DeliveringPushService service;
        std::vector<PushMessage> received;
        service.onMessage([&](const PushMessage& m) { received.push_back(m); });
        service.deliver(c.data);
        if (!c.text) {
            // A map with a non-text title, body or message is refused as a whole, even when a
            // usable message stands beside the bad body. Parsing it directly throws, but deliver()
            // above returned normally, so the service does not let that exception reach the
            // platform.
            EXPECT_THROW(PushMessage::fromData(c.data), std::invalid_argument);
            EXPECT_TRUE(received.empty());
            continue;
        }
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].data, c.data);
        EXPECT_EQ(received[0].title, c.title);
        EXPECT_EQ(received[0].body, c.body);
        // The data is printed in the order its keys were added, title before body, and not sorted.
        EXPECT_EQ(received[0].toString(), QString::fromUtf8(c.text));
        service.dispose();
        service.deliver(c.data);
        EXPECT_EQ(received.size(), 1u) << "nothing after dispose";
    }
}

// Runs the dispatcher behind the real bootstrap in a signed-in scope. Pushes enter through the
// delivering service; one handler records event ids, the other fails. Results are read from
// `handled` and from the printed lines.
class PushDispatchTest : public testsupport::SessionFixture {
protected:
    PushDispatchTest()
    {
        previous = setPrintHook([this](const std::string& line) { printed.push_back(line); });
        // The overrides are added in the constructor because start() makes the first use of the
        // scope, and they have to be there by then.
        extraOverrides.push_back(pushServiceProvider.overrideWithValue(std::shared_ptr<PushService>(push)));
        extraOverrides.push_back(pushHandlersProvider.overrideWithValue(PushDispatcher::Handlers{
            {"friend.added", [this](ProviderContainer&, PushEnvelope e) -> Task<void> {
                 handled << e.eventId;
                 co_return;
             }},
            {"friend.removed", [](ProviderContainer&, PushEnvelope e) -> Task<void> {
                 // An envelope with an empty event_id does not parse, so this throws for every
                 // push that gets here.
                 if (!e.eventId.isEmpty()) throw std::runtime_error("boom");
                 co_return;
             }}}));
    }
    // The hook writes to `printed`, so it is taken out before the members are destroyed.
    ~PushDispatchTest() override { setPrintHook(previous); }

    void start()
    {
        // Held in a member, so the bootstrap stays subscribed for the whole test. It is already
        // listening when the sign-in happens.
        bootstrap = scope().listen(pushBootstrapProvider, [](const auto&) {});
        signIn();
    }
    void deliver(const Json& data)
    {
        push->deliver(data);
        // Handlers are coroutines, so the event loop runs before the test looks at what they did.
        processEvents();
    }
    bool printedContaining(const std::string& text) const
    {
        return std::any_of(printed.begin(), printed.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

    std::shared_ptr<DeliveringPushService> push = std::make_shared<DeliveringPushService>();
    QStringList handled;
    std::vector<std::string> printed;
    PrintHook previous;
    ProviderSubscription bootstrap;
};

// All five pushes use e1. If one of the dropped ones had used up the key, the valid push at the
// end would be taken for a duplicate and not be handled.
TEST_F(PushDispatchTest, ChecksEnvelopeVersionAndRecipientBeforeAnyKeyIsUsed)
{
    start();
    Json v2 = envelope("e1");
    v2["v"] = 2;
    deliver(v2);
    EXPECT_TRUE(printedContaining("unknown protocol version v=2, dropping"));
    Json broken = envelope("e1");
    broken["payload"] = "{";
    deliver(broken);
    EXPECT_TRUE(printedContaining("malformed envelope (payload string is not valid JSON: "));
    deliver(envelope("e1", "friend.added", "u2"));
    EXPECT_TRUE(printedContaining("not for active user (got=u2), dropping"));
    deliver(envelope("e1", "message.new"));
    EXPECT_TRUE(printedContaining("unknown event_type=message.new, ignoring (forward-compat)"));
    EXPECT_TRUE(handled.isEmpty());
    // Even the push that passed the envelope and recipient checks leaves no key, because its type
    // has no handler.
    EXPECT_EQ(scope().read(notifyDedupProvider)->size(), 0u) << "no handler, no key";
    deliver(envelope("e1"));
    EXPECT_EQ(handled, QStringList{"e1"});
}

TEST_F(PushDispatchTest, RepeatsWithinTenMinutesAreHandledOnce)
{
    start();
    deliver(envelope("e1"));
    deliver(envelope("e1"));
    EXPECT_TRUE(printedContaining("duplicate dedup_key=e1, dropping"));
    // One millisecond past the window the key no longer blocks, so e1 is handled a second time.
    clock.advance(NotifyDedup::windowMs + 1);
    deliver(envelope("e1"));
    // Two events with different ids but the same notify_event_id are the same notification. That
    // id is the key when present, so e3 is dropped after e2.
    Json first = envelope("e2"), second = envelope("e3");
    first["notify_event_id"] = "n1";
    second["notify_event_id"] = "n1";
    deliver(first);
    deliver(second);
    EXPECT_EQ(handled, (QStringList{"e1", "e1", "e2"}));
}

TEST_F(PushDispatchTest, TheOldestOfMoreThan256KeysIsForgotten)
{
    start();
    // The bound is inclusive: k0 to k256 are 257 keys, one more than is remembered, so k0 has been
    // forgotten.
    for (int i = 0; i <= 256; ++i) deliver(envelope(("k" + std::to_string(i)).c_str()));
    ASSERT_EQ(handled.size(), 257);
    deliver(envelope("k0"));
    deliver(envelope("k256"));
    // Only k0 is handled again, as number 258; k256 is still remembered and is dropped.
    EXPECT_EQ(handled.size(), 258);
    EXPECT_EQ(handled.last(), "k0");
}

TEST_F(PushDispatchTest, SignOutForgetsEveryKeyAlsoTheHubs)
{
    start();
    deliver(envelope("e1"));
    // Puts a key into the shared memory directly, as a second source beside the push. True means
    // that the key was new.
    ASSERT_TRUE(scope().read(notifyDedupProvider)->admit("hub-event"));
    runTask(auth()->logout(false));
    signIn();
    // The clock has not moved since the first e1, so only the sign-out can explain why it is
    // handled again.
    deliver(envelope("e1"));
    EXPECT_EQ(handled, (QStringList{"e1", "e1"}));
    EXPECT_TRUE(scope().read(notifyDedupProvider)->admit("hub-event"));
}

TEST_F(PushDispatchTest, AFailingHandlerIsContained)
{
    start();
    // The exception ends in a log line. It must not escape through the event loop or stop the
    // dispatcher, which the next push shows by being handled.
    deliver(envelope("e9", "friend.removed"));
    EXPECT_TRUE(printedContaining("handler for friend.removed threw"));
    deliver(envelope("e1"));
    EXPECT_EQ(handled, QStringList{"e1"});
}

} // namespace
