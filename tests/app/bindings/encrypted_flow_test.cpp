// Two accounts with encryption on, each reaching the other only through the keys its start-up
// published: a message crosses encrypted, and one that cannot be encrypted fails on the
// sender's side without the service ever seeing its text.

#include "app/bindings/key_publication.h"
#include "app/core/network/api_client.h"
#include "app/core/providers/api_client_provider.h"
#include "app/features/chat/data/chat_message_repository.h"
#include "app/features/chat/logic/messages/message_notifier.h"
#include "app/features/chat/logic/messages/message_provider.h"
#include "tests/app/bindings/root_scope_fixture.h"
#include "tests/support/run_task.h"

using namespace testsupport;

namespace {

class EncryptedFlowTest : public RootScopeFixture {
protected:
    // Every text the service received, over the realtime link and over REST.
    bool serviceSaw(const std::string& text) const
    {
        // The raw frame is searched, so a match in any field counts. The text must be one that
        // JSON leaves unescaped, such as "secret hello", or a leak would go unnoticed.
        for (const FakeWsConnection* ws : fake.wsConnections())
            for (const QString& frame : ws->clientTexts())
                if (frame.toStdString().find(text) != std::string::npos) return true;
        for (const RecordedRequest& r : fake.requests())
            if (r.body.contains(QByteArray::fromStdString(text))) return true;
        return false;
    }
    bool published(const AppAccount& a) const { return keys.device(a.userId, a.deviceId) != nullptr; }
    // Finds a message in the page that loadPage returns by default. The result is empty both while
    // the repository is not there yet and while the message is not stored, so callers poll it.
    std::optional<Message> stored(AppAccount& a, const QString& chatId, const QString& id)
    {
        std::shared_ptr<ChatMessageRepository> repo = a.scope->read(chatMessageRepositoryProvider);
        if (!repo) return std::nullopt;
        for (Message& m : runTask(repo->loadPage(chatId)))
            if (m.id == id) return m;
        return std::nullopt;
    }
};

// Returns the text of the first text fragment, or an empty string when the message has none.
QString sealedTextOf(const Message& m)
{
    for (const Fragment& f : m.fragments)
        if (const auto* t = f.as<TextFragment>()) return t->text;
    return {};
}

} // namespace

TEST_F(EncryptedFlowTest, TheStartUpPublishesKeysAndTopsUpTheOneTimePrekeys)
{
    AppAccount& alice = signIn("u-alice", "d-a1", true);
    AppAccount& plain = signIn("u-plain", "d-p1", false);
    ASSERT_TRUE(spinUntil([&] { return published(alice); }));
    // Waited for separately, because the device's keys can be visible before its one-time prekeys
    // have reached the full count.
    EXPECT_TRUE(spinUntil([&] { return keys.oneTimeCount("u-alice", "d-a1") == 100; })) << "refilled to 100";
    EXPECT_FALSE(published(plain)) << "encryption off: nothing to open sessions with";
    // Either the provider has no value yet or its value is an empty optional; both mean that
    // nothing was published.
    EXPECT_FALSE(plain.scope->read(keyPublicationProvider).hasValue() &&
                 plain.scope->read(keyPublicationProvider).requireValue().has_value());

    // Peers use up one-time prekeys; the next connection tops them up again.
    std::shared_ptr<ApiClient> peer = plain.scope->read(apiClientProvider);
    // A bundle fetch uses up one one-time prekey, so 30 fetches take the count from 100 to 70.
    for (int i = 0; i < 30; ++i) runTask(peer->get(QStringLiteral("/users/u-alice/keys/bundle")));
    ASSERT_EQ(keys.oneTimeCount("u-alice", "d-a1"), 70);
    // The service's side closes the link, which makes the client reconnect and so gives it the
    // occasion to top up.
    alice.ws->close(4000, "restart");
    EXPECT_TRUE(spinUntil([&] {
        clock.advance(1'000); // the reconnect waits its back-off on virtual time
        return keys.oneTimeCount("u-alice", "d-a1") == 100;
    }));
}

TEST_F(EncryptedFlowTest, MessagesCrossEncryptedAndOneThatCannotBeEncryptedNeverLeaves)
{
    AppAccount& alice = signIn("u-alice", "d-a1", true);
    AppAccount& bob = signIn("u-bob", "d-b1", true);
    AppAccount& carol = signIn("u-carol", "d-c1", true);
    for (AppAccount* a : {&alice, &bob, &carol}) publishKeys(*a); // waits for the start-up's own publication
    ASSERT_TRUE(published(alice) && published(bob) && published(carol));

    auto toBob = alice.scope->read(messageProvider("c-ab").notifier);
    runTask(toBob->sendText("secret hello", "direct", "u-bob"));
    std::optional<Json> wire = alice.ws->waitForClientFrame("message.send");
    ASSERT_TRUE(wire.has_value());
    ASSERT_TRUE(wire->contains("ciphertext_fragments"));
    // The test plays the service here: it copies the frame Alice sent, adds the chat type and
    // relays the result to Bob.
    Json delivered = *wire;
    delivered["chat_type"] = "direct";
    relay(alice, delivered, bob);
    // The id is taken from the sent frame, so Bob's store is searched for that very message.
    const QString id = QString::fromStdString((*wire)["payload"]["message_id"].get<std::string>());
    ASSERT_TRUE(spinUntil([&] { return stored(bob, "c-ab", id).has_value(); }));
    // Bob's stored copy holds the readable text, although the frame he received carried ciphertext
    // fragments.
    EXPECT_EQ(sealedTextOf(*stored(bob, "c-ab", id)), "secret hello");

    // Carol's published signed prekey no longer verifies: nothing can be encrypted for her.
    for (const auto& d : keys.devices())
        if (d.userId == "u-carol") const_cast<Json&>(d.signedPrekey)["signature"] = QByteArray(64, '\0').toBase64().toStdString();
    auto toCarol = alice.scope->read(messageProvider("c-ac").notifier);
    // The message to Bob was sent on this same connection, so the check below starts after the
    // frames counted here.
    const std::size_t sendsBefore = alice.ws->clientFrames().size();
    runTask(toCarol->sendText("second secret", "direct", "u-carol"));
    // The failure shows up asynchronously as the state of the newest item. The emptiness test must
    // come first, as back() needs an item.
    ASSERT_TRUE(spinUntil([&] {
        const MessageState s = alice.scope->read(messageProvider("c-ac"));
        return !s.items.isEmpty() && s.items.back().localStatus == LocalStatus::failed;
    }));
    // The failure reason and the resend check are both looked up by the client message id.
    const QString failed = *alice.scope->read(messageProvider("c-ac")).items.back().clientMsgId;
    EXPECT_EQ(toCarol->failedReasonFor(failed), FailedSendReason::notEncrypted);
    EXPECT_TRUE(toCarol->canResendFailed(failed));
    // Lets pending events run, so that a frame still queued would be seen by the loop below.
    processEvents();
    for (std::size_t i = sendsBefore; i < alice.ws->clientFrames().size(); ++i)
        EXPECT_NE(alice.ws->clientFrames()[i].value("event", std::string()), "message.send");

    // Covers the first message too: it was delivered, yet its text must not appear in any frame or
    // request body.
    EXPECT_FALSE(serviceSaw("secret hello"));
    EXPECT_FALSE(serviceSaw("second secret"));
}
