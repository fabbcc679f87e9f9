/*
 * Checks that removing messages keeps four places in step: the transcript in memory, the stored
 * rows, the chat's row in the list and the pending questions. It also covers filling in missing
 * audio durations. DeleteTest gives a reader for each of those places, and AudioDurationTest adds
 * voice messages and a probe that a test can hold open. Tests store their rows and then wait for
 * the seed before acting, except the one about clearing during the first load. The probe is a
 * static of MessageNotifier, so it outlives a test and has to be put back in TearDown.
 */
#include "app/core/models/agent_ask.h"
#include "app/features/chat/data/chat_message_repository.h"
#include "app/features/chat/logic/asks/inbox/agent_ask_inbox_notifier.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "tests/app/features/chat/logic/messages/recall_fixture.h"

#include <stdexcept>

namespace messagestest {
namespace {

class DeleteTest : public RecallFixture {
protected:
    void SetUp() override { start(); }
    void listChat() { scope->read(chatListProvider.notifier)->ensureChatPresent(kChat, kPeer, "Bo"); }
    void TearDown() override { MessageNotifier::audioDurationProbe = savedProbe; }

    std::vector<QString> ids()
    {
        std::vector<QString> out;
        for (const Message& m : stateOf().items) out.push_back(m.id);
        return out;
    }
    // Reads through a repository of its own on the same database, so the answer comes from the
    // stored rows and not from the notifier's state.
    std::vector<QString> storedIds()
    {
        ChatMessageRepository repo(*database());
        std::vector<QString> out;
        for (const Message& m : testsupport::runTask(repo.loadPage(kChat))) out.push_back(m.id);
        return out;
    }
    // Dereferences the lookup unchecked, so the chat must already be listed, either by listChat()
    // or by a send.
    const Chat row() { return *scope->read(chatListProvider).find(kChat); }
    // The rows go in before the wait so that the first load can pick them up.
    void storeAndSeed(const std::vector<Message>& messages)
    {
        for (const Message& m : messages) storeMessage(m);
        waitSeeded();
    }
    // The ask id appears only in the marker inside the text, while the message keeps its own id.
    // The marker's 90 seconds match the 90'000 ms the tests pass to noteAsk.
    static Message question(const QString& id, int64_t at, const QString& askId)
    {
        const QString text = "Proceed?\n\n" + buildAskMarker({.id = askId, .kind = AskKind::choice, .lines = 1,
                                                              .ttl = std::chrono::seconds(90)});
        return textMessage(id, at, text, QStringLiteral("agent"));
    }
    AgentAskInbox inbox() { return scope->read(agentAskInboxProvider); }

    // Captured while the test object is constructed, before a body can replace the probe.
    MessageNotifier::AudioDurationProbe savedProbe = MessageNotifier::audioDurationProbe;
};

TEST_F(DeleteTest, DeletingTheNewestMessageMovesTheRowToTheOneBefore)
{
    listChat();
    storeAndSeed({textMessage("m1", 1000, "first"), textMessage("m2", 2000, "second"), textMessage("m3", 3000, "third")});
    // Points the row at m3 by hand, so that deleting m3 has a matching time and preview to
    // replace: 3000 and "third" become 2000 and "second".
    scope->read(chatListProvider.notifier)->setLastMessage(kChat, 3000, "third");

    // The empty id travels with a real one: it must not keep m3 from being deleted.
    testsupport::runTask(notifier()->deleteMessages({"m3", ""}));
    EXPECT_EQ(ids(), (std::vector<QString>{"m1", "m2"}));
    EXPECT_EQ(storedIds(), (std::vector<QString>{"m1", "m2"}));
    EXPECT_EQ(row().lastMessageEmittedAt, 2000);
    EXPECT_EQ(row().lastMessagePreview, "second");

    // An older message leaves the row alone.
    testsupport::runTask(notifier()->deleteMessages({"m1"}));
    EXPECT_EQ(row().lastMessageEmittedAt, 2000);

    // m1 is already gone, so this empties the transcript. With no message left to fall back on,
    // the row returns to 0 and an empty preview.
    testsupport::runTask(notifier()->deleteMessages({"m2"}));
    EXPECT_TRUE(ids().empty());
    EXPECT_EQ(row().lastMessageEmittedAt, 0);
    EXPECT_EQ(row().lastMessagePreview, "");
}

TEST_F(DeleteTest, OnlyEmptyIdsChangeNothing)
{
    storeAndSeed({textMessage("m1", 1000)});
    const MessageState before = stateOf();
    testsupport::runTask(notifier()->deleteMessages({""}));
    testsupport::runTask(notifier()->deleteMessages({}));
    EXPECT_EQ(stateOf(), before);
    EXPECT_EQ(storedIds(), (std::vector<QString>{"m1"}));
}

TEST_F(DeleteTest, DeletingAQuestionRemovesItFromThePendingQuestions)
{
    storeAndSeed({question("q1", 1000, "ASK00000000000001"), question("q2", 2000, "ASK00000000000002")});
    auto askInbox = scope->read(agentAskInboxProvider.notifier);
    // noteAsk gets an ask id and a chat but no message id, so deleting q1 can find its ask only
    // through the marker in the text. The clock stands still here, so the first ask cannot leave
    // by expiring.
    askInbox->noteAsk("ASK00000000000001", kChat, clock.nowMs() + 90'000);
    askInbox->noteAsk("ASK00000000000002", kChat, clock.nowMs() + 90'000);

    testsupport::runTask(notifier()->deleteMessages({"q1"}));
    EXPECT_FALSE(inbox().contains("ASK00000000000001"));
    EXPECT_TRUE(inbox().contains("ASK00000000000002"));
}

TEST_F(DeleteTest, ClearingEmptiesTheConversationButNotOthers)
{
    storeAndSeed({textMessage("m1", 1000), question("q1", 2000, "ASK00000000000001")});
    // x1 and the ask noted for c2 below are the control: clearing kChat must leave both in place.
    storeMessage(textMessage("x1", 1000, "elsewhere", kPeer, "c2"));
    auto askInbox = scope->read(agentAskInboxProvider.notifier);
    askInbox->noteAsk("ASK00000000000001", kChat, clock.nowMs() + 90'000);
    askInbox->noteAsk("ASK00000000000009", "c2", clock.nowMs() + 90'000);
    // A failed bubble: the send's acknowledgement never comes. The send lists the conversation.
    testsupport::runTask(notifier()->sendText(QStringLiteral("lost"), "direct", kPeer));
    // Stops the test here if the send did not list the chat, because row() further down would
    // dereference an empty result.
    ASSERT_TRUE(scope->read(chatListProvider).find(kChat));
    clock.advance(MessageNotifier::kAckTimeoutMs);
    const QString failedClientId = *stateOf().items.back().clientMsgId;
    ASSERT_TRUE(notifier()->failedReasonFor(failedClientId));

    testsupport::runTask(notifier()->clearAll());
    EXPECT_TRUE(stateOf().items.isEmpty());
    EXPECT_FALSE(notifier()->failedReasonFor(failedClientId));
    EXPECT_FALSE(notifier()->canResendFailed(failedClientId));
    EXPECT_TRUE(storedIds().empty());
    EXPECT_EQ(inbox().keys(), QList<QString>{"ASK00000000000009"});
    EXPECT_EQ(row().lastMessageEmittedAt, 0);
    EXPECT_EQ(row().lastMessagePreview, "");
    ChatMessageRepository repo(*database());
    EXPECT_EQ(testsupport::runTask(repo.loadPage("c2")).size(), 1u);
}

TEST_F(DeleteTest, AClearWhileTheFirstLoadIsUnderWayKeepsTheConversationEmpty)
{
    listChat();
    storeMessage(textMessage("m1", 1000));
    storeMessage(textMessage("m2", 2000));
    // The first load is queued behind a held transaction when the clear comes (a quickly
    // answered read could otherwise finish before the notifier is even returned).
    Completer<void> release;
    Task<void> holding = database()->transaction([&](Tx& tx) -> Task<void> {
        co_await tx.select("SELECT 1");
        co_await release.future();
    });
    auto n = notifier();
    // If the seed had already finished, the clear would no longer overlap the first load and the
    // test would prove nothing.
    ASSERT_FALSE(stateOf().seeded);
    // Started while the transaction is held, but awaited only after the release. Awaiting it here
    // could wait forever on that transaction.
    Task<void> clearing = n->clearAll();
    release.complete();
    testsupport::runTask(std::move(holding));
    testsupport::runTask(std::move(clearing));
    waitSeeded();
    EXPECT_TRUE(stateOf().items.isEmpty());
    EXPECT_TRUE(storedIds().empty());
    // Paging back must not bring m1 or m2 back either.
    testsupport::runTask(n->loadOlder());
    EXPECT_TRUE(stateOf().items.isEmpty());
}

class AudioDurationTest : public DeleteTest {
protected:
    // The id also names the audio file, so v1 is probed as v1.m4a.
    static Message voice(const QString& id, std::optional<int64_t> duration)
    {
        Message m = textMessage(id, 1000);
        MediaFragment audio;
        audio.kind = "audio";
        audio.url = "https://cdn/" + id + ".m4a";
        audio.duration = duration;
        m.fragments = {Fragment(audio)};
        return m;
    }
    // Valid only for messages whose first fragment is media, since the cast result is dereferenced
    // unchecked.
    static std::optional<int64_t> durationOf(const Message& m)
    {
        return m.fragments.at(0).as<MediaFragment>()->duration;
    }
    // The probe answers when the test completes the returned completer.
    Completer<std::optional<int64_t>> holdProbe()
    {
        // The probe captures a copy of this completer and the test receives another. Both share
        // one result, so completing the returned copy resumes the waiting probe.
        Completer<std::optional<int64_t>> answer;
        MessageNotifier::audioDurationProbe = [this, answer](QString url) -> Task<std::optional<int64_t>> {
            probed.push_back(url);
            const auto result = co_await answer.future();
            co_return result;
        };
        return answer;
    }

    std::vector<QString> probed;
};

TEST_F(AudioDurationTest, AMissingDurationIsProbedOnceAndStored)
{
    // A stored duration of 0 counts as missing, just like no duration at all.
    storeAndSeed({voice("v1", 0)});
    auto answer = holdProbe();
    const Message held = stateOf().items.at(0);
    auto first = notifier()->ensureAudioDuration(held);
    auto second = notifier()->ensureAudioDuration(held); // another view of the same bubble
    // The first call is still suspended in the probe, so the second can finish only by returning
    // without waiting for an answer. Awaiting the first here would hang, as the answer is
    // completed further down.
    testsupport::runTask(std::move(second));
    EXPECT_EQ(probed, std::vector<QString>{"https://cdn/v1.m4a"});

    answer.complete(4'200);
    testsupport::runTask(std::move(first));
    EXPECT_EQ(durationOf(stateOf().items.at(0)), 4'200);
    // Polled because the database write may land after the call has returned.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        ChatMessageRepository repo(*database());
        return durationOf(testsupport::runTask(repo.loadPage(kChat)).at(0)) == 4'200;
    }));

    // Known durations and bubbles without audio are never probed.
    testsupport::runTask(notifier()->ensureAudioDuration(stateOf().items.at(0)));
    testsupport::runTask(notifier()->ensureAudioDuration(textMessage("t1", 1)));
    EXPECT_EQ(probed.size(), 1u);
}

TEST_F(AudioDurationTest, NoUsableAnswerChangesNothing)
{
    // Starting from no duration rather than 0 makes a wrongly stored 0 visible in the loop below.
    storeAndSeed({voice("v1", std::nullopt)});
    for (std::optional<int64_t> answer : {std::optional<int64_t>(), std::optional<int64_t>(0)}) {
        MessageNotifier::audioDurationProbe = [answer](QString) -> Task<std::optional<int64_t>> { co_return answer; };
        testsupport::runTask(notifier()->ensureAudioDuration(stateOf().items.at(0)));
        EXPECT_EQ(durationOf(stateOf().items.at(0)), std::nullopt);
    }
}

TEST_F(AudioDurationTest, AFailingProbeReachesTheCallerAndFreesTheMessage)
{
    storeAndSeed({voice("v1", 0)});
    MessageNotifier::audioDurationProbe = [](QString) -> Task<std::optional<int64_t>> {
        throw std::runtime_error("decoder missing");
        // Never reached, but it makes the lambda a coroutine. Without it the exception would be
        // thrown by the call itself instead of travelling through the task.
        co_return std::nullopt;
    };
    EXPECT_THROW(testsupport::runTask(notifier()->ensureAudioDuration(stateOf().items.at(0))), std::runtime_error);
    EXPECT_EQ(durationOf(stateOf().items.at(0)), 0);

    MessageNotifier::audioDurationProbe = [](QString) -> Task<std::optional<int64_t>> { co_return 900; };
    // The same message can be probed again, so the failure did not leave it marked as in progress.
    testsupport::runTask(notifier()->ensureAudioDuration(stateOf().items.at(0)));
    EXPECT_EQ(durationOf(stateOf().items.at(0)), 900);
}

} // namespace
} // namespace messagestest
