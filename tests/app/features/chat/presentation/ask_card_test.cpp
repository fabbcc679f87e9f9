// The agent question card on the virtual clock: countdown units and ticks, reserved widths,
// answers and their texts, a second tap while busy, a failing answer, outcomes and the button
// row's layout.
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/features/chat/logic/asks/ask_countdown.h"
#include "app/features/chat/presentation/ask_card/agent_ask_card.h"
#include "app/features/chat/presentation/ask_card/agent_card_actions.h"
#include "platform/async/completer.h"
#include "platform/time/virtual_clock.h"
#include "platform/widgets/snack_host.h"
#include "tests/support/run_task.h"
#include "tests/app/features/chat/presentation/screens_fixture.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// Only kind, lifetime and options vary between the tests' cards. A permission card leaves the
// options empty, as its three buttons come from the kind.
AskCardContent askCardOf(AskKind kind, seconds ttl, QStringList options = {})
{
    AskCardContent c;
    c.marker.id = QStringLiteral("Q1");
    c.marker.kind = kind;
    c.marker.ttl = ttl;
    c.title = QStringLiteral("May I run this?");
    c.bodyLines = {QStringLiteral("rm -rf build")};
    c.options = options;
    return c;
}

// The answer callback holds this fixture's address, so a card must go before the fixture does;
// each test keeps its card in a local for that.
class AskCardTest : public ::testing::Test {
protected:
    std::unique_ptr<AgentAskCard> card(AskCardContent content, std::optional<QString> outcome = std::nullopt)
    {
        auto c = std::make_unique<AgentAskCard>(AgentAskCardInputs{
            .content = std::move(content),
            .sentAtMs = clock.nowMs(),
            .resolvedOutcome = std::move(outcome),
            .answer = [this](QString a) -> Task<void> {
                // Recorded before the wait and the throw, so the list holds each answer the card
                // started, held and failed ones included.
                sent << a;
                if (gate) co_await gate->future();
                if (failNext) {
                    // Cleared before the throw, so one answer fails and the next tap goes through.
                    failNext = false;
                    throw std::runtime_error("offline");
                }
            }});
        c->resize(420, 200);
        // The card is its own top-level window here, so it hosts the snack bars that the failing
        // answer's test looks for under its window.
        SnackHost::install(c.get());
        c->show();
        return c;
    }
    VirtualClock clock;
    // Declared after the clock it refers to, so it is destroyed first.
    ScopedClock useClock{clock};
    QStringList sent;
    std::optional<Completer<void>> gate;
    bool failNext = false;
};

} // namespace

TEST(AskCountdown, ReadingsAndWidestValues)
{
    using U = AskCountdownUnit;
    // Below 120,000 ms the reading is whole seconds rounded down, and a negative rest reads 0.
    // Minutes stay at 59 right up to the hour, so 60 is never shown. Hours round up: one
    // millisecond over an hour reads 2.
    const std::vector<std::tuple<int64_t, U, int64_t>> readings = {
        {0, U::seconds, 0},          {-5, U::seconds, 0},        {90'000, U::seconds, 90},
        {119'999, U::seconds, 119},  {120'000, U::minutes, 2},   {300'000, U::minutes, 5},
        {3'570'000, U::minutes, 59}, {3'599'999, U::minutes, 59}, {3'600'000, U::hours, 1},
        {7'200'000, U::hours, 2},    {3'600'001, U::hours, 2}};
    for (const auto& [ms, unit, n] : readings) {
        const auto r = askCountdownReading(milliseconds(ms));
        EXPECT_EQ(r.first, unit) << ms;
        EXPECT_EQ(r.second, n) << ms;
    }
    // The widest value is the largest number a unit can show within that lifetime. Of 300 s,
    // seconds appear only under the two-minute limit, hence 119; of 7200 s, minutes appear only
    // under an hour, hence 59.
    EXPECT_EQ(askCountdownWidestValue(seconds(90), U::seconds), 90);
    EXPECT_EQ(askCountdownWidestValue(seconds(300), U::seconds), 119);
    EXPECT_EQ(askCountdownWidestValue(seconds(300), U::minutes), 5);
    EXPECT_EQ(askCountdownWidestValue(seconds(7200), U::minutes), 59);
    EXPECT_EQ(askCountdownWidestValue(seconds(7200), U::hours), 2);
    // A total of zero gives 0 instead of a division by zero.
    EXPECT_EQ(askCountdownFraction(milliseconds(5), milliseconds(0)), 0);
    EXPECT_EQ(askCountdownFraction(milliseconds(45'000), milliseconds(90'000)), 0.5);
}

TEST(AskCountdown, OutcomeLabels)
{
    const AskOutcomeLabels l{"Allow", "Always allow", "Deny"};
    const QStringList opts{"red", "green", "blue"};
    EXPECT_EQ(askOutcomeLabel("allow", opts, l), "Allow");
    EXPECT_EQ(askOutcomeLabel("allow_always", opts, l), "Always allow");
    // Choice numbers count from one, so 2 is the second option. A number past the list, like an
    // unknown word, comes back as it was given.
    EXPECT_EQ(askOutcomeLabel("choice:2", opts, l), "green");
    EXPECT_EQ(askOutcomeLabel("choice:9", opts, l), "choice:9");
    EXPECT_EQ(askOutcomeLabel("maybe", opts, l), "maybe");
}

TEST_F(AskCardTest, NinetySecondsCountInSecondsEverySecondThenExpire)
{
    auto c = card(askCardOf(AskKind::permission, seconds(90)));
    EXPECT_TRUE(c->live());
    EXPECT_EQ(c->countdownText(), "90s");
    // The reserve has an 8 for each digit of the widest value, so the label keeps its room as the
    // number shrinks: 90 gives 88s, and 119 gives the 888s of the five-minute card.
    EXPECT_EQ(c->countdownReserveText(), "88s");
    EXPECT_EQ(c->tickPeriodMs(), 1000);
    EXPECT_EQ(c->answerTexts(), QStringList({"Allow", "Always allow", "Deny"}));
    clock.advance(30'000);
    EXPECT_EQ(c->countdownText(), "60s");
    // Together with the 30 s before, this uses up all 90 s. The card expires by its own clock,
    // without an outcome being set.
    clock.advance(60'000);
    EXPECT_FALSE(c->live());
    EXPECT_EQ(c->tickPeriodMs(), 0);
    EXPECT_EQ(c->resolvedText(), "Expired · treated as denied");
    EXPECT_DOUBLE_EQ(c->cardOpacity(), 0.62);
    // An expired card has no action row at all, so callers must check for null.
    EXPECT_EQ(c->actions(), nullptr);
}

TEST_F(AskCardTest, FiveMinutesTickEveryTwentySecondsThenSwitchToSeconds)
{
    auto c = card(askCardOf(AskKind::permission, seconds(300)));
    EXPECT_EQ(c->countdownText(), "5m");
    EXPECT_EQ(c->tickPeriodMs(), 20'000);
    clock.advance(180'000); // 120 s left: still minutes
    EXPECT_EQ(c->tickPeriodMs(), 20'000);
    clock.advance(20'000); // 100 s left
    EXPECT_EQ(c->countdownText(), "100s");
    EXPECT_EQ(c->countdownReserveText(), "888s");
    EXPECT_EQ(c->tickPeriodMs(), 1000);
}

TEST_F(AskCardTest, TwoHoursShowHoursThenAtMostFiftyNineMinutes)
{
    auto c = card(askCardOf(AskKind::permission, seconds(7200)));
    EXPECT_EQ(c->countdownText(), "2h");
    // 3,580,000 ms are left, a little under 60 minutes, which still reads 59.
    clock.advance(3'600'000 + 20'000);
    EXPECT_EQ(c->countdownText(), "59m");
}

TEST_F(AskCardTest, AZeroOrNegativeLifetimeIsExpiredAtOnce)
{
    for (int ttl : {0, -10}) {
        auto c = card(askCardOf(AskKind::choice, seconds(ttl), {"a", "b"}));
        EXPECT_FALSE(c->live()) << ttl;
        EXPECT_EQ(c->tickPeriodMs(), 0);
        EXPECT_TRUE(c->answerTexts().isEmpty());
        // An expired choice has no default answer, so its line differs from that of a permission,
        // which counts as denied.
        EXPECT_EQ(c->resolvedText(), "Expired · nobody answered in time");
    }
}

TEST_F(AskCardTest, ChoicesSendTheirNumbersAndASecondTapWhileBusyDoesNothing)
{
    auto c = card(askCardOf(AskKind::choice, seconds(90), {"red", "green", "blue"}));
    EXPECT_EQ(c->answerTexts(), QStringList({"1", "2", "3"}));
    c->resize(420, c->sizeHint().height());
    saveScreen(*c, "question-card-live");
    // The gate must exist before the tap: it holds the answer open, and the card stays busy until
    // it completes.
    gate.emplace();
    // Taps take an index from zero while the sent text counts from one, so index 1 sends 2. The
    // tap on index 2 would have added a 3.
    c->tapAnswer(1);
    EXPECT_TRUE(c->busy());
    c->tapAnswer(2);
    EXPECT_EQ(sent, QStringList({"2"}));
    for (AppButton* b : c->actions()->buttons()) EXPECT_TRUE(b->disabledLook());
    gate->complete();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !c->busy(); }));
    // A delivered answer does not resolve the card. It stays live with its buttons until an
    // outcome is set or time runs out.
    EXPECT_FALSE(c->actions()->buttons().first()->disabledLook());
}

TEST_F(AskCardTest, AFailingAnswerIsShownAsAnErrorAndTheButtonsComeBack)
{
    auto c = card(askCardOf(AskKind::permission, seconds(90)));
    failNext = true;
    c->tapAnswer(0);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !c->busy(); }));
    EXPECT_TRUE(c->live());
    ASSERT_NE(c->actions(), nullptr);
    EXPECT_FALSE(c->actions()->buttons().first()->disabledLook());
    bool shown = false;
    for (AppSnackBar* s : c->window()->findChildren<AppSnackBar*>()) shown = shown || !s->message().isEmpty();
    EXPECT_TRUE(shown);
    c->tapAnswer(2);
    // The failed Allow is listed too, and a permission sends its button's text rather than a
    // number.
    EXPECT_EQ(sent, QStringList({"Allow", "Deny"}));
}

TEST_F(AskCardTest, OutcomesDimTheCardWithTheirLine)
{
    auto c = card(askCardOf(AskKind::choice, seconds(90), {"red", "green", "blue"}));
    c->setResolvedOutcome(QStringLiteral("choice:2"));
    EXPECT_EQ(c->resolvedText(), "You answered · green");
    c->resize(420, c->sizeHint().height());
    saveScreen(*c, "question-card-answered");
    EXPECT_DOUBLE_EQ(c->cardOpacity(), 0.62);
    c->setResolvedOutcome(QStringLiteral("choice:9"));
    EXPECT_EQ(c->resolvedText(), "You answered · choice:9");
    // A later outcome replaces the earlier one, and a timeout reads like a local expiry although
    // the clock has not moved.
    c->setResolvedOutcome(QStringLiteral("timeout"));
    EXPECT_EQ(c->resolvedText(), "Expired · nobody answered in time");
}

TEST(AgentCardActionsLayout, OneRowWhenItFitsExactlyElseStack)
{
    using L = AgentCardActionsLayout;
    // The two buttons and a gap of 8 make 188, so an exact fit is still a row and one pixel less
    // stacks.
    EXPECT_EQ(agentCardActionsLayoutFor({100, 80}, 188, true), L::trailingRow);
    EXPECT_EQ(agentCardActionsLayoutFor({100, 80}, 187, true), L::stack);
    // A width of -1 is not measured against the buttons: the flag alone decides between row and
    // stack.
    EXPECT_EQ(agentCardActionsLayoutFor({100, 80}, -1, true), L::trailingRow);
    EXPECT_EQ(agentCardActionsLayoutFor({100, 80}, -1, false), L::stack);
    // With the flag off the same buttons need 212, not 188, to share a row.
    EXPECT_EQ(agentCardActionsLayoutFor({100, 80}, 212, false), L::splitRow);
    EXPECT_EQ(agentCardActionsLayoutFor({100, 80}, 211, false), L::stack);
    // Three buttons stack here although 500 is far more than their 150.
    EXPECT_EQ(agentCardActionsLayoutFor({50, 50, 50}, 500, false), L::stack);
}
