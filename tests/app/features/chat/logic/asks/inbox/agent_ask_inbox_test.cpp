/*
 * Tests the inbox of pending agent questions on its own, in a bare provider scope without
 * overrides. Questions are noted with a conversation and a deadline, and leave singly, as a set of
 * resolved ids, or with their whole conversation. A listener counts the published states, because
 * the inbox must notify only when its content really changes.
 */
#include "app/features/chat/logic/asks/inbox/agent_ask_inbox_notifier.h"

#include <gtest/gtest.h>

namespace {

class AgentAskInboxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Starts counting with the first change; the initial empty state is not counted. The
        // subscription is a member so that it lasts for the whole test.
        sub = scope.listen(agentAskInboxProvider, [this](const AgentAskInbox*, const AgentAskInbox&) { ++publishes; });
    }
    AgentAskInboxNotifier& inbox() { return *scope.read(agentAskInboxProvider.notifier); }
    AgentAskInbox state() { return scope.read(agentAskInboxProvider); }

    ProviderContainer scope;
    ProviderSubscription sub;
    int publishes = 0;
};

TEST_F(AgentAskInboxTest, NotesAgentQuestionsAndKeepsTheFirstDeadline)
{
    inbox().noteAsk("a1", "c1", 1000);
    // A repeated id changes nothing: both the first conversation and the first deadline, 1000,
    // stay.
    inbox().noteAsk("a1", "c2", 5000);
    // A question without an id or without a conversation is ignored, so four calls give one entry
    // and one publish.
    inbox().noteAsk("", "c1", 1000);
    inbox().noteAsk("a2", "", 1000);

    ASSERT_EQ(state().size(), 1);
    EXPECT_EQ(state().value("a1"), (PendingAsk{"a1", PendingAskKind::agentAsk, "c1", 1000}));
    EXPECT_EQ(publishes, 1);
}

TEST_F(AgentAskInboxTest, ResolvingPublishesOnlyWhenSomethingWasPending)
{
    inbox().noteAsk("a1", "c1", 1000);
    inbox().noteAsk("a2", "c1", 2000);
    inbox().noteAsk("a3", "c2", 3000);
    publishes = 0;

    inbox().resolveAsk("unknown");
    inbox().reconcileResolved({"x", "y"});
    EXPECT_EQ(publishes, 0);

    inbox().resolveAsk("a1");
    // Unknown ids in the set are skipped, and a2 and a3 leave in a single publish; with a1 before
    // them that makes 2.
    inbox().reconcileResolved({"x", "a2", "a3"});
    EXPECT_TRUE(state().isEmpty());
    EXPECT_EQ(publishes, 2);
}

TEST_F(AgentAskInboxTest, ClearForChatDropsOnlyThatConversation)
{
    inbox().noteAsk("a1", "c1", 1000);
    inbox().noteAsk("a2", "c2", 2000);
    inbox().noteAsk("a3", "c1", 3000);
    publishes = 0;

    inbox().clearForChat("other");
    EXPECT_EQ(publishes, 0);

    // Both questions of c1 go in one publish, not one for each.
    inbox().clearForChat("c1");
    EXPECT_EQ(state().keys(), QList<QString>{"a2"});
    EXPECT_EQ(publishes, 1);
}

TEST_F(AgentAskInboxTest, ServesAsTheHubsSink)
{
    // Holds the notifier through the sink interface alone; calls made this way must change the
    // same state the provider publishes.
    std::shared_ptr<AgentAskSink> sink = scope.read(agentAskInboxProvider.notifier);
    sink->noteAsk("a1", "c1", 1000);
    EXPECT_TRUE(state().contains("a1"));
    sink->resolveAsk("a1");
    EXPECT_TRUE(state().isEmpty());
}

} // namespace
