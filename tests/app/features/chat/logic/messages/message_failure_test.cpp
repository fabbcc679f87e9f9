/*
 * Drives sends that fail, by a missing acknowledgement, an error frame, encryption that cannot be
 * done or a failed upload, and checks what can still be done with the bubble afterwards. Each test
 * goes through begin(), which starts the fixture, waits for the first load and keeps the notifier
 * in chat. A send is followed by two ids: the client id names its bubble, and the trace ties its
 * frame to the answer and to the journal row. The frames recorded by ws show what left, and its
 * droppedTraces show which sends were withdrawn. Time is virtual, so a watchdog fires when a test
 * advances the clock by kAckTimeoutMs.
 */
#include "app/core/crypto/providers/crypto_providers.h"
#include "app/core/e2ee_policy/providers/e2ee_providers.h"
#include "app/features/chat/logic/outbound/outbound_orchestrator.h"
#include "tests/app/features/chat/logic/messages/message_notifier_fixture.h"

namespace messagestest {
namespace {

using testsupport::FakeResponse;

// Asks for encryption in direct chats only, like the account switch turned on.
class DirectOnlyPolicy final : public E2EEPolicy {
public:
    DirectOnlyPolicy() : E2EEPolicy(nullptr) {}
    Task<bool> isEnabled() override { co_return true; }
    Task<bool> shouldEncryptFor(QString chatType) override { co_return on && chatType == QLatin1String("direct"); }
    Task<void> setEnabled(bool) override { co_return; }
    bool isEnabledSync() const override { return true; }
    // Read on each call, so a test can flip it between a send and its resend. Only
    // shouldEncryptFor looks at it; both isEnabled answers stay true.
    bool on = true;
};

class MessageFailureTest : public MessageNotifierFixture {
protected:
    void begin(std::vector<ProviderOverride> extra = {})
    {
        start(std::move(extra));
        waitSeeded();
        chat = notifier();
    }
    // Returns the client id of a bubble whose watchdog has fired. The id is taken from the last
    // item, so it must be read before anything else joins the transcript.
    QString sendAndTimeOut(const QString& text)
    {
        testsupport::runTask(chat->sendText(text, "direct", kPeer));
        const QString clientId = *stateOf().items.back().clientMsgId;
        clock.advance(MessageNotifier::kAckTimeoutMs);
        return clientId;
    }
    // The payload names no message, so the trace is the only link between the error and a bubble.
    Envelope error(const QString& trace, const char* code)
    {
        Envelope e = frame("message.error", {{"code", code}, {"reason", "nope"}}, kMe);
        e.traceId = trace;
        return e;
    }
    // Runs the task while moving virtual time, for waits on the clock (the builder's polling).
    template <typename T> void runWithTime(Task<T>&& task)
    {
        bool finished = false;
        auto wrapper = [&]() -> Task<void> {
            co_await task;
            finished = true;
        };
        auto running = wrapper();
        // At most 200 rounds of 50 ms, which is 10 seconds of virtual time. Other timers on this
        // clock, such as a watchdog, move along with it.
        for (int i = 0; i < 200 && !finished; ++i) {
            // Pending work runs before the clock moves, so a task that needs no waiting finishes
            // without being pushed past a deadline.
            testsupport::processEvents();
            clock.advance(50);
        }
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_TRUE(finished);
    }
    const Message* byClient(const QString& clientId)
    {
        // The copy in held keeps the returned pointer valid after the function ends. The next call
        // overwrites it, so a pointer from an earlier call must not be used after that.
        held = stateOf();
        for (const Message& m : held.items)
            if (m.clientMsgId == clientId) return &m;
        return nullptr;
    }

    // Deletes (or clears away) a send the watchdog gave up on.
    void removeUnansweredSend(bool clear)
    {
        begin();
        const QString clientId = sendAndTimeOut("unanswered");
        const QString trace = *ws->frames.back().traceId;
        ASSERT_EQ(chat->pendingClientIdForTrace(trace), clientId) << "a late acknowledgement could still land";
        // The journal row may be written after the send returns. Without this wait, the check for
        // its absence at the end could pass simply because it had not been written yet.
        ASSERT_TRUE(testsupport::spinUntil([&] { return journaledClientId(trace).has_value(); }));
        // Starts from an empty list, so the check below counts only what the removal itself drops.
        ws->droppedTraces.clear();

        if (clear) {
            testsupport::runTask(chat->clearAll());
        } else {
            // Unlike clearAll, this returns no task to await, so the journal row's removal is
            // polled for below.
            chat->deleteFailedMessage(clientId);
        }
        EXPECT_EQ(chat->pendingClientIdForTrace(trace), std::nullopt);
        EXPECT_EQ(ws->droppedTraces, std::vector<QString>{trace}) << "not replayed after the next reconnect";
        EXPECT_TRUE(testsupport::spinUntil([&] { return !journaledClientId(trace); }));
    }

    std::shared_ptr<MessageNotifier> chat;
    MessageState held;
};

TEST_F(MessageFailureTest, ErrorFrameFailsTheBubbleAndDropsItsJournalRow)
{
    begin();
    testsupport::runTask(chat->sendText("hi", "direct", kPeer));
    const QString trace = *ws->frames.back().traceId;
    const QString clientId = *stateOf().items.back().clientMsgId;
    ASSERT_TRUE(testsupport::spinUntil([&] { return journaledClientId(trace).has_value(); }));

    testsupport::runTask(chat->onMessageError(error(trace, "forbidden")));
    EXPECT_EQ(byClient(clientId)->localStatus, LocalStatus::failed);
    EXPECT_EQ(chat->failedReasonFor(clientId), FailedSendReason::notDelivered);
    EXPECT_TRUE(logged("message.error trace=" + trace.toStdString() + " chat=c1 code=forbidden reason=nope"));
    EXPECT_FALSE(chat->pendingClientIdForTrace(trace));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !journaledClientId(trace); }));
    // Refused, so the watchdog is gone with it.
    clock.advance(MessageNotifier::kAckTimeoutMs);
    // The one drop comes from the refusal; running past the timeout adds no second one.
    EXPECT_EQ(ws->droppedTraces.size(), 1u);
}

TEST_F(MessageFailureTest, ErrorFrameForAnUnknownTraceChangesNothing)
{
    begin();
    testsupport::runTask(chat->sendText("hi", "direct", kPeer));
    testsupport::runTask(chat->onMessageError(error("other", "forbidden")));
    // An error that matches no pending send is logged, but it must not fail whichever bubble
    // happens to be waiting.
    EXPECT_EQ(stateOf().items.back().localStatus, LocalStatus::sending);
    EXPECT_TRUE(logged("message.error trace=other"));
}

TEST_F(MessageFailureTest, ResendMakesNewIdsAndMovesTheMessageToTheEnd)
{
    begin();
    const QString oldClient = sendAndTimeOut("first");
    const QString oldTrace = *ws->frames.back().traceId;
    testsupport::runTask(chat->onReceive(frame(
        "message.send", {{"message_id", "m2"}, {"message", {{"body", {{"fragments", {{{"kind", "text"}, {"text", "later"}}}}}}}}},
        kPeer, kChat, clock.nowMs())));
    // m2 was stamped with the current time. Moving on 10 ms gives the resend a later time, so its
    // place at the end does not rest on how ties are ordered.
    clock.advance(10);

    testsupport::runTask(chat->resendFailedMessage("direct", oldClient, kPeer));
    const MessageState s = stateOf();
    // Two items, not three: the resend replaces the failed bubble instead of adding to it.
    ASSERT_EQ(s.items.size(), 2);
    const Message& resent = s.items.back();
    EXPECT_NE(resent.clientMsgId, oldClient);
    EXPECT_EQ(resent.localStatus, LocalStatus::sending);
    EXPECT_FALSE(byClient(oldClient));
    const Envelope frame = ws->frames.back();
    EXPECT_EQ(frame.traceId, oldTrace) << "unanswered, the first may have reached the service: its trace lets the "
                                          "service answer with the stored message";
    EXPECT_FALSE(frame.payload.contains("message_id"));
    EXPECT_EQ(frame.payload["message"]["body"]["fragments"][0]["text"], "first");
    EXPECT_EQ(frame.emittedAt, resent.emittedAt);
    EXPECT_FALSE(resent.metadata);
    // The kept trace now points at the new client id, so an acknowledgement of either frame finds
    // the resent bubble.
    EXPECT_EQ(s.pendingTraceToClient.value(*frame.traceId), *resent.clientMsgId);

    // The resend has its own watchdog.
    clock.advance(MessageNotifier::kAckTimeoutMs);
    EXPECT_EQ(stateOf().items.back().localStatus, LocalStatus::failed);
}

TEST_F(MessageFailureTest, ResendNeedsAPeerAndAFailedBubble)
{
    begin();
    testsupport::runTask(chat->sendText("hi", "direct", kPeer));
    const QString clientId = *stateOf().items.back().clientMsgId;
    EXPECT_FALSE(chat->canResendFailed(clientId));
    testsupport::runTask(chat->resendFailedMessage("direct", clientId, kPeer)); // not failed yet
    clock.advance(MessageNotifier::kAckTimeoutMs);
    testsupport::runTask(chat->resendFailedMessage("direct", clientId, ""));
    // Still the single original frame: the first resend was ignored because the bubble was in
    // flight, the second because the peer was empty.
    EXPECT_EQ(ws->framesOf("message.send").size(), 1u);
    EXPECT_EQ(byClient(clientId)->localStatus, LocalStatus::failed);
}

TEST_F(MessageFailureTest, ADirectSendThatCannotBeEncryptedFailsVisiblyAndNothingLeaves)
{
    auto policy = std::make_shared<DirectOnlyPolicy>();
    // The policy asks for encryption but the builder is null, so a direct text has no way to be
    // encrypted.
    begin({e2eePolicyProvider.overrideWithValue(policy), encryptedEnvelopeBuilderAsyncProvider.overrideWithValue(nullptr)});
    const auto expectNotEncrypted = [this](const QString& clientId) {
        // Returns from the lambda when the bubble is missing, which protects the dereferences
        // below.
        ASSERT_TRUE(byClient(clientId));
        EXPECT_EQ(byClient(clientId)->localStatus, LocalStatus::failed);
        EXPECT_EQ(chat->failedReasonFor(clientId), FailedSendReason::notEncrypted);
        EXPECT_FALSE(byClient(clientId)->metadata);
        EXPECT_TRUE(chat->canResendFailed(clientId));
    };

    // A fresh send, and the resend of its kept draft.
    runWithTime(chat->sendText("secret", "direct", kPeer));
    // Despite its name, this holds the bubble's client id, not the message text.
    const QString text = *stateOf().items.back().clientMsgId;
    expectNotEncrypted(text);
    runWithTime(chat->resendFailedMessage("direct", text, kPeer));
    // A resend that fails again leaves a bubble with a new client id, so the id is read afresh
    // from the last item.
    expectNotEncrypted(*stateOf().items.back().clientMsgId);
    EXPECT_TRUE(ws->framesOf("message.send").empty());

    // A plain send that timed out and is resent once encryption is on for the chat.
    policy->on = false;
    runWithTime(chat->sendText("earlier", "direct", kPeer));
    const QString earlier = *stateOf().items.back().clientMsgId;
    clock.advance(MessageNotifier::kAckTimeoutMs);
    // This one frame is the plain send made while the policy was off. The count must still be 1
    // after the refused resend, which shows that the text did not go out plain a second time.
    ASSERT_EQ(ws->framesOf("message.send").size(), 1u);
    policy->on = true;
    runWithTime(chat->resendFailedMessage("direct", earlier, kPeer));
    expectNotEncrypted(*stateOf().items.back().clientMsgId);
    EXPECT_EQ(ws->framesOf("message.send").size(), 1u);

    // Media goes plain by design and is unaffected.
    testsupport::runTask(chat->sendImage("PNG", {}, "direct", 1, "/p/a.png", "image/png", kPeer, 1));
    const QString image = *stateOf().items.back().clientMsgId;
    clock.advance(MessageNotifier::kAckTimeoutMs);
    runWithTime(chat->resendFailedMessage("direct", image, kPeer));
    EXPECT_FALSE(stateOf().items.back().metadata);
    EXPECT_EQ(stateOf().items.back().fragments[0].as<MediaFragment>()->url, "/files/a.png");
    // Looks through every frame of the test, so the text cannot have slipped out with a later send
    // either.
    for (const Envelope& frame : ws->frames) EXPECT_EQ(frame.payload.dump().find("secret"), std::string::npos);
}

TEST_F(MessageFailureTest, ResendAfterARefusalTakesANewTrace)
{
    begin();
    testsupport::runTask(chat->sendText("first", "direct", kPeer));
    const QString clientId = *stateOf().items.back().clientMsgId;
    const QString trace = *ws->frames.back().traceId;
    testsupport::runTask(chat->onMessageError(error(trace, "rate_limited")));
    testsupport::runTask(chat->resendFailedMessage("direct", clientId, kPeer));
    // A refusal settles the old trace, whereas an unanswered send keeps its trace when it is
    // resent.
    EXPECT_NE(ws->frames.back().traceId, trace);
}

TEST_F(MessageFailureTest, DeletingAnUnansweredSendForgetsItsTrace) { removeUnansweredSend(false); }

TEST_F(MessageFailureTest, ClearingTheConversationForgetsTheTraceOfAnUnansweredSend) { removeUnansweredSend(true); }

TEST_F(MessageFailureTest, DeleteFailedMessageForgetsTheBubbleAndItsDraft)
{
    begin();
    // The failed upload fails the bubble straight away, with no need to advance the clock.
    fake.route("POST", "/media/upload").reply(FakeResponse::status(500));
    testsupport::runTask(chat->sendImage("PNG", {}, "direct", 1, "/p/a.png", "image/png", kPeer, 1));
    const QString clientId = *stateOf().items.back().clientMsgId;
    // Shows that a draft was kept, so the same check turning false at the end is the work of the
    // deletion.
    ASSERT_TRUE(chat->canResendFailed(clientId));
    chat->deleteFailedMessage(clientId);
    EXPECT_TRUE(stateOf().items.isEmpty());
    EXPECT_FALSE(chat->failedReasonFor(clientId));
    EXPECT_FALSE(chat->canResendFailed(clientId));
}

} // namespace
} // namespace messagestest
