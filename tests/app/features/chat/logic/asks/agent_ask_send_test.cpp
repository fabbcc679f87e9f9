/*
 * Sends an answer to an agent question and inspects the realtime frame that results. The
 * conversation list is given a group row first, then one direct and one group question are
 * answered through the provider scope. The recording send port captures the frame, whose
 * recipient, conversation, quoted question and text are compared. Sending also starts REST
 * requests in the background, so the test ends by waiting for them.
 */
#include "app/features/chat/logic/asks/agent_ask_answer.h"

#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "tests/app/features/chat/logic/asks/asks_fixture.h"

using namespace askstest;
using testsupport::runTask;

namespace {

Message question(const QString& id, const QString& chatId, const QString& agent)
{
    Message m;
    m.id = id;
    m.chatId = chatId;
    m.senderId = agent;
    m.senderDisplayName = QString("Helper");
    m.fragments = {TextFragment{"May I?"}};
    return m;
}

using AgentAskSendTest = AsksFixture;

TEST_F(AgentAskSendTest, AnswerRepliesToTheQuestionInItsOwnConversation)
{
    // The group's row, as a message into it makes it.
    runTask(scope->read(chatListProvider.notifier)->onIncomingMessage("g-1", kNow, "hi", "u-agent", {}, "group", false));
    // Without this row g-1 would count as a direct conversation, and its answer would be addressed
    // to u-agent.
    ASSERT_TRUE(scope->read(chatListProvider).find("g-1"));

    struct Case {
        const char* name;
        Message question;
        ChatRef to;
    };
    const std::vector<Case> cases{
        {"direct", question("m-q1", "c-1", "u-agent"), ChatRef{"u-agent", "direct"}},
        {"group", question("m-q2", "g-1", "u-agent"), ChatRef{"g-1", "group"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's frame, so the size check below means one frame for each
        // answer.
        ws->frames.clear();
        runTask(sendAgentAskAnswer(*scope, c.question, "allow"));
        ASSERT_EQ(ws->frames.size(), 1u);
        const Envelope& sent = ws->frames.front();
        // The recipient differs from the conversation in the direct case: the frame goes to
        // u-agent but carries chat id c-1.
        EXPECT_EQ(sent.to, c.to);
        EXPECT_EQ(sent.chatId, c.question.chatId);
        const Json& reply = sent.payload["message"]["context"]["reply"];
        EXPECT_EQ(reply, ReplyRef::quoting(c.question).toJson());
        EXPECT_EQ(sent.payload["message"]["body"]["fragments"][0]["text"], "allow");
    }
    // The list's row refreshes the sends started are answered before the scope goes.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        return !fake.requests("GET", "/v1/conversations/c-1").empty() && !fake.requests("GET", "/v1/conversations/g-1").empty();
    }));
    // A recorded request does not mean its reply has been handled, so some more events are run
    // before teardown.
    testsupport::processEvents(10);
}

} // namespace
