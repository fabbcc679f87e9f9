/*
 * Pins how slash commands typed in a chat are read and answered: which texts count as a command,
 * how timeout and effort arguments are normalised and bounded, and the exact English replies.
 * Everything tested is a free function, so each test feeds it tables or single values and keeps no
 * state between calls. Replies are rendered from the English localisation, so a change of wording
 * there has to be repeated here.
 */
#include "app/features/local_agents/logic/connection/agent_commands.h"

#include "app/l10n/app_locale.h"

#include <gtest/gtest.h>

TEST(AgentCommandsTest, ParseRules)
{
    struct Case {
        const char* text;
        // Empty when the text is not a command at all; the argument is then left uncompared.
        std::optional<AgentCommandKind> kind;
        std::optional<QString> argument;
    };
    // Leading mentions are skipped, the command word ignores case, and runs of spaces inside an
    // argument shrink to one, so the third row yields "opus 4". With a word after them, /new and
    // /stop are no longer commands.
    const std::vector<Case> cases{
        {"/help", AgentCommandKind::help, std::nullopt},
        {"  /HELP me please ", AgentCommandKind::help, "me please"},
        {"@agent  @bob /model   opus  4 ", AgentCommandKind::model, "opus 4"},
        {"/Effort high", AgentCommandKind::effort, "high"},
        {"/timeout 15", AgentCommandKind::timeout, "15"},
        {"/new", AgentCommandKind::newChain, std::nullopt},
        {"/new x", std::nullopt, std::nullopt},
        {"/stop", AgentCommandKind::stop, std::nullopt},
        {"/stop now", std::nullopt, std::nullopt},
        {"/unknown", std::nullopt, std::nullopt},
        {"please /help", std::nullopt, std::nullopt},
        {"@agent", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<AgentCommand> command = parseAgentCommand(QString::fromUtf8(c.text));
        // Must abort the test on a mismatch, because c.kind is dereferenced below whenever a
        // command was parsed.
        ASSERT_EQ(command.has_value(), c.kind.has_value()) << c.text;
        if (!command)
            continue;
        EXPECT_EQ(command->kind, *c.kind) << c.text;
        EXPECT_EQ(command->argument, c.argument) << c.text;
    }
}

TEST(AgentCommandsTest, TimeoutArgumentsAndBounds)
{
    struct Case {
        const char* argument;
        std::optional<int64_t> seconds;
        bool inRange;
    };
    // A bare number means minutes: "15" is 15 × 60 = 900 seconds. The range runs from 180 to 1800
    // with both ends included, so 1801 fails. Values outside it still parse, which lets the reply
    // name them; zero, a minus sign, ten digits or a non-ASCII digit give no value.
    const std::vector<Case> cases{
        {"15", 900, true},       {"900s", 900, true},      {"900 SECONDS", 900, true}, {"90s", 90, false},
        {"45", 2700, false},     {"0", std::nullopt, false}, {"soon", std::nullopt, false},
        {"3m", 180, true},       {"30", 1800, true},       {"1801 s", 1801, false},    {"5 分钟", 300, true},
        {"200초", 200, true},    {"1234567890", std::nullopt, false}, {"-5", std::nullopt, false},
        {"٣", std::nullopt, false},
    };
    for (const Case& c : cases) {
        const std::optional<int64_t> seconds = parseTimeoutArgument(QString::fromUtf8(c.argument));
        EXPECT_EQ(seconds, c.seconds) << c.argument;
        if (seconds)
            EXPECT_EQ(isTimeoutInRange(*seconds), c.inRange) << c.argument;
    }
    const AppLocalizations& en = lookupAppLocalizations(AppLocale{"en", "", ""});
    EXPECT_EQ(formatTurnTimeout(en, 180), "3 min");
    EXPECT_EQ(formatTurnTimeout(en, 45), "45s");
    EXPECT_EQ(formatTurnTimeout(en, 150), "2m 30s");
    EXPECT_TRUE(renderTimeoutOutOfRange(en, 2700).startsWith("45 min is too long — the maximum is 30 min."));
    EXPECT_TRUE(renderTimeoutOutOfRange(en, 90).startsWith("1m 30s is too short — the minimum is 3 min."));
    EXPECT_EQ(renderTimeoutSet(en, std::nullopt), "OK, the per-turn limit is back to the default of 10 min.");
    EXPECT_TRUE(renderTimeoutSet(en, 900).startsWith("OK, one turn may now take up to 15 min."));
}

TEST(AgentCommandsTest, EffortLevelsAndCard)
{
    EXPECT_EQ(normalizeEffort(" HIGH ", {}), "high");
    // A level list that is passed in replaces the defaults, and its own spelling is what comes
    // back.
    EXPECT_EQ(normalizeEffort("turbo", {"Low", "Turbo"}), "Turbo");
    EXPECT_FALSE(normalizeEffort("ultra", {}));
    EXPECT_EQ(effortCardOptions({}), QStringList({"low", "medium", "high"}));
    EXPECT_EQ(effortCardOptions(defaultEffortLevels()), QStringList({"low", "medium", "high"}));
    // The card holds at most four options; a longer list keeps its first four.
    EXPECT_EQ(effortCardOptions({"a", "b", "c", "d", "e", "f"}), QStringList({"a", "b", "c", "d"}));
    EXPECT_EQ(effortCardOptions({"a", "b"}), QStringList({"a", "b"}));

    const AppLocalizations& en = lookupAppLocalizations(AppLocale{"en", "", ""});
    EXPECT_EQ(renderEffortRejected(en, "ultra", {}),
              "\"ultra\" is not a thinking depth. Options: low / medium / high / xhigh / max, or /effort default to "
              "clear the override.");
    EXPECT_EQ(renderEffortSet(en, QString("low")),
              "OK, I will think at low from now on. (Faster replies; complex work may come out less careful than at "
              "a higher depth.)");
    EXPECT_EQ(renderEffortSet(en, QString("high")), "OK, I will think at high from now on.");
}

TEST(AgentCommandsTest, ResetWordsAndModelReplies)
{
    for (const char* word : {"default", "RESET", " clear ", "默认", "預設", "取消"})
        EXPECT_TRUE(isResetArgument(QString::fromUtf8(word))) << word;
    EXPECT_FALSE(isResetArgument("opus"));

    const AppLocalizations& en = lookupAppLocalizations(AppLocale{"en", "", ""});
    // The reason is trimmed; a blank one drops the colon as well, and a missing model reads as the
    // host default.
    EXPECT_EQ(renderModelRejected(en, "  no such model ", QString("sonnet")),
              "The switch did not take: no such model\n\nStill on sonnet.");
    EXPECT_EQ(renderModelRejected(en, " ", std::nullopt), "The switch did not take.\n\nStill on the host default.");
    EXPECT_TRUE(renderModelStatus(en, QString("opus")).startsWith("Currently using opus.\n\nSwitch: /model <name>"));
}
