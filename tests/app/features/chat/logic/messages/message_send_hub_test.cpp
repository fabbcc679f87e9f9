// Own sends through the application's realtime hub on the fake service: the hub stores what
// the service acknowledged, also when the acknowledgement comes after the watchdog gave up.
#include "tests/app/features/chat/logic/messages/message_notifier_fixture.h"
#include "tests/support/fake_service/ws_frames.h"

#include "app/core/network/hub/inflight_sends.h"
#include "app/core/providers/ws_provider.h"
#include "tests/app/core/db/database_close.h"

#include <algorithm>
#include <set>
#include <string>

namespace messagestest {
namespace {

class MessageSendHubTest : public MessageNotifierFixture {
protected:
    void SetUp() override
    {
        conn = startWithHub();
        ASSERT_TRUE(conn);
        waitSeeded();
        chat = notifier();
    }
    std::string sendAndTakeTrace(const QString& text)
    {
        testsupport::runTask(chat->sendText(text, "direct", kPeer));
        const std::optional<Json> sent = conn->waitForClientFrame("message.send");
        if (!sent) {
            ADD_FAILURE() << "no message.send reached the service";
            return {};
        }
        return (*sent)["trace_id"];
    }
    void acknowledge(const std::string& trace, const std::string& serverId)
    {
        Json ack = testsupport::frames::envelope("message.ack", {{"message_id", serverId}});
        ack["trace_id"] = trace;
        ack["chat_id"] = json::toStd(kChat);
        conn->send(ack);
    }
    bool stored(const QString& id)
    {
        for (const Message& m : storedMessages())
            if (m.id == id) return true;
        return false;
    }
    std::optional<LocalStatus> shownStatus(const QString& id)
    {
        for (const Message& m : stateOf().items)
            if (m.id == id) return m.localStatus;
        return std::nullopt;
    }

    // In steps, so that the connection's heartbeat keeps it open meanwhile.
    void advanceInSteps(int64_t totalMs)
    {
        for (int64_t ms = 0; ms < totalMs; ms += 1'000) {
            clock.advance(1'000);
            testsupport::processEvents();
        }
    }

    testsupport::FakeWsConnection* conn = nullptr;
    std::shared_ptr<MessageNotifier> chat;
};

// While the disk refuses every incoming message, each connection the hub makes is cut by the
// hub itself as soon as the service delivers one; the send went out on every one of them. Over
// more than the watchdog's time and more replays than it is given, it stays pending (the
// service may have it), the reconnects back off, and once a connection lasts it is answered.
TEST_F(MessageSendHubTest, ASendTheServiceMayHaveIsNotGivenUpWhileTheDiskCutsEveryConnection)
{
    const std::string trace = sendAndTakeTrace("hello");
    testsupport::runTask(database()->execute("CREATE TRIGGER refuse_messages BEFORE INSERT ON messages BEGIN "
                                             "SELECT RAISE(ABORT, 'database or disk is full'); END"));
    Json incoming = testsupport::frames::envelope(
        "message.send", {{"message_id", "peer-1"},
                         {"message", {{"body", {{"fragments", Json::array({{{"kind", "text"}, {"text", "hi"}}})}}}}}});
    incoming["chat_id"] = json::toStd(kChat);
    incoming["chat_type"] = "direct";
    incoming["sender"] = {{"id", json::toStd(kPeer)}};
    incoming["seq"] = 1;
    const int64_t sentAt = clock.nowMs();
    std::vector<int64_t> connectedAt;
    for (int round = 0; round < 6; ++round) {
        const size_t before = fake.wsConnections().size();
        conn->send(incoming);
        // The clock moves only while the client waits out its backoff: the failed store, the cut
        // and the new connection take real time, as long as this machine needs, and none of
        // the client's own, so the gaps between the connections are the backoff's alone.
        ASSERT_TRUE(testsupport::spinUntil([&] {
            const WsConnStatus status = scope->read(wsConnStateProvider).status;
            const bool waiting = status == WsConnStatus::reconnecting || status == WsConnStatus::disconnected;
            if (fake.wsConnections().size() == before && waiting) clock.advance(250);
            return fake.wsConnections().size() > before;
        })) << "round " << round;
        connectedAt.push_back(clock.nowMs());
        conn = fake.wsConnections().back();
        const std::optional<Json> replayed = conn->waitForClientFrame("message.send");
        ASSERT_TRUE(replayed) << "round " << round;
        EXPECT_EQ((*replayed)["trace_id"], trace);
        EXPECT_NE(stateOf().items.back().localStatus, LocalStatus::failed) << "round " << round;
    }
    EXPECT_GT(clock.nowMs() - sentAt, MessageNotifier::kAckTimeoutMs);
    for (size_t i = 2; i < connectedAt.size(); ++i)
        EXPECT_GT(connectedAt[i] - connectedAt[i - 1], connectedAt[i - 1] - connectedAt[i - 2]) << "backs off";

    testsupport::runTask(database()->execute("DROP TRIGGER refuse_messages"));
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return scope->read(wsConnStateProvider).status == WsConnStatus::connected; }));
    acknowledge(trace, "srv-1");
    ASSERT_TRUE(testsupport::spinUntil([&] { return shownStatus("srv-1") == LocalStatus::sent; }));
    EXPECT_TRUE(stored("srv-1"));
    const QList<Message> shown = stateOf().items;
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(), [](const Message& m) { return m.senderId == kMe; }), 1);
}

// More sends than the replay queue holds go out, then a storm of connections each cut as soon
// as its replay begins, past the watchdog's time: no send the service received is shown failed
// (those past the queue's cap wait aside), and once a connection lasts each is answered, those
// that waited aside too, and shown sent.
TEST_F(MessageSendHubTest, NoSendTheServiceHoldsIsShownFailedWhenTheReplayQueueOverflowsInAStorm)
{
    const size_t total = InflightSends::cap + 40;
    const int64_t sentAt = clock.nowMs();
    for (size_t i = 0; i < total; ++i) testsupport::runTask(chat->sendText("n" + QString::number(i), "direct", kPeer));
    const auto received = [&] {
        std::set<std::string> traces;
        for (const testsupport::FakeWsConnection* c : fake.wsConnections())
            for (const Json& f : c->clientFrames())
                if (testsupport::frames::eventOf(f) == "message.send") traces.insert(f["trace_id"].get<std::string>());
        return traces;
    };
    ASSERT_TRUE(testsupport::spinUntil([&] { return received().size() == total; }));
    const auto noneFailed = [&] {
        for (const Message& m : stateOf().items)
            if (m.senderId == kMe && m.localStatus == LocalStatus::failed) return false;
        return true;
    };
    for (int round = 0; clock.nowMs() - sentAt <= MessageNotifier::kAckTimeoutMs + MessageNotifier::kAckRecheckMs; ++round) {
        ASSERT_LT(round, 40);
        const size_t before = fake.wsConnections().size();
        conn->abort();
        ASSERT_TRUE(testsupport::spinUntil([&] {
            if (fake.wsConnections().size() == before) clock.advance(250);
            return fake.wsConnections().size() > before;
        })) << "round " << round;
        conn = fake.wsConnections().back();
        ASSERT_TRUE(conn->waitForClientFrame("message.send")) << "round " << round;
        EXPECT_TRUE(noneFailed()) << "round " << round;
    }
    EXPECT_TRUE(noneFailed());

    // The last connection lasts: the service answers every send it receives on it.
    std::set<std::string> answered;
    ASSERT_TRUE(testsupport::spinUntil([&] {
        for (const Json& f : conn->clientFrames()) {
            if (testsupport::frames::eventOf(f) != "message.send") continue;
            const std::string trace = f["trace_id"].get<std::string>();
            if (answered.insert(trace).second) acknowledge(trace, "srv-" + trace);
        }
        return answered.size() == total;
    }, 30'000)) << answered.size() << " of " << total << " sends answered";
    ASSERT_TRUE(testsupport::spinUntil([&] {
        const QList<Message> shown = stateOf().items;
        return std::count_if(shown.begin(), shown.end(), [](const Message& m) {
                   return m.senderId == kMe && m.localStatus == LocalStatus::sent;
               }) == qsizetype(total);
    }));
    EXPECT_TRUE(noneFailed());
}

// The disk refused the send's journal row and the conversation is not the open one (a forward,
// or the user moved on): its acknowledgement still reaches the conversation it went to, and
// the bubble is stored and shown sent, not given up once the watchdog fires.
TEST_F(MessageSendHubTest, AnAcknowledgementFindsItsConversationWhenTheJournalRefusedTheSend)
{
    testsupport::runTask(database()->execute("CREATE TRIGGER refuse_journal BEFORE INSERT ON optimistic_sends BEGIN "
                                             "SELECT RAISE(ABORT, 'database or disk is full'); END"));
    const std::string trace = sendAndTakeTrace("hello");
    ASSERT_TRUE(testsupport::spinUntil([&] { return logged("fire-and-forget [pending_send_insert] failed"); }));
    acknowledge(trace, "srv-1");
    EXPECT_TRUE(testsupport::spinUntil([&] { return shownStatus("srv-1") == LocalStatus::sent; }));
    EXPECT_TRUE(stored("srv-1"));
    advanceInSteps(MessageNotifier::kAckTimeoutMs + 5'000);
    ASSERT_EQ(stateOf().items.size(), 1);
    EXPECT_EQ(stateOf().items.back().localStatus, LocalStatus::sent);
}

// The disk refuses the acknowledged send's row for a minute: the bubble stays pending (not
// sent, not failed) until the row is in, and the stored message is there after a restart.
TEST_F(MessageSendHubTest, ASendWhoseStoreFailsIsShownSentOnlyOnceStored)
{
    const std::string trace = sendAndTakeTrace("hello");
    ASSERT_TRUE(testsupport::spinUntil([&] { return journaledClientId(QString::fromStdString(trace)).has_value(); }));
    testsupport::runTask(database()->execute("CREATE TRIGGER refuse_messages BEFORE INSERT ON messages BEGIN "
                                             "SELECT RAISE(ABORT, 'database or disk is full'); END"));
    acknowledge(trace, "srv-1");
    // Until the acknowledgement is handled: the bubble reads sent, or the refused store is logged.
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return shownStatus("srv-1") == LocalStatus::sent || logged("acknowledged send not stored"); }));
    advanceInSteps(MessageNotifier::kAckTimeoutMs + 15'000);
    ASSERT_EQ(stateOf().items.size(), 1);
    EXPECT_EQ(stateOf().items.back().localStatus, LocalStatus::sending) << "neither sent nor given up";
    EXPECT_FALSE(stored("srv-1"));
    EXPECT_TRUE(journaledClientId(QString::fromStdString(trace)).has_value());

    testsupport::runTask(database()->execute("DROP TRIGGER refuse_messages"));
    ASSERT_TRUE(testsupport::spinUntil([&] {
        clock.advance(1'000);
        return shownStatus("srv-1") == LocalStatus::sent;
    }));
    EXPECT_TRUE(stored("srv-1"));
    EXPECT_TRUE(testsupport::spinUntil([&] { return !journaledClientId(QString::fromStdString(trace)); }));

    // Started again over the same files, without the service: the message is read from the disk.
    chat.reset();
    std::weak_ptr<AppDatabase> db = testsupport::openDatabaseOf(*scope);
    keep.clear();
    scope.reset();
    testsupport::awaitClosed({db});
    recordingWs_ = true;
    start();
    waitSeeded();
    ASSERT_EQ(stateOf().items.size(), 1);
    EXPECT_EQ(stateOf().items.back().id, QString("srv-1"));
    EXPECT_EQ(stateOf().items.back().localStatus, LocalStatus::sent);
}

TEST_F(MessageSendHubTest, AcknowledgedSendIsShownSentAndStored)
{
    const std::string trace = sendAndTakeTrace("hello");
    acknowledge(trace, "srv-1");
    ASSERT_TRUE(testsupport::spinUntil([&] { return stored("srv-1"); }));
    EXPECT_EQ(shownStatus("srv-1"), LocalStatus::sent);
    EXPECT_TRUE(testsupport::spinUntil([&] { return !journaledClientId(QString::fromStdString(trace)); }));
}

TEST_F(MessageSendHubTest, AcknowledgementAfterTheWatchdogIsStillShownSentAndStored)
{
    const std::string trace = sendAndTakeTrace("hello");
    ASSERT_TRUE(testsupport::spinUntil([&] { return journaledClientId(QString::fromStdString(trace)).has_value(); }));
    // In steps, so that the connection's heartbeat keeps it open meanwhile.
    for (int64_t ms = 0; ms < MessageNotifier::kAckTimeoutMs; ms += 1'000) {
        clock.advance(1'000);
        testsupport::processEvents();
    }
    ASSERT_EQ(stateOf().items.back().localStatus, LocalStatus::failed);
    ASSERT_EQ(fake.wsConnections().size(), 1u);

    acknowledge(trace, "srv-1");
    ASSERT_TRUE(testsupport::spinUntil([&] { return stored("srv-1"); }));
    EXPECT_EQ(shownStatus("srv-1"), LocalStatus::sent);
    EXPECT_EQ(stateOf().items.size(), 1);
}

TEST_F(MessageSendHubTest, AcknowledgementAfterTheFailedBubbleWasDeletedStoresNothing)
{
    const std::string trace = sendAndTakeTrace("hello");
    for (int64_t ms = 0; ms < MessageNotifier::kAckTimeoutMs; ms += 1'000) {
        clock.advance(1'000);
        testsupport::processEvents();
    }
    const QString clientId = *stateOf().items.back().clientMsgId;
    ASSERT_EQ(stateOf().items.back().localStatus, LocalStatus::failed);
    chat->deleteFailedMessage(clientId);

    acknowledge(trace, "srv-1");
    // A later send's acknowledgement marks when the first has been handled.
    const std::string later = sendAndTakeTrace("later");
    acknowledge(later, "srv-2");
    ASSERT_TRUE(testsupport::spinUntil([&] { return stored("srv-2"); }));
    testsupport::processEvents(20);
    EXPECT_FALSE(stored("srv-1"));
    EXPECT_EQ(stateOf().items.size(), 1);
}

TEST_F(MessageSendHubTest, ASendWhoseAcknowledgementTheDropCutOffIsReplayedAndLandsOnce)
{
    const std::string trace = sendAndTakeTrace("hello");
    const size_t before = fake.wsConnections().size();
    conn->abort();
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return scope->read(wsConnStateProvider).status == WsConnStatus::reconnecting; }));
    // The watchdog's time passes before the next connection is up: the send went out, so the
    // service may have it, and it stays pending for its replay.
    clock.advance(MessageNotifier::kAckTimeoutMs);
    ASSERT_EQ(stateOf().items.back().localStatus, LocalStatus::sending);

    conn = fake.waitForWsConnection(before + 1);
    ASSERT_TRUE(conn);
    const std::optional<Json> replayed = conn->waitForClientFrame("message.send");
    ASSERT_TRUE(replayed) << "kept for replay across the reconnect";
    EXPECT_EQ((*replayed)["trace_id"], trace);
    acknowledge(trace, "srv-1");
    ASSERT_TRUE(testsupport::spinUntil([&] { return stored("srv-1"); }));
    EXPECT_EQ(shownStatus("srv-1"), LocalStatus::sent);
    EXPECT_EQ(stateOf().items.size(), 1);
}

} // namespace
} // namespace messagestest
