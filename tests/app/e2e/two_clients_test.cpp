// Two clients against the local chat service with nothing scripted: they sign in with the
// printed codes, find and befriend each other, talk in a direct conversation (encrypted) and
// in a group, catch up on a backlog after being offline, and recall.
#include "app/core/network/api_client.h"
#include "app/core/network/hub/ws_notifier.h"
#include "app/core/providers/ws_provider.h"
#include "app/features/chat/logic/messages/message_notifier.h"
#include "app/features/contacts/logic/friend_requests_provider.h"
#include "app/features/contacts/logic/friends_provider.h"
#include "tests/app/e2e/two_clients_fixture.h"
#include "tests/support/run_task.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>

using namespace testsupport;

namespace {

// Joins the text fragments in order and ignores other kinds, so a message holding only a file
// gives an empty string.
QString e2eTextOf(const Message& m)
{
    QString out;
    for (const Fragment& f : m.fragments)
        if (const auto* t = f.as<TextFragment>()) out += t->text;
    return out;
}

// Matches the whole text, not a part of it, and returns the oldest hit. The result is a copy
// because stored() returns a temporary list. Each call reloads the full history, which lets
// callers poll with it.
std::optional<Message> findText(const Client& c, const QString& chatId, const QString& text)
{
    for (const Message& m : c.stored(chatId))
        if (e2eTextOf(m) == text) return m;
    return std::nullopt;
}

QString conversationId(const Json& envelope)
{
    return QString::fromStdString(envelope["data"]["conversation"]["id"].get<std::string>());
}

// The two pointers refer to clients owned by the fixture and stay null until meet() runs. The
// friend signal test does not call meet() and uses local references of the same names instead.
class TwoClientsTest : public TwoClientsFixture {
protected:
    // Alice and Bob, signed in, friends, with their direct conversation.
    void meet()
    {
        alice = &signIn("+15551230001", "d-alice");
        bob = &signIn("+15551230002", "d-bob");
        // The phone search must give exactly one user with Bob's id, because the steps below
        // address him by that id.
        const Json found = runTask(alice->api()->get("/users/search", {{"q", bob->phone}}));
        ASSERT_EQ(found["data"]["users"].size(), 1u);
        ASSERT_EQ(QString::fromStdString(found["data"]["users"][0]["id"].get<std::string>()), bob->userId);
        runTask(alice->api()->postIdempotent("/friendships", {{"user_id", bob->userId.toStdString()}, {"greeting", "hi"}}));
        const Json incoming = runTask(bob->api()->get("/friendships/requests/incoming"));
        ASSERT_EQ(incoming["data"]["requests"].size(), 1u);
        const QString requestId = QString::fromStdString(incoming["data"]["requests"][0]["id"].get<std::string>());
        runTask(bob->api()->post("/friendships/requests/" + requestId + "/accept"));
        // Read from Alice's side after Bob accepted, so the friendship is known to hold for the
        // requester before the direct conversation is opened.
        const Json friends = runTask(alice->api()->get("/friendships"));
        ASSERT_EQ(friends["data"]["friends"].size(), 1u);
        direct = conversationId(runTask(alice->api()->post("/conversations/direct", Json{{"peer_id", bob->userId.toStdString()}})));
    }

    // The provider is keyed by conversation and read from the client's own scope, so Alice and Bob
    // get separate notifiers for the same chat.
    std::shared_ptr<MessageNotifier> chat(Client& c, const QString& chatId)
    {
        return c.scope->read(messageProvider(chatId).notifier);
    }

    Client* alice = nullptr;
    Client* bob = nullptr;
    QString direct;
};

// Sends a text one way and a file the other, then looks at the frames the service kept to see
// which of them was encrypted.
TEST_F(TwoClientsTest, DirectTextGoesSealedAndAFileComesBackFromItsUrl)
{
    meet();
    runTask(chat(*alice, direct)->sendText("the secret is 4711", "direct", bob->userId));
    ASSERT_TRUE(spinUntil([&] { return findText(*bob, direct, "the secret is 4711").has_value(); }));
    ASSERT_TRUE(spinUntil([&] { return findText(*alice, direct, "the secret is 4711").has_value(); }))
        << "the sender stores its own message under the acknowledged id";

    const QString path = home.file("report.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("quarterly numbers");
    file.close();
    // 17 is the byte length of "quarterly numbers": 9 + 1 + 7.
    runTask(chat(*bob, direct)->sendFile({}, "direct", "report.txt", "text/plain", path, 17, alice->userId));
    std::optional<MediaFragment> received;
    // A file message without a URL does not count yet, so polling goes on until one is there. The
    // fragment is copied out because the list it sits in is gone after the loop.
    ASSERT_TRUE(spinUntil([&] {
        for (const Message& m : alice->stored(direct))
            for (const Fragment& f : m.fragments)
                if (const auto* media = f.as<MediaFragment>(); media && media->name == "report.txt" && !media->url.isEmpty())
                    received = *media;
        return received.has_value();
    }));
    QNetworkAccessManager nam;
    // The service may hand out a path without a host, which needs its origin in front.
    const QString url = received->url.startsWith("http") ? received->url : fake.origin() + received->url;
    std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(QUrl(url))));
    ASSERT_TRUE(spinUntil([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->readAll(), "quarterly numbers");

    // The text went out sealed per device; media messages travel plain by design.
    const std::vector<Json> kept = service.storedFrames(direct);
    // Frames are in sending order: the text is kept[0] and the file is the second one.
    ASSERT_EQ(kept.size(), 2u);
    ASSERT_TRUE(kept[0].contains("ciphertext_fragments"));
    // One sealed copy is expected, for Bob's only device. Alice's own device gets none.
    EXPECT_EQ(kept[0]["ciphertext_fragments"].size(), 1u);
    EXPECT_EQ(kept[0]["ciphertext_fragments"][0]["device_id"], bob->deviceId.toStdString());
    // Searches the whole serialized frame, so the plain text would be noticed in whichever field
    // it appeared.
    EXPECT_EQ(kept[0].dump().find("4711"), std::string::npos);
}

TEST_F(TwoClientsTest, GroupTextAndFilesReachEveryMember)
{
    meet();
    // Only Bob is listed as a member; Alice takes part as the creator.
    const QString group = conversationId(runTask(alice->api()->post(
        "/conversations", Json{{"type", "group"}, {"title", "Team"}, {"member_ids", Json::array({bob->userId.toStdString()})}})));
    // In a group the last argument is the conversation id, where a direct message passes the other
    // user's id.
    runTask(chat(*alice, group)->sendText("welcome to the team", "group", group));
    ASSERT_TRUE(spinUntil([&] { return findText(*bob, group, "welcome to the team").has_value(); }));
    runTask(chat(*bob, group)->sendText("glad to be here", "group", group));
    ASSERT_TRUE(spinUntil([&] { return findText(*alice, group, "glad to be here").has_value(); }));
    // Checks that Alice's stored copy names Bob as the sender. The dereference relies on the
    // ASSERT above having found the message.
    EXPECT_EQ(findText(*alice, group, "glad to be here")->senderId, bob->userId);

    const QString path = home.file("agenda.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("1. coffee");
    file.close();
    // 9 is the byte length of "1. coffee".
    runTask(chat(*bob, group)->sendFile({}, "group", "agenda.txt", "text/plain", path, 9, group));
    EXPECT_TRUE(spinUntil([&] {
        for (const Message& m : alice->stored(group))
            for (const Fragment& f : m.fragments)
                if (const auto* media = f.as<MediaFragment>(); media && media->name == "agenda.txt" && !media->url.isEmpty())
                    return true;
        return false;
    }));
}

TEST_F(TwoClientsTest, BacklogOfAnOfflineClientArrivesOnceAndInOrder)
{
    meet();
    auto bobHub = bob->scope->read(wsProvider.notifier);
    bobHub->disconnect();
    // Wait until the link is really down. A message delivered live would not be queued, and the
    // offline count below would never reach 200.
    ASSERT_TRUE(spinUntil([&] { return !bob->connected(); }));

    constexpr int kCount = 200;
    auto sender = chat(*alice, direct);
    for (int i = 0; i < kCount; ++i) {
        // Moves the virtual clock between sends, so that consecutive messages are not sent at the
        // same virtual time.
        clock.advance(1);
        runTask(sender->sendText("backlog " + QString::number(i), "direct", bob->userId));
    }
    // A guard against a hang only: 200 sealed messages each take a disk flush and a ratchet step.
    constexpr int kBacklogGuardMs = 180'000;
    // The whole backlog has to be queued for Bob's device before he reconnects, so that all 200
    // messages take the catch-up path.
    ASSERT_TRUE(spinUntil([&] { return service.offlineCount(bob->userId, bob->deviceId) == kCount; },
                          kBacklogGuardMs));

    runTask(bobHub->connect());
    // A lost message keeps the count below 200 and fails here. One stored twice would shift the
    // rows compared at the end: with "backlog 0" doubled, rows[1] would not be "backlog 1".
    ASSERT_TRUE(spinUntil([&] { return bob->stored(direct).size() == static_cast<std::size_t>(kCount); },
                          kBacklogGuardMs));
    ASSERT_TRUE(spinUntil([&] { return service.offlineCount(bob->userId, bob->deviceId) == 0; }, kBacklogGuardMs))
        << "every batch was acknowledged";
    const std::vector<Message> rows = bob->stored(direct);
    // stored() returns the oldest first, so row i must hold the text of send i.
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(e2eTextOf(rows[static_cast<std::size_t>(i)]), "backlog " + QString::number(i));
}

TEST_F(TwoClientsTest, RecallRemovesTheMessageOnBothSides)
{
    meet();
    runTask(chat(*alice, direct)->sendText("sent too soon", "direct", bob->userId));
    // Bob must have the message before the recall; otherwise its absence at the end would prove
    // nothing.
    ASSERT_TRUE(spinUntil([&] { return findText(*bob, direct, "sent too soon").has_value(); }));
    ASSERT_TRUE(spinUntil([&] { return findText(*alice, direct, "sent too soon").has_value(); }));
    // The recall needs the id under which Alice's own copy is stored, hence the wait for that copy
    // above.
    const QString id = findText(*alice, direct, "sent too soon")->id;

    EXPECT_EQ(runTask(chat(*alice, direct)->sendRecall(id)), RecallOutcome::ok);
    // The trace adds the phone number to a failure, showing which side still has the message.
    for (Client* side : {alice, bob}) {
        SCOPED_TRACE(side->phone.toStdString());
        EXPECT_TRUE(spinUntil([&] { return !findText(*side, direct, "sent too soon").has_value(); }));
    }
}

// Starts from two strangers rather than from meet(), because the request, the acceptance and the
// removal are what is being watched.
TEST_F(TwoClientsTest, TheServicesFriendSignalsUpdateBothClientsWithoutAReload)
{
    Client& alice = signIn("+15551230001", "d-alice");
    Client& bob = signIn("+15551230002", "d-bob");
    for (Client* c : {&alice, &bob}) {
        c->keep.push_back(c->scope->listen(friendsProvider, [](const AsyncValue<FriendList>&) {}));
        c->keep.push_back(c->scope->listen(incomingFriendRequestCountProvider, [](const int&) {}));
    }
    // Both lists must have finished their first load before anything is sent. Otherwise a later
    // change could come from that load instead of a signal.
    const auto settled = [](Client& c) { return c.scope->read(friendRequestsProvider).hasValue() && c.scope->read(friendsProvider).hasValue(); };
    ASSERT_TRUE(spinUntil([&] { return settled(alice) && settled(bob); }));
    // Call only after settled() has held, since the list is dereferenced without a check. The id
    // of an entry is the other person's user id.
    const auto lists = [](Client& c, const QString& id) {
        const AsyncValue<FriendList> friends = c.scope->read(friendsProvider);
        for (const Friendship& f : *friends.valueOrNull())
            if (f.id == id) return true;
        return false;
    };

    EXPECT_EQ(outcomeName(runTask(alice.scope->read(friendRequestsProvider.notifier)->sendRequest(bob.userId, "hi Bob"))),
              outcomeName(SendRequestOutcome::sent));
    // Waiting for a count of 1 also ensures there is an entry for front() below.
    ASSERT_TRUE(spinUntil([&] { return bob.scope->read(incomingFriendRequestCountProvider) == 1; })) << "\"friend.request\" did not reach Bob";
    const FriendRequest request = bob.scope->read(friendRequestsProvider).valueOrNull()->front();
    EXPECT_EQ(request.fromUserId, alice.userId);
    EXPECT_EQ(request.greeting, "hi Bob");

    ASSERT_TRUE(runTask(bob.scope->read(friendRequestsProvider.notifier)->accept(request.id)));
    // Checked without waiting: Bob's own count must already be down when accept() completes. The
    // friend lists below are polled because they depend on the service's signal.
    EXPECT_EQ(bob.scope->read(incomingFriendRequestCountProvider), 0);
    EXPECT_TRUE(spinUntil([&] { return lists(alice, bob.userId); })) << "\"friend.added\" did not list Bob for Alice";
    EXPECT_TRUE(spinUntil([&] { return lists(bob, alice.userId); })) << "\"friend.added\" did not list Alice for Bob";

    // Goes through the plain API instead of a notifier, so Bob's client hears of the removal from
    // the service alone.
    runTask(alice.api()->del("/friendships/" + bob.userId));
    EXPECT_TRUE(spinUntil([&] { return !lists(bob, alice.userId); })) << "\"friend.removed\" did not reach Bob";
}

} // namespace
