/*
 * Checks how the chat list turns stored messages into read marks, unread counts and frames on the
 * socket. A test stores messages, asks the notifier to mark a chat, and compares ws->reads(), the
 * ordered pairs of chat id and marked time. Messages have to be stored before the mark, since the
 * marked time comes from the newest one. Throttle windows close only when the test advances the
 * clock, which makes the exact sequence of sends predictable.
 */
#include "tests/app/features/chat/logic/chat_list/chat_list_fixture.h"

namespace chatlisttest {
namespace {

using testsupport::FakeResponse;
using testsupport::runTask;
using testsupport::spinUntil;
using Reads = std::vector<std::pair<QString, int64_t>>;

class ChatListReads : public ChatListFixture {
protected:
    // Queues the page before start() and waits for both the request and the rows, as a recorded
    // request alone does not mean the rows are in. Pass at least one conversation: with none,
    // ids() stays empty and the wait fails.
    std::shared_ptr<ChatListNotifier> startWith(std::vector<Json> conversations)
    {
        fake.rest("GET", "/conversations").reply(FakeResponse::ok(page(std::move(conversations))));
        start();
        auto notifier = list();
        EXPECT_TRUE(spinUntil([&] { return fake.requests("GET", "/v1/conversations").size() == 1 && !ids().isEmpty(); }));
        return notifier;
    }
};

TEST_F(ChatListReads, MarksGoOutAtOnceThenOncePerWindowAndOnlyWhenTheyGrow)
{
    auto notifier = startWith({conversation("c1", "One", "p1")});
    storeMessage("m1", "c1", "p1", 100);
    runTask(notifier->markChatRead("c1"));
    EXPECT_EQ(ws->reads(), (Reads{{"c1", 100}}));
    EXPECT_EQ(rowOf("c1")->unreadCount, 0);

    storeMessage("m2", "c1", "p1", 200);
    // The window opened by the mark at 100 is still open, so 200 is held and then replaced by 300.
    // Closing the window sends 300 alone.
    runTask(notifier->markChatRead("c1"));
    storeMessage("m3", "c1", "p1", 300);
    runTask(notifier->markChatRead("c1"));
    EXPECT_EQ(ws->reads().size(), 1u);
    clock.advance(ChatListNotifier::kReadThrottleMs);
    EXPECT_EQ(ws->reads(), (Reads{{"c1", 100}, {"c1", 300}}));
    // The delayed send opens no new window, which is why the mark at 400 below goes out without
    // another clock step.
    EXPECT_EQ(notifier->readWindowsOpen(), 0);

    // Same mark again: nothing; a larger one after the window: at once.
    runTask(notifier->markChatRead("c1"));
    EXPECT_EQ(ws->reads().size(), 2u);
    storeMessage("m4", "c1", "p1", 400);
    runTask(notifier->markChatRead("c1"));
    EXPECT_EQ(ws->reads().back(), (std::pair<QString, int64_t>{"c1", 400}));
    const Envelope& frame = ws->frames.back();
    EXPECT_EQ(frame.version, "2");
    // The envelope carries the time of sending, while the payload carries the time of the message
    // being marked.
    EXPECT_EQ(frame.emittedAt, clock.nowMs());
    EXPECT_EQ(frame.payload.dump(), R"({"last_read_emitted_at":400})");
}

TEST_F(ChatListReads, NothingIsSentWhileDisconnectedAndPendingMarksAreResentAfterAReconnect)
{
    auto notifier = startWith({conversation("c1", "One", "p1"), conversation("c2", "Two", "p2")});
    storeMessage("m1", "c1", "p1", 100);
    storeMessage("m2", "c2", "p2", 100);
    runTask(notifier->markChatRead("c1"));
    storeMessage("m3", "c1", "p1", 200);
    runTask(notifier->markChatRead("c1")); // pending in the window
    ws->connected = false;
    runTask(notifier->markChatRead("c2")); // not queued
    // The window closes with the link down, so the mark at 200 stays pending instead of being sent
    // or lost.
    clock.advance(ChatListNotifier::kReadThrottleMs);
    EXPECT_EQ(ws->reads(), (Reads{{"c1", 100}}));

    ws->connected = true;
    notifier->resyncReadsOnReconnect();
    // Only c1 is resent. The mark for c2 was made while disconnected and left nothing behind to
    // send.
    EXPECT_EQ(ws->reads(), (Reads{{"c1", 100}, {"c1", 200}}));
    // Sent entries leave the pending map: a second reconnect sends nothing more.
    notifier->resyncReadsOnReconnect();
    EXPECT_EQ(ws->reads().size(), 2u);
}

TEST_F(ChatListReads, RowWithoutStoredMessagesUsesItsOwnTimeAndTimeZeroIsNotMarked)
{
    auto notifier = startWith({conversation("c1", "One", "p1"), conversation("c0", "Zero", "p0")});
    // Seeding takes the service's update time when nothing is stored.
    const int64_t own = rowOf("c1")->lastMessageEmittedAt;
    ASSERT_GT(own, 0);
    runTask(notifier->markChatRead("c1"));
    EXPECT_EQ(ws->reads(), (Reads{{"c1", own}}));
    // With no stored message and a row time of 0 there is no time to mark, so the count of sends
    // stays at 1.
    notifier->setLastMessage("c0", 0, "");
    runTask(notifier->markChatRead("c0"));
    EXPECT_EQ(ws->reads().size(), 1u);
}

TEST_F(ChatListReads, RemoteMarkRecountsAndClearsTheMentionWithoutAFrame)
{
    auto notifier = startWith({conversation("c1", "One", "p1")});
    storeMessage("m1", "c1", "p1", 100, "@me", {MentionFragment{.userId = kMe}});
    storeMessage("m2", "c1", "p1", 200);
    runTask(notifier->onIncomingMessage("c1", 200, "x", "p1", {MentionFragment{.userId = kMe}}, std::nullopt, false));
    ASSERT_EQ(rowOf("c1")->unreadCount, 2);
    ASSERT_TRUE(rowOf("c1")->mentionedMe);
    // A mark at 100 covers m1 and leaves m2, so the count drops from 2 to 1 and the mention flag
    // stays until the mark at 200 leaves nothing unread.
    runTask(notifier->applyRemoteRead("c1", 100));
    EXPECT_EQ(rowOf("c1")->unreadCount, 1);
    EXPECT_TRUE(rowOf("c1")->mentionedMe);
    runTask(notifier->applyRemoteRead("c1", 200));
    EXPECT_EQ(rowOf("c1")->unreadCount, 0);
    EXPECT_FALSE(rowOf("c1")->mentionedMe);
    // A mark that came from elsewhere must not be sent back.
    EXPECT_TRUE(ws->reads().empty());
}

TEST_F(ChatListReads, MarkAllReadClearsEveryUnreadRowAndSendsItsMark)
{
    auto notifier = startWith({conversation("c1", "One", "p1"), conversation("c2", "Two", "p2")});
    storeMessage("m1", "c1", "p1", 100);
    storeMessage("m2", "c2", "p2", 150);
    // The messages were stored after the first load; loading again lets the rows count them.
    runTask(notifier->loadFirstPage());
    ASSERT_EQ(rowOf("c1")->unreadCount, 1);
    runTask(notifier->markAllRead());
    EXPECT_EQ(rowOf("c1")->unreadCount, 0);
    EXPECT_EQ(rowOf("c2")->unreadCount, 0);
    // Both go out with no clock step between them, so the throttle window belongs to one chat and
    // does not hold back the others. The chat with the newer message, at 150, comes first.
    EXPECT_EQ(ws->reads(), (Reads{{"c2", 150}, {"c1", 100}}));
}

} // namespace
} // namespace chatlisttest
