/*
 * Pins the agent wording that is chosen by a number or a code: durations, elapsed times,
 * countdowns, agent counts, activity labels and permission receipts. The tests fetch a catalogue
 * with l10nFor, hand it to a helper in l10n or call it directly, and compare the result with
 * literal text. The time helpers treat the same seconds differently, so their tables are not
 * interchangeable: 90 seconds are "1m 30s" as a duration but "90s" as an activity label, and only
 * the countdown rounds up. The last test checks texts that quote one another or carry a limit.
 */
#include "app/l10n/agent_texts.h"
#include "tests/app/l10n/l10n_fixture.h"

#include "tests/app/l10n/qt_print_fixture.h"

#include <gtest/gtest.h>

namespace {


// A whole number of minutes drops the seconds, so 60 reads "1 min" and 600 reads "10 min".
// Otherwise 90 splits into 1 and 30, and anything under a minute, such as 45, stays in seconds.
// Minutes are not turned into hours at 1800.
TEST(AgentTexts, DurationsPickTheirUnitByWhatTheSecondsDivideInto)
{
    const struct {
        const char* lang;
        int64_t seconds;
        const char* text;
    } cases[] = {
        {"en", 600, "10 min"},  {"en", 90, "1m 30s"},        {"en", 45, "45s"},     {"en", 60, "1 min"},
        {"en", 180, "3 min"},   {"en", 1800, "30 min"},      {"es", 90, "1 min 30 s"}, {"ja", 45, "45 秒"},
        {"ko", 90, "1분 30초"}, {"zh-Hant", 600, "10 分鐘"}, {"zh-Hant", 45, "45 秒"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(l10n::durationText(l10nFor(c.lang), c.seconds), QString::fromUtf8(c.text)) << c.lang << " " << c.seconds;
}

// 3725 is 3600 + 120 + 5, shown as "1h 2m" with the 5 seconds dropped. Unlike a duration, a zero
// part stays, so 60 reads "1m 0s" and the text keeps its shape while it ticks. A negative time, as
// from a clock that was set back, counts as 0.
TEST(AgentTexts, ActivityElapsedDropsTheSmallestUnitFromAnHourOn)
{
    const struct {
        const char* lang;
        int64_t seconds;
        const char* text;
    } cases[] = {
        {"en", 59, "for 59s"},       {"en", 60, "for 1m 0s"},         {"en", 3600, "for 1h 0m"},
        {"en", 3725, "for 1h 2m"},   {"en", -30, "for 0s"},           {"ja", 3725, "1時間2分経過"},
        {"es", 61, "hace 1 min 1 s"}, {"zh-Hant", 61, "已 1 分 1 秒"}, {"ko", 5, "5초 경과"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(l10n::activityElapsedText(l10nFor(c.lang), c.seconds), QString::fromUtf8(c.text)) << c.lang << " " << c.seconds;
}

// Japanese, Korean and Chinese nouns do not change with the count, so one form serves them.
// English and Spanish need the singular at 1.
TEST(AgentTexts, AgentCountHasTwoFormsOnlyInEnglishAndSpanish)
{
    const struct {
        const char* lang;
        int count;
        const char* text;
    } cases[] = {
        {"en", 1, "1 agent"},  {"en", 2, "2 agents"},     {"es", 1, "1 agente"}, {"es", 3, "3 agentes"},
        {"ja", 1, "1 個の Agent"}, {"ko", 2, "Agent 2개"}, {"zh", 1, "1 个 Agent"}, {"zh-Hant", 2, "2 個 Agent"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(l10nFor(c.lang).localAgentsServiceAgentCount(c.count), QString::fromUtf8(c.text)) << c.lang << " " << c.count;
    // The title is a file name, so it has to read the same in each catalogue.
    for (const char* tag : {"en", "es", "ja", "ko", "zh", "zh-Hant"})
        EXPECT_EQ(l10nFor(tag).localAgentsEducationBeatReachTitle(), "SKILL.md") << tag;
}

// Hours start at 3600 and minutes at 120; below that, seconds are shown as they are, so 119 reads
// "119s". Within a unit a remainder rounds up: 121 gives 3 minutes and 3601 gives 2 hours. At 3599
// rounding up would reach 60 minutes, so the value is held at 59.
TEST(AgentTexts, AskCountdownRoundsUpWithinItsUnit)
{
    const struct {
        int64_t seconds;
        const char* en;
        const char* zh;
    } cases[] = {
        {3600, "1h", "1 小时"}, {3601, "2h", "2 小时"},   {3599, "59m", "59 分钟"}, {120, "2m", "2 分钟"},
        {121, "3m", "3 分钟"},  {119, "119s", "119 秒"}, {0, "0s", "0 秒"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(l10n::askCountdownText(l10nFor("en"), c.seconds), QString::fromUtf8(c.en)) << c.seconds;
        EXPECT_EQ(l10n::askCountdownText(l10nFor("zh"), c.seconds), QString::fromUtf8(c.zh)) << c.seconds;
    }
    EXPECT_EQ(l10n::askCountdownText(l10nFor("es"), 300), "5 min");
}

// No delay at all means that the agent answers only when mentioned, and 1 second has a name of its
// own. Other values take the largest unit that divides them evenly: 7200 gives "2h", while 90 is
// not a whole number of minutes and stays "90s".
TEST(AgentTexts, ActivityStopsAreLabelledByTheirDelay)
{
    const AppLocalizations& en = l10nFor("en");
    EXPECT_EQ(l10n::governanceActivityLabel(en, std::nullopt), "@ only");
    EXPECT_EQ(l10n::governanceActivityLabel(en, 1), "Real-time");
    EXPECT_EQ(l10n::governanceActivityLabel(en, 60), "1m");
    EXPECT_EQ(l10n::governanceActivityLabel(en, 7200), "2h");
    EXPECT_EQ(l10n::governanceActivityLabel(en, 90), "90s");
    EXPECT_EQ(l10n::governanceActivityLabel(en, 5), "5s");
    EXPECT_EQ(l10n::governanceActivityLabel(l10nFor("zh"), 300), QStringLiteral("5分钟"));
    EXPECT_EQ(l10n::governanceActivityLabel(l10nFor("es"), 3600), "1 h");
}

TEST(AgentTexts, ReceiptsFollowTheOutcomeWord)
{
    const AppLocalizations& en = l10nFor("en");
    // The operation is turned into its label first, and the receipt then takes that label as it
    // is. An operation without a label, such as "calendar.write", comes back as its own code.
    const QString op = l10n::permissionOperationLabel(en, "moment.publish");
    EXPECT_EQ(op, "Post moment");
    EXPECT_EQ(l10n::permissionOperationLabel(en, "calendar.write"), "calendar.write");
    // Several codes share one wording: a lasting permission reads like a single one, and
    // "deny_once" reads like "denied". "failed" still says that the action was allowed, since the
    // failure came after the decision.
    const struct {
        const char* outcome;
        const char* text;
    } cases[] = {
        {"approved", "Allowed: Post moment"},         {"allow_always", "Allowed: Post moment"},
        {"denied", "Denied: Post moment"},            {"deny_once", "Denied: Post moment"},
        {"failed", "Allowed, but the action failed: Post moment"},
        {"expired", "Timed out, auto-denied: Post moment"},
        {"auto_allowed", "Auto-allowed by policy: Post moment"},
        {"auto_denied", "Auto-denied by policy: Post moment"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(l10n::permissionReceiptText(en, c.outcome, op), std::optional<QString>(c.text)) << c.outcome;
    // There is no receipt while the outcome is open or unknown, nor when there is no operation to
    // name. Callers have to handle the empty optional.
    EXPECT_EQ(l10n::permissionReceiptText(en, "pending", op), std::nullopt);
    EXPECT_EQ(l10n::permissionReceiptText(en, "", op), std::nullopt);
    EXPECT_EQ(l10n::permissionReceiptText(en, "approved", ""), std::nullopt);
}

TEST(AgentTexts, AskFootnoteQuotesTheAskStateLabel)
{
    for (const char* tag : {"en", "es", "ja", "ko", "zh", "zh-Hant"}) {
        const AppLocalizations& l = l10nFor(tag);
        // The footnote refers to the state by its label, so whoever retranslates the label has to
        // change the footnote with it.
        EXPECT_TRUE(l.agentPermissionAskFootnote().contains(l.agentPermissionStateAsk())) << tag;
        EXPECT_TRUE(l.agentGovernanceActivityMention().contains('@')) << tag;
        // The limit has to appear as plain digits; a grouped "3,600" would not match.
        EXPECT_TRUE(l.agentGovernanceActivityCustomHint(1, 3600).contains("3600")) << tag;
        EXPECT_TRUE(l.agentGovernanceActivityCustomInvalid(1, 3600).contains("3600")) << tag;
    }
}

} // namespace
