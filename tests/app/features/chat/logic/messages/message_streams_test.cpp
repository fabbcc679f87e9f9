/*
 * Feeds stream frames into a conversation's notifier and checks how they build up a bubble and how
 * a final reply takes it over. A stream is opened by its created frame or by its first delta,
 * grows with each delta, and is closed by a done or failed frame. A finished stream stays tracked,
 * so that a reply from the same sender under another id can still replace its bubble. The helpers
 * run each frame's handler to its end, so the order of calls in a test is the order in which the
 * frames take effect.
 */
#include "app/core/providers/typing_status_provider.h"
#include "app/features/chat/logic/messages/message_provider.h"
#include "tests/app/features/chat/logic/messages/message_notifier_fixture.h"

namespace messagestest {
namespace {

const QString kAgent = QStringLiteral("agent-1");

class MessageStreamsTest : public MessageNotifierFixture {
protected:
    void SetUp() override
    {
        start();
        waitSeeded();
        chat = notifier();
    }
    // Opens the stream with no fragments and sequence 0, which is the number that deltas without a
    // sequence count on from.
    void created(const QString& id, int64_t at = 1000, const QString& sender = kAgent)
    {
        testsupport::runTask(chat->onStreamStart(frame(
            "message.created",
            {{"message_id", json::toStd(id)},
             {"message", {{"body", {{"fragments", Json::array()}}}, {"streaming", {{"status", "streaming"}, {"sequence", 0}}}}}},
            sender, kChat, at)));
    }
    // Without a sequence the "streaming" object is left out, so the notifier has to number the
    // delta itself.
    void delta(const QString& id, Json fragments, std::optional<int64_t> sequence = std::nullopt)
    {
        Json payload{{"message_id", json::toStd(id)}, {"fragments", std::move(fragments)}};
        if (sequence) payload["streaming"] = {{"sequence", *sequence}};
        testsupport::runTask(chat->onStreamDelta(frame("message.add", payload, kAgent)));
    }
    static Json text(const char* piece) { return Json::array({{{"kind", "text"}, {"delta", piece}}}); }
    void done(const QString& id) { testsupport::runTask(chat->onStreamDone(frame("message.done", {{"message_id", json::toStd(id)}}, kAgent))); }
    void reply(const QString& id, const QString& body, int64_t at, const QString& sender = kAgent)
    {
        testsupport::runTask(chat->onReply(frame(
            "message.reply",
            {{"message_id", json::toStd(id)},
             {"message", {{"body", {{"fragments", {{{"kind", "text"}, {"text", json::toStd(body)}}}}}}}}},
            sender, kChat, at)));
    }
    // Searches a copy of the state kept in a member, so the reference stays valid until the next
    // call. A missing id records a failure and returns a static empty message, which lets the test
    // go on without a dangling reference.
    const Message& item(const QString& id)
    {
        held = stateOf();
        for (const Message& m : held.items)
            if (m.id == id) return m;
        static Message none;
        ADD_FAILURE() << "no item " << id.toStdString();
        return none;
    }
    // Gives one "id:text" entry for each text fragment in list order. Other fragment kinds are
    // skipped, so a single comparison covers order, ids and content.
    QStringList texts()
    {
        QStringList out;
        for (const Message& m : stateOf().items)
            for (const Fragment& f : m.fragments)
                if (const auto* t = f.as<TextFragment>()) out << m.id + ":" + t->text;
        return out;
    }

    std::shared_ptr<MessageNotifier> chat;
    MessageState held;
};

TEST_F(MessageStreamsTest, TextDeltasGrowOneFragmentWithRunningSequences)
{
    created("s1");
    delta("s1", text("Hel"));
    delta("s1", text("lo"));
    delta("s1", text("!"));
    const Message& m = item("s1");
    ASSERT_EQ(m.fragments.size(), 1u);
    EXPECT_EQ(m.fragments[0].as<TextFragment>()->text, "Hello!");
    // The stream was created at 0 and three deltas came without a number, so each one added 1.
    EXPECT_EQ(m.streaming.sequence, 3);
    EXPECT_EQ(m.localStatus, LocalStatus::streaming);
}

TEST_F(MessageStreamsTest, GivenSequenceIsRecordedAndCountingGoesOnFromIt)
{
    created("s1");
    delta("s1", text("a"), 10);
    EXPECT_EQ(item("s1").streaming.sequence, 10);
    // After an explicit 10 the next delta without a number becomes 11, not 2, so the count follows
    // the last recorded value and not the number of deltas.
    delta("s1", text("b"));
    EXPECT_EQ(item("s1").streaming.sequence, 11);
}

TEST_F(MessageStreamsTest, NonTextFragmentEndsTheRunningText)
{
    created("s1");
    delta("s1", text("see "));
    delta("s1", Json::array({{{"kind", "link_preview"}, {"url", "https://example.org"}}}));
    delta("s1", text("and more"));
    const Message& m = item("s1");
    // The link stands between the two texts. Joining "and more" to "see " would move it in front
    // of the link, so a new text fragment is started.
    ASSERT_EQ(m.fragments.size(), 3u);
    EXPECT_TRUE(m.fragments[1].as<LinkPreviewFragment>());
    EXPECT_EQ(m.fragments[2].as<TextFragment>()->text, "and more");
}

TEST_F(MessageStreamsTest, DeltaOfAnUnknownStreamStartsItsBubble)
{
    // No created frame came before this one, as when the conversation is opened in the middle of a
    // stream. The delta has to create both the bubble and its tracking entry, and it keeps its own
    // sequence of 4.
    delta("s9", text("from the middle"), 4);
    const Message& m = item("s9");
    EXPECT_EQ(m.streaming.status, StreamingStatus::streaming);
    EXPECT_EQ(m.streaming.sequence, 4);
    EXPECT_EQ(m.localStatus, LocalStatus::streaming);
    EXPECT_TRUE(stateOf().streamingById.contains("s9"));
    EXPECT_EQ(texts(), QStringList{"s9:from the middle"});
}

TEST_F(MessageStreamsTest, DoneMarksSentAndFailedStopsTracking)
{
    created("s1");
    created("s2");
    delta("s1", text("x"));
    done("s1");
    EXPECT_EQ(item("s1").streaming.status, StreamingStatus::done);
    EXPECT_EQ(item("s1").localStatus, LocalStatus::sent);
    EXPECT_EQ(chat->sealedMessageById("s1")->streaming.status, StreamingStatus::done);

    testsupport::runTask(chat->onStreamFailed(frame("message.failed", {{"message_id", "s2"}}, kAgent)));
    EXPECT_EQ(item("s2").localStatus, LocalStatus::failed);
    // Unlike a finished stream, a failed one is no longer tracked; its bubble stays in the list as
    // failed.
    EXPECT_FALSE(stateOf().streamingById.contains("s2"));
    // Frames without an id change nothing.
    testsupport::runTask(chat->onStreamDone(frame("message.done", Json::object(), kAgent)));
    EXPECT_EQ(stateOf().items.size(), 2);
}

TEST_F(MessageStreamsTest, ThirtyThirdStreamPushesOutTheEarliestButKeepsItsBubble)
{
    // Each stream starts one millisecond after the last, so the insertion order and the order by
    // time agree.
    for (int i = 0; i < 33; ++i) created(QString("s%1").arg(i), 1000 + i);
    const MessageState s = stateOf();
    // The limit is 32 tracked streams, so the 33rd pushes out s0. That ends the tracking of s0 but
    // must not remove its message from the transcript.
    EXPECT_EQ(s.streamingById.size(), 32u);
    EXPECT_FALSE(s.streamingById.contains("s0"));
    EXPECT_EQ(s.items.size(), 33);
}

TEST_F(MessageStreamsTest, ReplyJoinsTheFinishedStreamOfItsSender)
{
    created("s1", 1000);
    delta("s1", text("draft"));
    done("s1");
    reply("r1", "final", 1100);
    // The reply has its own id but comes from the sender of the finished stream, so it replaces
    // "draft" instead of adding a second bubble, and the tracking ends.
    EXPECT_EQ(texts(), QStringList{"r1:final"});
    EXPECT_TRUE(stateOf().streamingById.empty());
}

TEST_F(MessageStreamsTest, ReplyWithTheStreamIdReplacesItAndEndsTracking)
{
    created("s1", 1000);
    delta("s1", text("partial"));
    // With the same id no done frame is needed: the complete text replaces the partial one and
    // closes the stream.
    reply("s1", "complete", 1000);
    EXPECT_EQ(texts(), QStringList{"s1:complete"});
    EXPECT_TRUE(stateOf().streamingById.empty());
}

TEST_F(MessageStreamsTest, ReplyOfAnotherSenderNeverTakesAStreamsBubble)
{
    created("s1", 1000, kAgent);
    delta("s1", text("agent's"));
    done("s1");
    reply("r1", "someone else's", 1100, QStringLiteral("agent-2"));
    EXPECT_EQ(texts(), (QStringList{"s1:agent's", "r1:someone else's"}));
    // The finished stream remains tracked, since the reply came from another sender and its own
    // may still follow.
    EXPECT_TRUE(stateOf().streamingById.contains("s1"));
}

TEST_F(MessageStreamsTest, ReplyUnderAnotherIdLeavesAStreamStillOpen)
{
    created("s1", 1000);
    delta("s1", text("still"));
    reply("r1", "other answer", 1100);
    // The stream has not finished, so the reply must leave it in place; this further delta proves
    // that it can still grow.
    delta("s1", text(" going"));
    EXPECT_EQ(texts(), (QStringList{"s1:still going", "r1:other answer"}));
    EXPECT_EQ(item("s1").streaming.status, StreamingStatus::streaming);
    EXPECT_TRUE(stateOf().streamingById.contains("s1"));
}

TEST_F(MessageStreamsTest, ReplyWithoutAStreamIsAppended)
{
    reply("r1", "plain", 1100);
    EXPECT_EQ(texts(), QStringList{"r1:plain"});
}

TEST_F(MessageStreamsTest, ThinkingWhileTypingOrStreaming)
{
    // The subscription is held to the end of the test, so the provider stays in use between the
    // reads.
    auto sub = scope->listen(agentThinkingProvider(kChat), [](const bool&) {});
    EXPECT_FALSE(scope->read(agentThinkingProvider(kChat)));

    Json typing{{"version", "2"}, {"event", "typing.update"}, {"emitted_at", 1}, {"chat_id", "c1"},
                {"sender", {{"id", "agent-1"}}}, {"payload", {{"is_typing", true}}}};
    scope->read(typingStatusProvider.notifier)->apply(Envelope::fromJson(typing));
    EXPECT_TRUE(scope->read(agentThinkingProvider(kChat)));
    // Typing is ended by time alone here, as no frame says that it stopped. One millisecond past
    // the lifetime plus the sweep's slack is enough for the state to have been cleared.
    clock.advance(TypingNotifier::kTypingTtlMs + TypingNotifier::kSweepSlackMs + 1);
    EXPECT_FALSE(scope->read(agentThinkingProvider(kChat)));

    created("s1");
    EXPECT_TRUE(scope->read(agentThinkingProvider(kChat)));
    // The finished stream may still be tracked while it waits for its reply, so thinking has to
    // depend on the stream's status and not on its presence.
    done("s1");
    EXPECT_FALSE(scope->read(agentThinkingProvider(kChat)));
}

} // namespace
} // namespace messagestest
