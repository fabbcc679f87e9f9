/*
 * Drives the permission cards of one chat room from request to removal, on the fixture's clock and
 * fake service. Requests are pushed into the shared notifier as if they came over the wire, and a
 * room object turns those that belong to its conversation and peer into cards. Agent details come
 * from the service, so a card may appear only after the event loop has run, and the tests spin
 * before they look. Countdown, expiry and delayed replies move only when a test advances the
 * clock.
 */
#include "app/features/agents_cloud/permission/permission_card_timing.h"
#include "app/features/agents_cloud/presentation/pending_permission_cards.h"
#include "app/features/agents_cloud/presentation/permission_request_card.h"

#include "app/features/agents_cloud/data/agent_repository.h"

#include "app/core/widgets/shared/countdown_pie_painter.h"
#include "tests/app/features/contacts/logic/friends_agents_fixture.h"

#include <QLabel>
#include <QPushButton>

using testsupport::FakeResponse;

namespace {

constexpr int64_t kCardsNow = 1'700'000'000'000;

class PermissionCardsTest : public FriendsAgentsFixture {
protected:
    // The agent list is empty, so names and users have to come from the single-agent replies. The
    // user_id there is what links an agent to the peer of a room: agt_rex belongs to u_rex,
    // agt_other does not.
    PermissionCardsTest()
    {
        fake.rest("GET", "/agents").reply(FakeResponse::ok({{"agents", Json::array()}}));
        fake.rest("GET", "/agents/agt_rex").reply(FakeResponse::ok({{"agent", {{"id", "agt_rex"}, {"user_id", "u_rex"}, {"nickname", "Rex"}}}}));
        fake.rest("GET", "/agents/agt_other").reply(FakeResponse::ok({{"agent", {{"id", "agt_other"}, {"user_id", "u_other"}, {"nickname", "Mallory"}}}}));
    }
    PermissionRequestNotifier& requests() { return *scope->read(permissionRequestProvider.notifier); }
    // Feeds in a request with a fixed target. The expiry is an absolute time in milliseconds, so
    // callers add to the clock's current value. Using a known id again updates that request.
    void ask(const char* id, const char* agent, const char* chat, int64_t expiresAt, const char* operation = "friend.add")
    {
        requests().applyRequestFromWire(QString(chat), Json{{"request_id", id}, {"agent_id", agent}, {"operation", operation},
                                                            {"target", {{"label", "Pat"}, {"hint", "@pat"}}},
                                                            {"expires_at", expiresAt}});
    }
    // The default room is the chat with agt_rex's user, so requests from that agent in c-1 get a
    // card.
    std::unique_ptr<PendingPermissionCards> room(const QString& chat = "c-1", const QString& peer = "u_rex")
    {
        return std::make_unique<PendingPermissionCards>(*scope, chat, peer);
    }
    static QStringList ids(const PendingPermissionCards& cards)
    {
        QStringList out;
        for (PermissionRequestCard* c : cards.cards()) out << c->request().requestId;
        return out;
    }
    static QString text(PermissionRequestCard* card, const char* name) { return card->findChild<QLabel*>(name)->text(); }
    // Counts the decisions that reached the service for agt_rex. Logged paths carry the /v1
    // prefix, while the paths given to rest() leave it out.
    std::size_t decisions(const QString& request) const
    {
        return fake.requests("POST", "/v1/agents/agt_rex/permission-requests/" + request + "/decision").size();
    }
};

TEST(PermissionCardTimingTest, RoundsSecondsUpAndMeasuresThePieFromTheFirstDisplay)
{
    struct Case {
        int64_t expires, shown, now;
        int seconds;
        double fraction;
    };
    // The third case has 999 ms left of 8,000: the text rounds up to 1 second while the pie keeps
    // the exact 0.999 / 8. In the last case the card is first shown at its expiry, so the whole
    // span is zero and the fraction has to be 0 rather than a division by zero.
    const std::vector<Case> cases = {
        {10'000, 2'000, 2'000, 8, 1.0},  {10'000, 2'000, 6'000, 4, 0.5}, {10'000, 2'000, 9'001, 1, 0.999 / 8},
        {10'000, 2'000, 10'000, 0, 0.0}, {0, 2'000, 2'000, 0, 0.0},      {10'000, 10'000, 10'000, 0, 0.0},
    };
    for (const Case& c : cases) {
        const PermissionCardTiming t = permissionCardTiming(c.expires, c.shown, c.now);
        EXPECT_EQ(t.shownSeconds, c.seconds) << c.now;
        EXPECT_NEAR(t.fraction, c.fraction, 1e-9) << c.now;
        // The expiry instant itself already counts as expired.
        EXPECT_EQ(t.expired(), c.now >= c.expires) << c.now;
    }
}

TEST_F(PermissionCardsTest, ACardCountsDownEverySecondAndLeavesAtItsExpiry)
{
    // The request is there before the room opens, so this also covers picking up one that was
    // already pending. The 3,500 ms left round up to "4s".
    ask("r1", "agt_rex", "c-1", clock.nowMs() + 3'500);
    auto cards = room();
    ASSERT_TRUE(testsupport::spinUntil([&] { return cards->cards().size() == 1; }));
    PermissionRequestCard* card = cards->cards().front();
    EXPECT_EQ(card->objectName(), "perm-card-r1");
    EXPECT_EQ(text(card, "perm-header"), "Rex requests");
    EXPECT_EQ(text(card, "perm-operation"), "Add friend");
    EXPECT_EQ(text(card, "perm-target"), "Pat");
    EXPECT_EQ(text(card, "perm-hint"), "@pat");
    EXPECT_EQ(text(card, "perm-countdown"), "4s");
    EXPECT_DOUBLE_EQ(card->findChild<CountdownPie*>("perm-pie")->fraction(), 1.0);

    clock.advance(1'000);
    EXPECT_EQ(text(card, "perm-countdown"), "3s");
    // 2,500 of the 3,500 ms remain. The next step of 2,000 leaves 500 ms, shown as "1s", and the
    // last one goes 500 ms past the expiry.
    EXPECT_NEAR(card->findChild<CountdownPie*>("perm-pie")->fraction(), 2'500.0 / 3'500.0, 1e-9);
    clock.advance(2'000);
    EXPECT_EQ(text(card, "perm-countdown"), "1s");
    clock.advance(1'000);
    testsupport::processEvents();
    EXPECT_TRUE(cards->cards().isEmpty());
    EXPECT_TRUE(scope->read(permissionRequestProvider).isEmpty());
    EXPECT_EQ(decisions("r1"), 0u) << "an expired request is not answered";
}

TEST_F(PermissionCardsTest, OneCardPerRequestOfThisConversationInArrivalOrder)
{
    // Here the room is open first and the requests arrive while it is watching. The third belongs
    // to another chat and must not add a card.
    auto cards = room();
    ask("r1", "agt_rex", "c-1", clock.nowMs() + 60'000);
    ask("r2", "agt_rex", "c-1", clock.nowMs() + 60'000, "moment.publish");
    ask("r3", "agt_rex", "c-2", clock.nowMs() + 60'000);
    ASSERT_TRUE(testsupport::spinUntil([&] { return cards->cards().size() == 2; }));
    EXPECT_EQ(ids(*cards), (QStringList{"r1", "r2"}));
    PermissionRequestCard* first = cards->cards().front();
    clock.advance(10'000);
    // Sent again: same place, same card, the pie still measured from its first display.
    ask("r1", "agt_rex", "c-1", clock.nowMs() + 50'000, "friend.remove");
    EXPECT_EQ(ids(*cards), (QStringList{"r1", "r2"}));
    EXPECT_EQ(cards->cards().front(), first);
    EXPECT_EQ(text(first, "perm-operation"), "Delete friend");
    // The resent expiry is 50,000 ms after a 10,000 ms wait, so it is still 60,000 ms from the
    // first display and the pie stands at 50/60. Measured from the second arrival it would be full
    // again.
    EXPECT_NEAR(first->findChild<CountdownPie*>("perm-pie")->fraction(), 50.0 / 60.0, 1e-9);
}

TEST_F(PermissionCardsTest, OnlyTheConversationsOwnAgentMayAskAndARequestWithoutAgentCannotBeAnswered)
{
    auto cards = room();
    ask("spoof", "agt_other", "c-1", clock.nowMs() + 60'000);
    ask("blank", "", "c-1", clock.nowMs() + 60'000);
    // A missing card proves nothing until the other agent has been looked up, so wait for that
    // request and then let its reply be handled.
    ASSERT_TRUE(testsupport::spinUntil([&] { return fake.requests("GET", "/v1/agents/agt_other").size() == 1; }));
    testsupport::processEvents(20);
    ASSERT_EQ(ids(*cards), QStringList{"blank"}) << "another agent's request gets no card in this room";

    PermissionRequestCard* blank = cards->cards().front();
    EXPECT_EQ(text(blank, "perm-header"), "An Agent requests");
    EXPECT_FALSE(blank->answerable());
    // The card is in no visible window, where isVisible() would be false for every child.
    // isVisibleTo() asks whether the button would show if the card did.
    EXPECT_FALSE(blank->findChild<QPushButton*>("perm-allow-once")->isVisibleTo(blank));
    EXPECT_FALSE(blank->findChild<QLabel*>("perm-unanswerable")->isHidden());
    // Calls the decision directly, past the hidden buttons, to show that the card itself refuses.
    // The whole request log is then searched, since there is no agent id to build a path from.
    blank->decide(permission_decision::allowOnce);
    testsupport::processEvents(20);
    for (const auto& r : fake.requests())
        EXPECT_FALSE(r.path.contains("/permission-requests/")) << r.path.toStdString();
}

TEST_F(PermissionCardsTest, ADecisionIsSentOnceAndAFailureKeepsTheCard)
{
    // The first decision fails at once. The second succeeds, but its reply is held for 1,000 ms of
    // clock time, which keeps the card busy long enough to try another tap.
    fake.rest("POST", "/agents/agt_rex/permission-requests/r1/decision")
        .replies({FakeResponse::error(50000, "service busy"), FakeResponse::ok().after(1'000)});
    ask("r1", "agt_rex", "c-1", clock.nowMs() + 60'000);
    auto cards = room();
    ASSERT_TRUE(testsupport::spinUntil([&] { return cards->cards().size() == 1; }));
    PermissionRequestCard* card = cards->cards().front();

    card->findChild<QPushButton*>("perm-deny")->click();
    // Waiting for the request alone would be too early: the buttons come back only when the failed
    // reply has been handled.
    ASSERT_TRUE(testsupport::spinUntil([&] { return decisions("r1") == 1 && !card->busy(); }));
    EXPECT_EQ(fake.lastRequest("POST", "/v1/agents/agt_rex/permission-requests/r1/decision").body, R"({"decision":"deny_once"})");
    EXPECT_EQ(cards->cards().size(), 1) << "a failed decision keeps the card";
    EXPECT_TRUE(card->findChild<QPushButton*>("perm-deny")->isEnabled());

    card->findChild<QPushButton*>("perm-allow-always")->click();
    EXPECT_TRUE(card->busy());
    EXPECT_FALSE(card->findChild<QPushButton*>("perm-allow-once")->isEnabled());
    card->decide(permission_decision::allowOnce); // a second tap while busy
    ASSERT_TRUE(testsupport::spinUntil([&] { return decisions("r1") == 2; }));
    // Releases the held reply. The card goes away on success, and the count stays at two because
    // the tap made while busy sent nothing.
    clock.advance(1'000);
    ASSERT_TRUE(testsupport::spinUntil([&] { return cards->cards().isEmpty(); }));
    EXPECT_EQ(decisions("r1"), 2u);
    EXPECT_EQ(fake.lastRequest("POST", "/v1/agents/agt_rex/permission-requests/r1/decision").body, R"({"decision":"allow_always"})");
    EXPECT_TRUE(scope->read(permissionRequestProvider).isEmpty());
}

} // namespace
