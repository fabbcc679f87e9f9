/*
 * Follows a conversation's notifier from its first load to its disposal: merging stored rows with
 * live messages, paging back, refreshing from the database, and leaving the registry and the
 * socket. Tests call start() first, since the database and the scope are used right after it, and
 * usually store rows before waiting for the seed. Where a message exists both in memory and in the
 * database, the copy in memory wins.
 */
#include "app/core/db/caches/pending_send_store.h"
#include "app/core/db/caches/reaction_repository.h"
#include "app/core/network/hub/live_chat_sink_registry.h"
#include "tests/app/features/chat/logic/messages/message_notifier_fixture.h"

namespace messagestest {
namespace {

class MessageLifecycleTest : public MessageNotifierFixture {
protected:
    static QStringList idsOf(const MessageState& s)
    {
        QStringList out;
        for (const Message& m : s.items) out << m.id;
        return out;
    }
    // The time passed as at decides where the message lands in the transcript, whatever order the
    // frames arrive in.
    Envelope liveSend(const QString& id, int64_t at, const QString& text)
    {
        return frame("message.send",
                     {{"message_id", json::toStd(id)}, {"message", {{"body", {{"fragments", {{{"kind", "text"}, {"text", json::toStd(text)}}}}}}}}},
                     kPeer, kChat, at);
    }
};

TEST_F(MessageLifecycleTest, SeedMergesStoredMessagesAroundLiveOnesWithoutDuplicates)
{
    start();
    storeMessage(textMessage("m1", 100));
    storeMessage(textMessage("m2", 200, "stored"));
    storeMessage(textMessage("m3", 300));
    auto chat = notifier();
    testsupport::runTask(chat->onReceive(liveSend("m2", 200, "live")));
    testsupport::runTask(chat->onReceive(liveSend("m4", 150, "late")));
    waitSeeded();

    const MessageState s = stateOf();
    // Ordered by time: m4 arrived last but was sent at 150, so it sits between m1 at 100 and m2 at
    // 200. m2 exists in both sources, appears once and keeps its live text.
    EXPECT_EQ(idsOf(s), (QStringList{"m1", "m4", "m2", "m3"}));
    EXPECT_EQ(s.items[2].fragments[0].as<TextFragment>()->text, "live");
}

TEST_F(MessageLifecycleTest, WithoutDatabaseItIsSeededEmptyAndKeepsLiveMessages)
{
    // The false leaves out the database. The state must still become seeded, or the wait below
    // would not end well.
    start({}, false);
    waitSeeded();
    EXPECT_TRUE(stateOf().items.isEmpty());
    testsupport::runTask(notifier()->onReceive(liveSend("m1", 100, "hi")));
    EXPECT_EQ(idsOf(stateOf()), QStringList{"m1"});
    EXPECT_TRUE(stateOf().reactionsByMsg.isEmpty());
}

TEST_F(MessageLifecycleTest, SeedAppliesStoredReactionsAndCleansResolvedJournalRows)
{
    start();
    storeMessage(textMessage("m1", 100));
    ReactionRepository reactions(*database());
    testsupport::runTask(reactions.upsert({.targetMessageId = "m1", .reactorUserId = kPeer, .chatId = kChat,
                                           .emoji = "👍", .emittedAt = 5}));
    PendingSendRepository journal(*database());
    // The acknowledged send of m1 left its row behind; the unacknowledged one stays.
    Message sent = textMessage("m1", 100);
    // Storing m1 again with a client id marks client-1 as delivered, which is what makes the
    // journal row of trace-1 removable.
    sent.clientMsgId = "client-1";
    storeMessage(sent);
    testsupport::runTask(journal.insert(kChat, "client-1", "trace-1"));
    testsupport::runTask(journal.insert(kChat, "client-2", "trace-2"));

    waitSeeded();
    // Reactions and the journal cleanup may arrive after the seeded flag, so both are polled for.
    ASSERT_TRUE(testsupport::spinUntil([&] { return stateOf().reactionsByMsg.contains("m1"); }));
    EXPECT_EQ(stateOf().reactionsByMsg.value("m1")[0].count, 1);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !journaledClientId("trace-1"); }));
    // Checked once trace-1 is gone, so the cleanup has already run and has spared this row.
    EXPECT_EQ(journaledClientId("trace-2"), "client-2");
}

TEST_F(MessageLifecycleTest, LoadOlderPrependsThePageBeforeTheOldestAndSkipsDroppedIds)
{
    start();
    // Ids are padded to two digits, m00 to m59, with times 1000 to 1059.
    for (int i = 0; i < 60; ++i) storeMessage(textMessage(QString("m%1").arg(i, 2, 10, QChar('0')), 1000 + i));
    waitSeeded();
    auto chat = notifier();
    // The first load takes the newest 50 of 60, so m10 is the oldest in memory.
    ASSERT_EQ(stateOf().items.size(), 50);
    EXPECT_EQ(stateOf().items.first().id, "m10");

    // m03 is not loaded yet, so the drop must be remembered until its page arrives. That page
    // holds m00 to m09; without m03 it adds 9, and 50 + 9 = 59.
    chat->dropMessagesLocally({"m03"});
    testsupport::runTask(chat->loadOlder());
    const MessageState s = stateOf();
    ASSERT_EQ(s.items.size(), 59);
    EXPECT_EQ(s.items.first().id, "m00");
    EXPECT_FALSE(idsOf(s).contains("m03"));
    EXPECT_TRUE(MessageState::isOrdered(s.items));

    // Nothing before the oldest: nothing changes.
    testsupport::runTask(chat->loadOlder());
    EXPECT_EQ(stateOf().items.size(), 59);
}

TEST_F(MessageLifecycleTest, LoadOlderOnAnEmptyTranscriptLoadsNothing)
{
    start();
    waitSeeded();
    // With no oldest message there is no point to page back from, and the call must still finish.
    testsupport::runTask(notifier()->loadOlder());
    EXPECT_TRUE(stateOf().items.isEmpty());
}

TEST_F(MessageLifecycleTest, RefreshFromDbAddsOnlyRowsNotInMemory)
{
    start();
    storeMessage(textMessage("m1", 100));
    waitSeeded();
    auto chat = notifier();
    // The live copy replaces the seeded text in memory. The refresh must then add m2 without
    // putting the stored text of m1 back.
    testsupport::runTask(chat->onReceive(liveSend("m1", 100, "memory")));
    storeMessage(textMessage("m2", 200));
    testsupport::runTask(chat->refreshFromDb());
    EXPECT_EQ(idsOf(stateOf()), (QStringList{"m1", "m2"}));
    EXPECT_EQ(stateOf().items[0].fragments[0].as<TextFragment>()->text, "memory");
}

TEST_F(MessageLifecycleTest, NotifierRegistersItsDropHookAndLeavesTheRegistryAtDisposal)
{
    start();
    storeMessage(textMessage("m1", 100));
    waitSeeded();
    // Held separately so that the registry can still be asked after the scope is gone.
    auto registry = scope->read(liveChatSinkRegistryProvider);
    auto drop = registry->dropperFor(kChat);
    ASSERT_TRUE(drop);
    drop({"m1"});
    EXPECT_TRUE(stateOf().items.isEmpty());

    keep.clear();
    scope.reset();
    EXPECT_FALSE(registry->dropperFor(kChat));
}

TEST_F(MessageLifecycleTest, DisposalForgetsInFlightSendsAtTheHubAndStopsTheirWatchdogs)
{
    start();
    waitSeeded();
    // This reference keeps the notifier readable after the provider is invalidated below.
    auto chat = notifier();
    testsupport::runTask(chat->sendText("one", "direct", kPeer));
    testsupport::runTask(chat->sendText("two", "direct", kPeer));
    const QString first = *ws->frames[0].traceId;
    const QString second = *ws->frames[1].traceId;
    // The second was answered; only the first is still in flight.
    Envelope ack = frame("message.ack", {{"message_id", "srv-2"}}, kMe);
    ack.traceId = second;
    testsupport::runTask(chat->onAck(ack));

    scope->invalidate(messageProvider(kChat));
    // Only the unanswered send is withdrawn; the acknowledged one has nothing left to forget.
    EXPECT_EQ(ws->droppedTraces, std::vector<QString>{first});
    clock.advance(MessageNotifier::kAckTimeoutMs);
    // A watchdog that was still armed would have turned this bubble to failed.
    EXPECT_EQ(chat->state().items[0].localStatus, LocalStatus::sending);
    // The registry no longer routes purges to it.
    EXPECT_FALSE(scope->read(liveChatSinkRegistryProvider)->dropperFor(kChat));
}

} // namespace
} // namespace messagestest
