// The application's root wiring end to end: two accounts on the fake service, each in a scope
// built from the root bindings. What arrives over the realtime connection lands in the
// signed-in user's database and conversation list, decrypted where it was encrypted.

#include "app/core/crypto/providers/crypto_providers.h"
#include "app/features/chat/logic/messages/message_notifier.h"
#include "app/core/models/agent_ask.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/core/providers/user_cache.h"
#include "app/core/providers/ws_provider.h"
#include "app/core/shell/root_chat_list_port.h"
#include "app/features/agents_cloud/permission/permission_request_notifier.h"
#include "app/features/chat/data/chat_message_repository.h"
#include "app/features/chat/logic/search_providers.h"
#include "app/features/chat/logic/asks/inbox/agent_ask_inbox_notifier.h"
#include "tests/app/bindings/root_scope_fixture.h"
#include "tests/support/fake_service/ws_frames.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>

using namespace testsupport;

namespace {

// Builds a message.send payload with one text fragment. The tests use it in two places: inside a
// plain frame, and as the input the envelope builder encrypts, so both paths end in a message that
// firstText can read.
Json textPayload(const std::string& id, const std::string& text)
{
    // The extra brace level around kind and text makes fragments a list holding one object. With
    // one pair fewer it would be the object itself.
    return Json{{"message_id", id},
                {"message_mode", "normal"},
                {"message", {{"body", {{"fragments", {{{"kind", "text"}, {"text", text}}}}}}}}};
}

// Looks a message up in the account's own database. An empty result means either that there is no
// repository yet or that the message is not in the page loaded for the chat, so callers can poll
// it with spinUntil until the frame has been handled.
std::optional<Message> stored(AppAccount& a, const QString& chatId, const QString& id)
{
    // The provider can give null, so every call reads it again instead of holding on to an earlier
    // answer.
    std::shared_ptr<ChatMessageRepository> repo = a.scope->read(chatMessageRepositoryProvider);
    if (!repo) return std::nullopt;
    for (Message& m : runTask(repo->loadPage(chatId)))
        if (m.id == id) return m;
    return std::nullopt;
}

// Skips fragments of other kinds. A message without text gives an empty string, so a comparison
// with the expected text fails without a crash.
QString firstText(const Message& m)
{
    for (const Fragment& f : m.fragments)
        if (const auto* t = f.as<TextFragment>()) return t->text;
    return {};
}

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class RootBindingsTest : public RootScopeFixture {};

TEST_F(RootBindingsTest, APlainMessageIsStoredListedAndAcknowledged)
{
    // With encryption off, no keys have to be published before the frame is relayed.
    AppAccount& bob = signIn("u-bob", "d-b1", false);
    Json frame = frames::envelope("message.send", textPayload("msg-1", "hi bob"));
    frame["chat_id"] = "c-ab";
    frame["chat_type"] = "direct";
    frame["to"] = {{"id", "u-bob"}, {"type", "user"}};
    // Alice never signs in here. relay reads only her ids and sender type to stamp the frame, so
    // an account without a scope or connection is enough.
    AppAccount alice{"u-alice", "d-a1"};
    relay(alice, frame, bob);

    // relay only sends; storing happens later on the event loop, hence the polling. It is an
    // ASSERT because the next line dereferences the result.
    ASSERT_TRUE(spinUntil([&] { return stored(bob, "c-ab", "msg-1").has_value(); }));
    EXPECT_EQ(firstText(*stored(bob, "c-ab", "msg-1")), "hi bob");
    // The list is polled apart from the database, as a stored message does not prove that the list
    // has been updated too.
    ASSERT_TRUE(spinUntil([&] { return bob.scope->read(chatListProvider).itemsById.contains("c-ab"); }));
    EXPECT_TRUE(bob.ws->waitForClientFrame("message.delivered").has_value());
    // Read once, without polling: by now the conversation's state must already hold the message.
    const MessageState shown = bob.scope->read(messageProvider("c-ab"));
    ASSERT_EQ(shown.items.size(), 1u) << "the conversation's notifier was made for the frame and shows it";
    EXPECT_EQ(shown.items[0].id, "msg-1");
    EXPECT_TRUE(spinUntil([&] { return bob.scope->read(rootChatSummaryProvider).unreadTotal == 1; }))
        << "the root's badge reads the list through its port";
}

TEST_F(RootBindingsTest, AnEncryptedDirectMessageArrivesAsPlaintextInThePeersDatabase)
{
    AppAccount& alice = signIn("u-alice", "d-a1", true);
    AppAccount& bob = signIn("u-bob", "d-b1", true);
    // Both accounts publish before anything is sealed, because the envelope is built for u-bob by
    // id and his device keys have to be found on the service.
    publishKeys(alice);
    publishKeys(bob);

    std::shared_ptr<EncryptedEnvelopeBuilder> builder;
    // The provider is asynchronous and gives null at first. The predicate assigns as it polls, so
    // builder holds the instance that ended the wait.
    ASSERT_TRUE(spinUntil([&] { return (builder = alice.scope->read(encryptedEnvelopeBuilderAsyncProvider)) != nullptr; }));
    std::optional<Envelope> sealed =
        runTask(builder->build("c-ab", clock.nowMs(), textPayload("msg-e1", "secret hello"), "u-bob", "trace-1"));
    ASSERT_TRUE(sealed.has_value());
    // Sending through the account's own API makes the frame captured below the one that really
    // went over the connection.
    alice.scope->read(wsSendApiProvider)->sendUplink(*sealed);

    std::optional<Json> wire = alice.ws->waitForClientFrame("message.send");
    ASSERT_TRUE(wire.has_value());
    EXPECT_EQ(wire->dump().find("secret hello"), std::string::npos) << "left the sender encrypted";
    // The captured frame is passed on as the service would do it. chat_type is set here because
    // relay adds only the sender, the origin device and the sequence number.
    Json delivered = *wire;
    delivered["chat_type"] = "direct";
    relay(alice, delivered, bob);

    ASSERT_TRUE(spinUntil([&] { return stored(bob, "c-ab", "msg-e1").has_value(); }));
    const Message m = *stored(bob, "c-ab", "msg-e1");
    EXPECT_EQ(firstText(m), "secret hello");
    // The sender comes from the stamp relay put on the frame, since Alice is the account it was
    // relayed from.
    EXPECT_EQ(m.senderId, "u-alice");
}

TEST_F(RootBindingsTest, AnAgentQuestionStaysOpenUntilItsOwnerAnswersOrItsConversationIsCleared)
{
    AppAccount& bob = signIn("u-bob", "d-b1", false);
    AppAccount agent{"u-agent", "d-x"};
    // Accounts default to "user", so the agent's type has to be set before relay copies it into
    // the frame.
    agent.senderType = QStringLiteral("agent");
    const QString marker = buildAskMarker({.id = "ASK0000000000001", .kind = AskKind::choice, .ttl = std::chrono::seconds(60)});
    Json frame = frames::envelope("message.send", textPayload("msg-q", ("Which one?\n\n" + marker).toStdString()));
    frame["chat_id"] = "c-agent";
    frame["chat_type"] = "direct";
    // The deadline counts from this time: emitted at T with a ttl of 60 seconds, the question ends
    // at T + 60'000 ms. The check below reads the clock again, which works as long as the virtual
    // clock has not moved.
    frame["emitted_at"] = clock.nowMs();
    relay(agent, frame, bob);
    ASSERT_TRUE(spinUntil([&] { return bob.scope->read(agentAskInboxProvider).contains("ASK0000000000001"); }));
    EXPECT_EQ(bob.scope->read(agentAskInboxProvider).value("ASK0000000000001").deadline, clock.nowMs() + 60'000);

    // An answer marker clears the question only when the signed-in user sent it.
    const QString answer = buildAskReplyMarker("ASK0000000000001", "choice:1");
    Json fromOther = frames::envelope("message.send", textPayload("msg-a1", answer.toStdString()));
    fromOther["chat_id"] = "c-agent";
    fromOther["chat_type"] = "direct";
    relay(agent, fromOther, bob);
    // Waiting until the answer is stored shows that it arrived. Checked straight after relay, the
    // question would still be open merely because nothing had been handled.
    ASSERT_TRUE(spinUntil([&] { return stored(bob, "c-agent", "msg-a1").has_value(); }));
    EXPECT_TRUE(bob.scope->read(agentAskInboxProvider).contains("ASK0000000000001")) << "another member's answer";
    // Same answer text, but under a new message id, so that it is a message of its own beside
    // msg-a1.
    Json fromOwnDevice = fromOther;
    fromOwnDevice["payload"]["message_id"] = "msg-a2";
    // Bob's second device. The user id decides whether the answer counts, not the device it was
    // sent from.
    AppAccount bobsPhone{"u-bob", "d-b2"};
    relay(bobsPhone, fromOwnDevice, bob);
    EXPECT_TRUE(spinUntil([&] { return bob.scope->read(agentAskInboxProvider).isEmpty(); })) << "the owner's answer";

    // relay takes its frame by value, so this one was never stamped and can be sent again. It
    // carries the same question id in a new message, which opens the question once more.
    frame["payload"]["message_id"] = "msg-q2";
    relay(agent, frame, bob);
    ASSERT_TRUE(spinUntil([&] { return stored(bob, "c-agent", "msg-q2").has_value(); }));
    ASSERT_TRUE(spinUntil([&] { return bob.scope->read(agentAskInboxProvider).contains("ASK0000000000001"); }));
    // The provider yields a function. The inbox is checked right after the call with no polling,
    // so clearing has to take effect before it returns.
    bob.scope->read(chatAgentQuestionsClearerProvider)("c-agent");
    EXPECT_TRUE(bob.scope->read(agentAskInboxProvider).isEmpty()) << "clearing the conversation drops its questions";
}

TEST_F(RootBindingsTest, LivePermissionRequestsOpenAndResolveThroughTheHub)
{
    AppAccount& bob = signIn("u-bob", "d-b1", false);
    // An account with empty ids stands for the service itself, as these frames come from no user.
    AppAccount service{"", ""};
    Json request = frames::envelope("permission.request", {{"request_id", "pr-1"},
                                                           {"agent_id", "agt_1"},
                                                           {"operation", "shell.exec"},
                                                           {"target", {{"label", "ls"}}},
                                                           {"expires_at", clock.nowMs() + 30'000}});
    // The chat id sits on the frame and not in the payload; the check on chatId below shows that
    // it is carried over into the request.
    request["chat_id"] = "c-agent";
    relay(service, request, bob);
    ASSERT_TRUE(spinUntil([&] { return bob.scope->read(permissionRequestProvider).size() == 1; }));
    EXPECT_EQ(bob.scope->read(permissionRequestProvider).front().chatId, "c-agent");

    // The request id alone is enough to remove the open request.
    relay(service, frames::envelope("permission.resolved", {{"request_id", "pr-1"}}), bob);
    EXPECT_TRUE(spinUntil([&] { return bob.scope->read(permissionRequestProvider).isEmpty(); }));
}

TEST_F(RootBindingsTest, AFriendSignalReloadsTheFriendsListWhoseRemarksTheSearchReads)
{
    AppAccount& bob = signIn("u-bob", "d-b1", false);
    // Held until the test ends, so that the remarks have a listener when the signal arrives.
    auto friendsSub = bob.scope->listen(searchFriendRemarksProvider, [](const QHash<QString, QString>&) {});
    // rest takes the path without the version prefix, while recorded requests are looked up with
    // it, as /v1/friendships.
    fake.rest("GET", "/friendships").reply(FakeResponse::ok(
        {{"friends", {{{"id", "u-carol"}, {"nickname", "Carol"}, {"remark", "Carol from work"}}}}}));
    // Sign-in or the listener may already have fetched the list, so only a request beyond this
    // count shows a reload.
    const std::size_t before = fake.requests("GET", "/v1/friendships").size();
    AppAccount service{"", ""};
    // The signal names the friend but carries no remark; the text expected below can only come
    // from the reloaded list.
    relay(service, frames::envelope("notify.signal", {{"type", "friend.added"}, {"entity_id", "u-carol"}}), bob);
    ASSERT_TRUE(spinUntil([&] { return fake.requests("GET", "/v1/friendships").size() > before; }));
    EXPECT_TRUE(spinUntil([&] { return bob.scope->read(searchFriendRemarksProvider).value("u-carol") == "Carol from work"; }));
}

TEST_F(RootBindingsTest, TheProgramVersionReachesTheHandshakeAndTheDeviceRegistration)
{
    // The runner sets it where the process starts; the app reads it from the application.
    const QString previous = QCoreApplication::applicationVersion();
    // Has to come before signIn, which opens the connection whose first frame carries the version.
    QCoreApplication::setApplicationVersion(QStringLiteral("3.4.5"));
    AppAccount& bob = signIn("u-bob", "d-b1", true);
    ASSERT_TRUE(bob.ws->connectFrame().has_value());
    EXPECT_EQ((*bob.ws->connectFrame())["payload"]["client_version"], "3.4.5");
    // Registration is a REST call apart from the handshake, so it is awaited separately.
    ASSERT_TRUE(spinUntil([&] { return !fake.requests("POST", "/v1/devices").empty(); }));
    EXPECT_EQ(fake.requests("POST", "/v1/devices").front().json()["app_version"], "3.4.5");
    QCoreApplication::setApplicationVersion(previous);
}

TEST_F(RootBindingsTest, AProfileUpdateSignalResolvesTheUserAgain)
{
    AppAccount& bob = signIn("u-bob", "d-b1", false);
    fake.rest("GET", "/users/u-carol").reply(FakeResponse::ok({{"id", "u-carol"}, {"nickname", "Carol"}}));
    auto profileSub = bob.scope->listen(userProfileProvider("u-carol"), [](const AsyncValue<UserProfile>&) {});
    // Gives an empty string while there is no profile value, so the waits below can simply compare
    // names.
    const auto nameShown = [&] {
        const AsyncValue<UserProfile> profile = bob.scope->read(userProfileProvider("u-carol"));
        const UserProfile* p = profile.valueOrNull();
        return p ? p->name : QString();
    };
    ASSERT_TRUE(spinUntil([&] { return nameShown() == "Carol"; }));

    // The new answer is in place before the signal goes out, so a second fetch finds the changed
    // name. Without that fetch the name would stay "Carol".
    fake.rest("GET", "/users/u-carol").reply(FakeResponse::ok({{"id", "u-carol"}, {"nickname", "Carol B."}}));
    AppAccount service{"", ""};
    relay(service, frames::envelope("notify.signal", {{"type", "user.profile_updated"}, {"entity_id", "u-carol"}}), bob);
    EXPECT_TRUE(spinUntil([&] { return nameShown() == "Carol B."; }));
}

} // namespace
