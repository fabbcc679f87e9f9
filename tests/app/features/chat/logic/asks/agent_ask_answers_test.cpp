/*
 * Covers how answers to agent questions are recognised and where they are sent. Markers in
 * received messages feed a map from question to outcome for each conversation, and the signed-in
 * user's answers in an open conversation also remove the question from the inbox. The last tests
 * check the plain functions that build the reply reference and choose the recipient of an answer.
 */
#include "app/features/chat/logic/asks/agent_ask_answer.h"
#include "app/features/chat/logic/asks/agent_ask_resolution_provider.h"
#include "app/features/chat/logic/asks/pending_asks_provider.h"

#include "tests/app/features/chat/logic/asks/asks_fixture.h"

using namespace askstest;
using testsupport::processEvents;
using testsupport::runTask;

namespace {

class AgentAskAnswersTest : public AsksFixture {
protected:
    AgentAskResolutions answersIn(const QString& chatId) { return scope->read(agentAskResolutionProvider(chatId)); }
};

TEST_F(AgentAskAnswersTest, OnlyTheAskingAgentOrTheSignedInUserSettlesAQuestion)
{
    receive("c-1", "m1", "u-agent", "Run it?\n\n" + buildAskMarker({.id = "ask-1", .kind = AskKind::permission, .lines = 1}));
    // Neither of these settles anything: u-other is not the asker of ask-1, and nobody asked
    // ask-2.
    receive("c-1", "m2", "u-other", answerText("ask-1", "allow"));
    receive("c-1", "m3", "u-other", answerText("ask-2", "deny"));
    // A reply marker for a question nobody in the transcript asked settles nothing.
    receive("c-1", "m3b", "u-agent", answerText("ask-9", "deny"));
    EXPECT_TRUE(answersIn("c-1").isEmpty());

    // The agent's own reply marker settles its question.
    receive("c-1", "m4", "u-agent", answerText("ask-1", "deny"));
    EXPECT_EQ(answersIn("c-1"), (AgentAskResolutions{{"ask-1", "deny"}}));
    // The user's later answer replaces the agent's, so the outcome goes from deny to allow_always.
    receive("c-1", "m5", kMe, answerText("ask-1", "allow_always"));
    EXPECT_EQ(answersIn("c-1"), (AgentAskResolutions{{"ask-1", "allow_always"}}));
}

TEST_F(AgentAskAnswersTest, AnswersInTheOpenConversationLeaveThePendingList)
{
    // The subscription has to last for the whole test, so it goes into the fixture's list, which
    // is emptied before the scope is destroyed.
    keep.push_back(scope->listen(pendingAsksProvider, [](const QList<PendingAsk>&) {}));
    // The deadlines lie a minute ahead and the test never advances the clock, so a question can
    // only leave the inbox by being answered.
    inbox().noteAsk("ask-1", "c-1", kNow + 60'000);
    inbox().noteAsk("ask-2", "c-1", kNow + 60'000);
    inbox().noteAsk("ask-3", "c-2", kNow + 60'000);
    receive("c-1", "m0", kMe, answerText("ask-2", "allow")); // already answered before the room opened

    openChat("c-1");
    // Events are run before the check, which leaves room for the removal to happen after the
    // conversation opens rather than within openChat.
    processEvents();
    EXPECT_FALSE(scope->read(agentAskInboxProvider).contains("ask-2"));

    receive("c-1", "m1", "u-other", answerText("ask-1", "allow"));
    EXPECT_TRUE(scope->read(agentAskInboxProvider).contains("ask-1"));
    // The user's own answer is enough here, though the question itself never arrived in this
    // transcript; the one from u-other above was not.
    receive("c-1", "m2", kMe, answerText("ask-1", "allow"));
    EXPECT_FALSE(scope->read(agentAskInboxProvider).contains("ask-1"));

    // A conversation that is not open is left to the hub.
    receive("c-2", "m3", kMe, answerText("ask-3", "allow"));
    EXPECT_TRUE(scope->read(agentAskInboxProvider).contains("ask-3"));
    openChat("c-2");
    processEvents();
    EXPECT_FALSE(scope->read(agentAskInboxProvider).contains("ask-3"));
}

TEST(AskAnswerReplyRefTest, QuotesTheQuestionOnceItHasAnId)
{
    Message q;
    q.chatId = "c-1";
    q.senderId = "u-agent";
    q.senderDisplayName = QString("Helper");
    q.fragments = {TextFragment{"May I?"}};
    // Without a message id there is nothing to point at, so no reference is made.
    EXPECT_FALSE(askAnswerReplyRef(q));
    q.id = "m-1";
    EXPECT_EQ(askAnswerReplyRef(q), (ReplyRef{"m-1", QString("u-agent"), QString("Helper"), q.fragments}));
}

TEST(AskAnswerTargetTest, AGroupQuestionIsAnsweredInTheGroup)
{
    Chat group;
    group.id = "g-1";
    group.type = "group";
    Chat direct;
    direct.id = "c-1";
    Message q;
    q.senderId = "u-agent";
    struct Case {
        QString chatId;
        AskAnswerTarget expected;
    };
    // A conversation missing from the list is treated as direct, so "unlisted" is answered to the
    // question's sender, just like c-1, whose type was left at its default.
    for (const Case& c : std::vector<Case>{{"g-1", {"group", "g-1"}}, {"c-1", {"direct", "u-agent"}}, {"unlisted", {"direct", "u-agent"}}}) {
        q.chatId = c.chatId;
        EXPECT_EQ(askAnswerTarget(q, {direct, group}), c.expected) << c.chatId.toStdString();
    }
}

} // namespace
