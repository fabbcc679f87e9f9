// Two accounts through the whole road of a message: one sends, the service accepts it, the
// other receives and stores it, its delivery reaches the sender, the sender recalls it and both
// sides purge it. The test plays the service: it answers and relays what the clients send.

#include "app/core/providers/ws_provider.h"
#include "app/features/chat/data/chat_message_repository.h"
#include "app/features/chat/logic/messages/message_notifier.h"
#include "app/features/chat/logic/messages/recall_notice.h"
#include "tests/app/bindings/root_scope_fixture.h"
#include "tests/support/fake_service/ws_frames.h"
#include "tests/support/run_task.h"

using namespace testsupport;

namespace {

std::optional<Message> storedMessage(AppAccount& a, const QString& id)
{
    std::shared_ptr<ChatMessageRepository> repo = a.scope->read(chatMessageRepositoryProvider);
    if (!repo) return std::nullopt;
    for (Message& m : runTask(repo->loadPage("c-ab")))
        if (m.id == id) return m;
    return std::nullopt;
}

std::optional<Message> shown(AppAccount& a, const QString& id)
{
    for (const Message& m : a.scope->read(messageProvider("c-ab")).items)
        if (m.id == id) return m;
    return std::nullopt;
}

class ConversationFlowTest : public RootScopeFixture {};

TEST_F(ConversationFlowTest, SendDeliverAndRecallBetweenTwoAccounts)
{
    AppAccount& alice = signIn("u-alice", "d-a1", false);
    AppAccount& bob = signIn("u-bob", "d-b1", false);
    auto aliceChat = alice.scope->read(messageProvider("c-ab").notifier);

    runTask(aliceChat->sendText("hello bob", "direct", "u-bob"));
    std::optional<Json> sent = alice.ws->waitForClientFrame("message.send");
    ASSERT_TRUE(sent.has_value());
    const std::string trace = (*sent)["trace_id"];

    // The service stores it under its own id and acknowledges it to the sender.
    Json ack = frames::envelope("message.ack", {{"message_id", "srv-1"}});
    ack["trace_id"] = trace;
    ack["chat_id"] = "c-ab";
    alice.ws->send(ack);
    ASSERT_TRUE(spinUntil([&] { return storedMessage(alice, "srv-1").has_value(); }));
    ASSERT_TRUE(spinUntil([&] { return shown(alice, "srv-1").has_value(); }));
    EXPECT_EQ(shown(alice, "srv-1")->localStatus, LocalStatus::sent);

    // ...and hands it to the peer, who stores it and reports its delivery.
    Json delivered = *sent;
    delivered["payload"]["message_id"] = "srv-1";
    delivered["chat_type"] = "direct";
    relay(alice, delivered, bob);
    ASSERT_TRUE(spinUntil([&] { return storedMessage(bob, "srv-1").has_value(); }));
    std::optional<Json> receipt = bob.ws->waitForClientFrame("message.delivered");
    ASSERT_TRUE(receipt.has_value());
    relay(bob, *receipt, alice);
    ASSERT_TRUE(spinUntil([&] {
        std::optional<Message> m = shown(alice, "srv-1");
        return m && m->localStatus == LocalStatus::delivered;
    }));

    // The sender recalls it; the service confirms to the sender and announces it to the peer.
    Task<RecallOutcome> outcome = aliceChat->sendRecall("srv-1");
    std::optional<Json> recall = alice.ws->waitForClientFrame("message.recall");
    ASSERT_TRUE(recall.has_value());
    Json announced = *recall;
    announced["chat_id"] = "c-ab";
    relay(alice, announced, alice);
    relay(alice, announced, bob);
    EXPECT_EQ(runTask(std::move(outcome)), RecallOutcome::ok);

    for (AppAccount* side : {&alice, &bob}) {
        SCOPED_TRACE(side->userId.toStdString());
        EXPECT_TRUE(spinUntil([&] { return !storedMessage(*side, "srv-1").has_value(); }));
        EXPECT_TRUE(spinUntil([&] { return !shown(*side, "srv-1").has_value(); }));
    }
    EXPECT_TRUE(shown(alice, recallNoticeRowId("srv-1")).has_value()) << "the sender's transcript shows the notice";
}

} // namespace
