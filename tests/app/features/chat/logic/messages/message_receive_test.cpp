/*
 * Hands incoming frames straight to the notifier's handlers and checks the conversation state they
 * leave behind. SetUp builds the scope with the recording port and waits for the first load, and
 * the small builders below make the frames. Each handler is run to completion, so the state can be
 * read on the next line; rows on disk are polled for instead. Own reactions take the opposite
 * path, from sendReaction to the frames the port recorded.
 */
#include "app/core/db/caches/reaction_repository.h"
#include "app/features/chat/logic/conversation_details_cache.h"
#include "tests/app/features/chat/logic/messages/message_notifier_fixture.h"

namespace messagestest {
namespace {

class MessageReceiveTest : public MessageNotifierFixture {
protected:
    void SetUp() override
    {
        start();
        waitSeeded();
        // Taken after the first load has finished, so that load cannot mix with the messages a
        // test feeds in.
        chat = notifier();
    }
    static Envelope send(const QString& id, int64_t at, const QString& text, const QString& chatId = kChat)
    {
        return frame("message.send",
                     {{"message_id", json::toStd(id)},
                      {"message", {{"body", {{"fragments", {{{"kind", "text"}, {"text", json::toStd(text)}}}}}}}}},
                     kPeer, chatId, at);
    }
    // The envelope's sender is the member reporting the delivery, not the author of the message.
    static Envelope delivered(const QString& id, const QString& by)
    {
        return frame("message.delivered", {{"message_id", json::toStd(id)}}, by);
    }
    // The time goes into the envelope, not the payload, and decides which of one reactor's
    // reactions is the newest.
    static Envelope reaction(const QString& target, const QString& by, const QString& emoji, int64_t at,
                             bool removed = false)
    {
        return frame("message.reaction",
                     {{"target_message_id", json::toStd(target)}, {"emoji", json::toStd(emoji)}, {"removed", removed}},
                     by, kChat, at);
    }
    // With kMe as sender the message counts as the user's own, which is what delivery reports
    // apply to. It starts out as sent.
    void receiveOwn(const QString& id)
    {
        testsupport::runTask(chat->onReceive(frame(
            "message.send",
            {{"message_id", json::toStd(id)}, {"message", {{"body", {{"fragments", {{{"kind", "text"}, {"text", "x"}}}}}}}}},
            kMe, kChat, 100)));
    }
    // Searches the messages in memory. A missing id records a failure and returns failed, so a
    // comparison with sent or delivered fails too.
    LocalStatus statusOf(const QString& id)
    {
        for (const Message& m : stateOf().items)
            if (m.id == id) return m.localStatus;
        ADD_FAILURE() << "no message " << id.toStdString();
        return LocalStatus::failed;
    }
    // Fills the details cache that tells the notifier who the members are. Call it before the
    // first delivery report, and include kMe, whose own report is not waited for.
    void groupOf(QStringList members)
    {
        ConversationDetails d;
        d.id = kChat;
        d.type = "group";
        for (const QString& m : members) d.participants.append({.userId = m});
        scope->read(conversationDetailsCacheProvider)->put(kChat, d);
    }
    // An id without reactions gives an empty vector, so this cannot tell a missing entry from an
    // empty one; tests that care use contains.
    std::vector<ReactionSummary> summaryOf(const QString& id) { return stateOf().reactionsByMsg.value(id); }

    std::shared_ptr<MessageNotifier> chat;
};

TEST_F(MessageReceiveTest, ReceivedMessagesJoinInTimeOrderAndReplaceEarlierCopies)
{
    // Times arrive as 200, 100, 200 and 150. The second m2 replaces the first, and the one at 150
    // belongs to another chat, so two items remain: m1 at 100, then m2 at 200 with the edited
    // text.
    testsupport::runTask(chat->onReceive(send("m2", 200, "two")));
    testsupport::runTask(chat->onReceive(send("m1", 100, "one")));
    testsupport::runTask(chat->onReceive(send("m2", 200, "two, edited")));
    testsupport::runTask(chat->onReceive(send("x", 150, "elsewhere", "other-chat")));

    const MessageState s = stateOf();
    ASSERT_EQ(s.items.size(), 2);
    EXPECT_EQ(s.items[0].id, "m1");
    EXPECT_EQ(s.items[1].fragments[0].as<TextFragment>()->text, "two, edited");
    EXPECT_EQ(s.items[1].localStatus, LocalStatus::sent);
}

TEST_F(MessageReceiveTest, DirectDeliveryMarksAtFirstReceipt)
{
    receiveOwn("m1");
    // No group details were cached here, so this single report from the peer is enough.
    testsupport::runTask(chat->onDelivered(delivered("m1", kPeer)));
    EXPECT_EQ(statusOf("m1"), LocalStatus::delivered);
}

TEST_F(MessageReceiveTest, GroupDeliveryWaitsForEveryOtherMember)
{
    groupOf({kMe, "u2", "u3"});
    receiveOwn("m1");
    testsupport::runTask(chat->onDelivered(delivered("m1", "u2")));
    // The repeat must not count as a second member: u2 twice still leaves u3 outstanding. Counting
    // reports instead of distinct senders would reach two here and mark the message too early.
    testsupport::runTask(chat->onDelivered(delivered("m1", "u2")));
    EXPECT_EQ(statusOf("m1"), LocalStatus::sent);
    testsupport::runTask(chat->onDelivered(delivered("m1", "u3")));
    EXPECT_EQ(statusOf("m1"), LocalStatus::delivered);
}

TEST_F(MessageReceiveTest, GroupSetCompletesEvenForAMessageNotInMemory)
{
    groupOf({kMe, "u2", "u3"});
    testsupport::runTask(chat->onDelivered(delivered("m1", "u2")));
    testsupport::runTask(chat->onDelivered(delivered("m1", "u3")));
    // The set was completed and cleared: a later copy needs both reports again.
    receiveOwn("m1");
    // Had u2 and u3 stayed recorded, this report would mark the message delivered at once. Reading
    // sent shows the count began again, with one of two members in.
    testsupport::runTask(chat->onDelivered(delivered("m1", "u2")));
    EXPECT_EQ(statusOf("m1"), LocalStatus::sent);
}

TEST_F(MessageReceiveTest, DeliveryReportsWithoutIdOrSenderAreIgnored)
{
    receiveOwn("m1");
    // The id is a number, not a string, so it is treated as absent.
    testsupport::runTask(chat->onDelivered(frame("message.delivered", {{"message_id", 7}})));
    Envelope noSender = delivered("m1", kPeer);
    noSender.sender.reset();
    testsupport::runTask(chat->onDelivered(noSender));
    EXPECT_EQ(statusOf("m1"), LocalStatus::sent);
}

TEST_F(MessageReceiveTest, ReactionsKeepTheNewestPerReactorAndAreStored)
{
    // Two reactors share one emoji at times 20 and 21, giving one summary with count 2. The entry
    // at 10 is older than u2's at 20, so it neither moves u2 nor adds a second summary.
    testsupport::runTask(chat->onReaction(reaction("m1", "u2", "👍", 20)));
    testsupport::runTask(chat->onReaction(reaction("m1", "u3", "👍", 21)));
    testsupport::runTask(chat->onReaction(reaction("m1", "u2", "😂", 10))); // older: ignored
    auto s = summaryOf("m1");
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].count, 2);

    // A removal carries an empty emoji and is matched by reactor: at 30 it beats u2's reaction
    // from 20, leaving u3 alone.
    testsupport::runTask(chat->onReaction(reaction("m1", "u2", "", 30, true)));
    s = summaryOf("m1");
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].reactorIds, QStringList{"u3"});
    testsupport::runTask(chat->onReaction(reaction("m1", "u3", "", 31, true)));
    // The last removal erases the message's key itself instead of leaving an empty list.
    EXPECT_FALSE(stateOf().reactionsByMsg.contains("m1"));

    ReactionRepository stored(*database());
    // Storing may finish after the handler returns, hence the polling. Removed reactions stay as
    // marked rows, one for each reactor, so two are expected and not zero.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        const auto rows = testsupport::runTask(stored.forChat(kChat));
        return rows.size() == 2 && rows[0].removed && rows[1].removed;
    }));
}

TEST_F(MessageReceiveTest, OwnReactionSendsTheFrameAndTheSameEmojiTakesItBack)
{
    clock.advance(1'000);
    testsupport::runTask(chat->sendReaction("m1", "👍"));
    EXPECT_EQ(stateOf().myReactionByMsg.value("m1"), "👍");
    ASSERT_EQ(ws->framesOf("message.reaction").size(), 1u);
    const Envelope first = ws->framesOf("message.reaction")[0];
    EXPECT_EQ(first.chatId, kChat);
    // A reaction goes to the conversation as a whole, so it has no recipient, and it carries no
    // trace id.
    EXPECT_FALSE(first.traceId);
    EXPECT_FALSE(first.to);
    EXPECT_EQ(first.payload, (Json{{"target_message_id", "m1"}, {"emoji", "👍"}, {"removed", false}}));

    // One millisecond on, so the removal is newer than the reaction it takes back.
    clock.advance(1);
    testsupport::runTask(chat->sendReaction("m1", "👍"));
    EXPECT_FALSE(stateOf().myReactionByMsg.contains("m1"));
    EXPECT_FALSE(stateOf().reactionsByMsg.contains("m1"));
    EXPECT_EQ(ws->framesOf("message.reaction")[1].payload,
              (Json{{"target_message_id", "m1"}, {"emoji", ""}, {"removed", true}}));
}

TEST_F(MessageReceiveTest, OwnReactionIsRolledBackWhenTheHandOffThrows)
{
    // The user's earlier reaction, at 5, comes in as a frame and is placed ahead of the peer's
    // from 6. Moving the clock to 1000 makes the new attempt newer than both.
    testsupport::runTask(chat->onReaction(reaction("m1", kMe, "👍", 5)));
    testsupport::runTask(chat->onReaction(reaction("m1", "u2", "😂", 6)));
    clock.advance(1'000);
    ws->throwOnSend = true;
    testsupport::runTask(chat->sendReaction("m1", "🎉"));
    // The failed attempt must restore the previous choice, not just drop the new one, or the
    // user's first reaction would be lost.
    EXPECT_EQ(stateOf().myReactionByMsg.value("m1"), "👍");
    const auto s = summaryOf("m1");
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].emoji, "👍"); // back in its own place
    EXPECT_TRUE(s[0].reactedByMe);
}

} // namespace
} // namespace messagestest
