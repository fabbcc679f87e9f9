/*
 * Feeds the notifier live messages, replays, hides and recalls, and checks the row order, unread
 * counts, previews and cache that follow. For listed chats the tests store a message first and
 * then report it, because the unread count is taken from the store while time and preview come
 * from the call. Most checks start from two read rows, so each count expected later is made up of
 * messages the test itself added. Effects that may land after the awaited call, such as cache
 * writes, are polled with spinUntil.
 */
#include "tests/app/features/chat/logic/chat_list/chat_list_fixture.h"

namespace chatlisttest {
namespace {

using testsupport::FakeResponse;
using testsupport::runTask;
using testsupport::spinUntil;

class ChatListIncoming : public ChatListFixture {
protected:
    // Two listed rows: c1 newest, then c2; both without unread messages.
    std::shared_ptr<ChatListNotifier> startWithTwoRows()
    {
        fake.rest("GET", "/conversations")
            .reply(FakeResponse::ok(page({conversation("c1", "One", "p1"), conversation("c2", "Two", "p2")})));
        start();
        // Storing needs the open database, so it follows start(), and it precedes list() so that
        // the first load finds the messages. Both conversations have the same update time; 200
        // against 100 is what puts c1 on top.
        storeMessage("m1", "c1", "p1", 200);
        storeMessage("m2", "c2", "p2", 100);
        auto notifier = list();
        EXPECT_TRUE(spinUntil([&] { return listState().items.size() == 2; }));
        // Both stored messages come from peers and would count as unread, so each chat is marked
        // read to start from 0.
        runTask(notifier->markChatRead("c1"));
        runTask(notifier->markChatRead("c2"));
        // Drops whatever marking the chats read has sent, so a test sees its own frames.
        ws->frames.clear();
        return notifier;
    }
    Task<void> incoming(const std::shared_ptr<ChatListNotifier>& n, const QString& chat, int64_t at,
                        const QString& preview, const QString& sender, bool replay = false,
                        std::vector<MentionFragment> mentions = {})
    {
        return n->onIncomingMessage(chat, at, preview, sender, std::move(mentions), std::nullopt, replay);
    }
};

TEST_F(ChatListIncoming, AMessageMovesItsRowUpWithTheStoredUnreadCountAndAMention)
{
    auto notifier = startWithTwoRows();
    ASSERT_EQ(ids(), QStringList({"c1", "c2"}));
    storeMessage("m3", "c2", "p2", 300, "hello @all");
    // A mention of "all" counts as a mention of this user. 300 is newer than c1's 200, so c2 moves
    // up, and m3 is its one unread message because m2 was marked read.
    runTask(incoming(notifier, "c2", 300, "hello @all", "p2", false, {MentionFragment{.userId = QString("all")}}));
    EXPECT_EQ(ids(), QStringList({"c2", "c1"}));
    EXPECT_EQ(rowOf("c2")->unreadCount, 1);
    EXPECT_TRUE(rowOf("c2")->mentionedMe);
    EXPECT_EQ(rowOf("c2")->lastMessagePreview, "hello @all");

    // Older than the row and with an empty preview: time and preview stay, the count applies.
    storeMessage("m4", "c2", "p2", 250);
    runTask(incoming(notifier, "c2", 250, "older", "p2"));
    EXPECT_EQ(rowOf("c2")->lastMessageEmittedAt, 300);
    EXPECT_EQ(rowOf("c2")->lastMessagePreview, "hello @all");
    EXPECT_EQ(rowOf("c2")->unreadCount, 2);
    // Newer but without a preview: the time moves to 400 and the old text stays. Nothing is stored
    // for this message, so the count remains 2, as the cache check below expects.
    runTask(incoming(notifier, "c2", 400, "", "p2"));
    EXPECT_EQ(rowOf("c2")->lastMessageEmittedAt, 400);
    EXPECT_EQ(rowOf("c2")->lastMessagePreview, "hello @all");
    // The cache follows every message.
    ASSERT_TRUE(spinUntil([&] {
        for (const Chat& c : cachedRows())
            if (c.id == "c2") return c.lastMessageEmittedAt == 400 && c.unreadCount == 2;
        return false;
    }));
}

TEST_F(ChatListIncoming, UnlistedChatGetsAPlaceholderCountedByWhoSentIt)
{
    fake.rest("GET", "/conversations").reply(FakeResponse::ok(page({})));
    // The metadata request fails, so the placeholders keep the values the incoming messages gave
    // them.
    fake.rest("GET", "/conversations/*").reply(FakeResponse::error(50000, "later"));
    start();
    auto notifier = list();
    // Routes are scripted without the version prefix, but recorded requests are looked up with it.
    ASSERT_TRUE(spinUntil([&] { return fake.requests("GET", "/v1/conversations").size() == 1; }));
    // Nothing is stored for either chat, so the sender decides the count: an own message adds
    // none, and mentioning oneself sets no flag.
    runTask(incoming(notifier, "own", 10, "mine", kMe, false, {MentionFragment{.userId = kMe}}));
    runTask(incoming(notifier, "theirs", 20, "yours", "p9"));
    ASSERT_TRUE(rowOf("own") && rowOf("theirs"));
    EXPECT_EQ(rowOf("own")->unreadCount, 0);
    EXPECT_FALSE(rowOf("own")->mentionedMe);
    EXPECT_EQ(rowOf("theirs")->unreadCount, 1);
    EXPECT_EQ(rowOf("theirs")->type, "direct");
    // Newest placeholder on top, and each asked the service for its metadata.
    EXPECT_EQ(ids(), QStringList({"theirs", "own"}));
    EXPECT_EQ(fake.requests("GET", "/v1/conversations/theirs").size(), 1u);
}

TEST_F(ChatListIncoming, AReplayDefersCountsToOneRecountThatWritesOnlyChangedRows)
{
    auto notifier = startWithTwoRows();
    storeMessage("r1", "c2", "p2", 500);
    storeMessage("r2", "c2", "p2", 510);
    runTask(incoming(notifier, "c2", 500, "r1", "p2", true));
    runTask(incoming(notifier, "c2", 510, "r2", "p2", true));
    // At 90 this is older than c1's 200, and it is not stored either, so c1 neither moves nor
    // gains an unread message in the recount.
    runTask(incoming(notifier, "c1", 90, "old", "p1", true));
    // Moved, but not counted yet.
    EXPECT_EQ(ids(), QStringList({"c2", "c1"}));
    EXPECT_EQ(rowOf("c2")->unreadCount, 0);

    // The recount reads the store: r1 and r2 make 2 for c2, and c1 has nothing after its read
    // mark.
    runTask(notifier->onReplayDone());
    EXPECT_EQ(rowOf("c2")->unreadCount, 2);
    EXPECT_EQ(rowOf("c1")->unreadCount, 0);
    ASSERT_TRUE(spinUntil([&] {
        for (const Chat& c : cachedRows())
            if (c.id == "c2") return c.unreadCount == 2;
        return false;
    }));
}

TEST_F(ChatListIncoming, HiddenChatComesBackOnALiveMessageButNotOnAReplay)
{
    auto notifier = startWithTwoRows();
    runTask(notifier->hideChat("c2"));
    ASSERT_TRUE(listState().hiddenIds.contains("c2"));
    runTask(incoming(notifier, "c2", 600, "replayed", "p2", true));
    // Gives a late unhide the chance to run, so that the check after it means something.
    testsupport::processEvents();
    EXPECT_TRUE(listState().hiddenIds.contains("c2"));
    runTask(incoming(notifier, "c2", 700, "live", "p2"));
    ASSERT_TRUE(spinUntil([&] { return !listState().hiddenIds.contains("c2"); }));
}

TEST_F(ChatListIncoming, RecallAndDeleteRecomputeTheRowFromTheStore)
{
    auto notifier = startWithTwoRows();
    storeMessage("m5", "c1", "p1", 800, "to recall");
    runTask(incoming(notifier, "c1", 800, "to recall", "p1"));
    ASSERT_EQ(rowOf("c1")->unreadCount, 1);
    ChatMessageRepository repo(*database());
    // The message must leave the store before the recompute, which reads what is left: m1, already
    // read, at 200 with the text "hi". Unlike an incoming message, a recompute may move the row's
    // time back.
    runTask(repo.deleteByIds("c1", {"m5"}));
    runTask(notifier->recomputeAfterRecall("c1"));
    EXPECT_EQ(rowOf("c1")->unreadCount, 0);
    EXPECT_EQ(rowOf("c1")->lastMessageEmittedAt, 200);
    EXPECT_EQ(rowOf("c1")->lastMessagePreview, "hi");
    EXPECT_EQ(ids(), QStringList({"c1", "c2"}));

    // An older time is accepted here as well: 50 is below c2's 100, so c1 drops to second place.
    notifier->setLastMessage("c1", 50, "");
    EXPECT_EQ(ids(), QStringList({"c2", "c1"}));
    EXPECT_EQ(notifier->findChatIdByPeer("p1"), QString("c1"));
    EXPECT_FALSE(notifier->findChatIdByPeer(""));
}

} // namespace
} // namespace chatlisttest
