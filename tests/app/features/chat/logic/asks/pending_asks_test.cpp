/*
 * Drives agent questions and permission requests through their providers and checks the single
 * list built from both. A virtual clock moves time by hand, so each test can state the millisecond
 * at which an entry leaves and how many timers are armed. The tests that use the container add
 * asks first, then move the clock, then read the list, its tick counter or the marks derived from
 * it. The functions for the next target and for a chat's mark are tested on plain values, with no
 * container.
 */
#include "app/features/chat/logic/asks/pending_asks_provider.h"

#include "tests/app/features/chat/logic/asks/asks_fixture.h"

using namespace askstest;

namespace {

// Keeps the list under a listener for the whole test, so timers and ticks are observed on a
// provider in use and not on separate one-off reads.
class PendingAsksTest : public AsksFixture {
protected:
    void SetUp() override
    {
        // The callback is empty because only the subscription matters; storing it in keep holds it
        // until the fixture goes away.
        keep.push_back(scope->listen(pendingAsksProvider, [](const QList<PendingAsk>&) {}));
    }
    QList<PendingAsk> pending() { return scope->read(pendingAsksProvider); }
    QStringList pendingIds()
    {
        QStringList ids;
        for (const PendingAsk& a : pending()) ids << a.id;
        return ids;
    }
};

TEST_F(PendingAsksTest, JoinsQuestionsAndPermissionRequestsByDeadline)
{
    // Added out of deadline order and from both sources in turn, so the expected order can come
    // only from sorting the joined list.
    inbox().noteAsk("ask-late", "c-1", kNow + 3000);
    permission("perm-1", "c-2", kNow + 2000);
    inbox().noteAsk("ask-early", "c-1", kNow + 1000);
    // A deadline equal to the current time already counts as over; only deadlines still ahead are
    // listed, which leaves three of the five.
    inbox().noteAsk("ask-gone", "c-1", kNow);
    permission("perm-gone", "c-2", kNow - 1);

    const QList<PendingAsk> open = pending();
    ASSERT_EQ(open.size(), 3);
    EXPECT_EQ(open[0], (PendingAsk{"ask-early", PendingAskKind::agentAsk, "c-1", kNow + 1000}));
    EXPECT_EQ(open[1], (PendingAsk{"perm-1", PendingAskKind::permission, "c-2", kNow + 2000}));
    EXPECT_EQ(open[2].id, "ask-late");
}

TEST_F(PendingAsksTest, AQuestionLeavesTheListFiftyMillisecondsAfterItsDeadlineInOneTick)
{
    // The removal tick comes 50 ms after the deadline: a1 ends at +1 and leaves at +51, a2 ends at
    // +500 and leaves at +550.
    inbox().noteAsk("a1", "c-1", kNow + 1);
    inbox().noteAsk("a2", "c-1", kNow + 500);
    EXPECT_EQ(pendingIds(), (QStringList{"a1", "a2"}));
    // Two open questions share one timer, armed for the nearest deadline.
    EXPECT_EQ(clock.pendingTimers(), 1);

    // At +50 the deadline of a1 is 49 ms past, yet the list still shows it, because it is rebuilt
    // by the tick and not by each read.
    clock.advance(50);
    EXPECT_EQ(pendingIds(), (QStringList{"a1", "a2"}));
    clock.advance(1);
    EXPECT_EQ(pendingIds(), QStringList{"a2"});
    EXPECT_EQ(scope->read(pendingAskTickerProvider), 1);
    EXPECT_TRUE(scope->read(agentAskInboxProvider).contains("a1")); // expired entries stay in the inbox

    // The clock now stands at +551, past the second tick at +550. With no question left, no timer
    // is armed again.
    clock.advance(500);
    EXPECT_TRUE(pending().isEmpty());
    EXPECT_EQ(scope->read(pendingAskTickerProvider), 2);
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(PendingAsksTest, AnEarlierPermissionRequestReArmsTheOneTimer)
{
    inbox().noteAsk("a1", "c-1", kNow + 10'000);
    // The list's timer was set for +10,050 and has to move forward to +150, or p1 would stay
    // listed long after its deadline.
    permission("p1", "c-2", kNow + 100);
    // The list's one timer, and the request map's own expiry turn.
    EXPECT_EQ(clock.pendingTimers(), 2);
    // At +150 both the list's tick and the request map's expiry have run, so the one timer left is
    // the list's, armed again for a1.
    clock.advance(150);
    EXPECT_EQ(pendingIds(), QStringList{"a1"});
    EXPECT_EQ(clock.pendingTimers(), 1);
    permissions().resolve("p1");
    // Emptying the inbox must also cancel the timer for a1, which would otherwise run at +10,050
    // with nothing to remove.
    inbox().clearForChat("c-1");
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(NextPendingAskTargetTest, CyclesThroughQuestionsThatHaveAConversation)
{
    const PendingAsk a{"A", PendingAskKind::agentAsk, "c-1", 1};
    const PendingAsk b{"B", PendingAskKind::permission, "c-2", 2};
    // Has no conversation to open, so it is passed over as a target although it stands between B
    // and C.
    const PendingAsk orphan{"X", PendingAskKind::permission, "", 3};
    const PendingAsk c{"C", PendingAskKind::agentAsk, "c-3", 4};
    const QList<PendingAsk> asks{a, b, orphan, c};
    struct Case {
        std::optional<QString> cursor;
        QString expected;
    };
    // No cursor starts at A, B steps over the orphan to C, and C wraps round to A. An unknown id
    // starts again at A, and so does X: it is in the list but is not a possible target, so its
    // place there does not lead on to C.
    for (const Case& t : std::vector<Case>{{std::nullopt, "A"}, {"A", "B"}, {"B", "C"}, {"C", "A"}, {"nope", "A"}, {"X", "A"}}) {
        SCOPED_TRACE(t.cursor.value_or("none").toStdString());
        // Asserted before the next line dereferences the optional.
        ASSERT_TRUE(nextPendingAskTarget(asks, t.cursor));
        EXPECT_EQ(nextPendingAskTarget(asks, t.cursor)->id, t.expected);
    }
    EXPECT_FALSE(nextPendingAskTarget({orphan}));
    EXPECT_FALSE(nextPendingAskTarget({}));
}

TEST_F(PendingAsksTest, TheShellMarkNeedsAQuestionWithAConversation)
{
    keep.push_back(scope->listen(pendingAskMarkProvider, [](const bool&) {}));
    EXPECT_FALSE(scope->read(pendingAskMarkProvider));
    // This request does enter the list, but the mark stays off because there is no conversation to
    // lead to.
    permission("p-orphan", "", kNow + 1000);
    EXPECT_FALSE(scope->read(pendingAskMarkProvider));
    inbox().noteAsk("a1", "c-1", kNow + 1000);
    EXPECT_TRUE(scope->read(pendingAskMarkProvider));
    // The deadline at +1000 plus the 50 ms delay: the mark goes off with the same tick that
    // shortens the list.
    clock.advance(1050);
    EXPECT_FALSE(scope->read(pendingAskMarkProvider));
}

// An empty peerType leaves the peer unset, which is how the plain group case is built.
Chat chatOf(const QString& id, const QString& type, const QString& peerType)
{
    Chat chat;
    chat.id = id;
    chat.type = type;
    if (!peerType.isEmpty()) chat.peer = ChatPeer{.id = "p", .type = peerType};
    return chat;
}

// A permission request marks its chat whatever the type or peer. An agent question needs both a
// direct chat and an agent as peer, so a group whose peer is an agent stays unmarked.
TEST(ChatHoldsPendingAskTest, AgentQuestionsMarkOnlyDirectChatsWithAnAgent)
{
    const PendingAsk ask{"a", PendingAskKind::agentAsk, "c-1", 1};
    const PendingAsk request{"p", PendingAskKind::permission, "c-1", 1};
    struct Case {
        const char* name;
        Chat chat;
        QList<PendingAsk> asks;
        bool marked;
    };
    const std::vector<Case> cases{
        {"permission in a group", chatOf("c-1", "group", ""), {request}, true},
        {"agent question in a group", chatOf("c-1", "group", "agent"), {ask}, false},
        {"agent question with an agent", chatOf("c-1", "direct", "agent"), {ask}, true},
        {"agent question with a person", chatOf("c-1", "direct", "user"), {ask}, false},
        {"permission with a person", chatOf("c-1", "direct", "user"), {request}, true},
        {"another conversation's question", chatOf("c-2", "direct", "agent"), {ask, request}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chatHoldsPendingAsk(c.chat, c.asks), c.marked) << c.name;
    }
}

TEST_F(PendingAsksTest, ARowsMarkFollowsItsOwnQuestions)
{
    const PendingAskRow row = PendingAskRow::of(chatOf("c-1", "direct", "agent"));
    std::vector<bool> seen;
    // The last argument delivers the current value at once, which gives the leading false in seen.
    keep.push_back(scope->listen(pendingAskOnRowProvider(row), [&](const bool& marked) { seen.push_back(marked); }, true));
    inbox().noteAsk("a1", "c-1", kNow + 100);
    inbox().noteAsk("other", "c-9", kNow + 200);
    inbox().noteAsk("a2", "c-1", kNow + 300);
    // Passes both removals: a1 leaves at +150 while a2 still holds the mark, and a2 leaves at
    // +350, which turns it off. The listener hears only changes of the value, so a2 arriving, a1
    // leaving and the question for c-9 add nothing to seen.
    clock.advance(400);
    EXPECT_EQ(seen, (std::vector<bool>{false, true, false}));
}

} // namespace
