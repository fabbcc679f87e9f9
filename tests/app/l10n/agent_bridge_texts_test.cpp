// Texts that agents send into chats and owners answer by typing: the words the bridge parses back
// must survive translation.
#include "app/l10n/agent_texts.h"
#include "app/l10n/app_locale.h"
#include "app/l10n/app_localizations.h"

#include "tests/app/l10n/l10n_fixture.h"
#include "tests/app/l10n/qt_print_fixture.h"

#include <gtest/gtest.h>

namespace {

// The bridge's accepted reset words for /model, /effort and /timeout.
bool namesAResetWord(const QString& text, const QString& command)
{
    // A match needs the command, exactly one space and then the word, so "/model default" counts
    // and "/model: default" does not. Words of any language are accepted for any text, since the
    // user can type each of them whatever the app's language is.
    for (const char* word : {"default", "默认", "默認", "預設", "預设"}) {
        if (text.contains(command + ' ' + QString::fromUtf8(word)))
            return true;
    }
    return false;
}

TEST(AgentBridgeTexts, CommandsAndResetWordsStayTypableInEveryLanguage)
{
    for (const char* tag : kTags) {
        const AppLocalizations& l = l10nFor(tag);
        // The bullet, the command and the dash are checked as one prefix, so a translation can
        // change only what follows them.
        EXPECT_TRUE(l.localAgentHelpNew().startsWith(QStringLiteral("· /new — "))) << tag;
        EXPECT_TRUE(l.localAgentHelpEffort().contains("/effort medium")) << tag;
        EXPECT_TRUE(l.localAgentHelpTimeout().contains("/timeout 15")) << tag;
        EXPECT_TRUE(l.localAgentHelpStop().startsWith(QStringLiteral("· /stop — "))) << tag;
        EXPECT_TRUE(l.localAgentHelpHelp().startsWith(QStringLiteral("· /help — "))) << tag;
        EXPECT_TRUE(namesAResetWord(l.localAgentHelpModel(), "/model")) << tag;
        EXPECT_TRUE(namesAResetWord(l.localAgentModelStatusHow(), "/model")) << tag;
        // The arguments are a rejected input and an example level. Only the reset hint matters
        // here, so their values are arbitrary.
        EXPECT_TRUE(namesAResetWord(l.localAgentEffortRejected("x", "low"), "/effort")) << tag;
        const QString timeout = l.localAgentTimeoutRejected("x");
        EXPECT_TRUE(namesAResetWord(timeout, "/timeout")) << tag;
        // Both spellings must appear in the same text: the bare number and the one with the unit
        // s.
        EXPECT_TRUE(timeout.contains("/timeout 15") && timeout.contains("/timeout 900s")) << tag;
        // The command is passed in as an argument, so exactly one hit means that the text shows it
        // and does not also spell it out itself.
        EXPECT_EQ(l.localAgentCardBusy("/timeout").count("/timeout"), 1) << tag;
    }
    // The placeholder after the command is translated while the command is not. Both Chinese
    // catalogues use the same word for it.
    const struct {
        const char* tag;
        const char* placeholder;
    } names[] = {{"en", "<name>"}, {"es", "<nombre>"}, {"ja", "<名前>"}, {"ko", "<이름>"}, {"zh", "<名字>"}, {"zh-Hant", "<名字>"}};
    for (const auto& n : names) {
        // Built from UTF-8 because several placeholders are not ASCII. One space joins the parts,
        // just as a user would type them.
        const QString expected = QStringLiteral("/model ") + QString::fromUtf8(n.placeholder);
        EXPECT_TRUE(l10nFor(n.tag).localAgentHelpModel().contains(expected)) << n.tag;
        EXPECT_TRUE(l10nFor(n.tag).localAgentModelStatusHow().contains(expected)) << n.tag;
    }
}

// File names, flags, program names and the lock emoji mean the same in every language, so each is
// looked for literally under every tag. A translator may move them within the sentence but not
// reword them.
TEST(AgentBridgeTexts, FixedNamesAndMarkersAreLeftUntranslated)
{
    for (const char* tag : kTags) {
        const AppLocalizations& l = l10nFor(tag);
        EXPECT_TRUE(l.localAgentAskAckAllowAlways("git push").contains("halvorn/permissions.md")) << tag;
        // The backticks are part of the check: the command has to show as code, whole and
        // unchanged.
        EXPECT_TRUE(l.localAgentAskAckAllowAlways("git push").contains("`git push`")) << tag;
        EXPECT_TRUE(l.localAgentAskAllowWriteFailed().contains("halvorn/permissions.md")) << tag;
        EXPECT_TRUE(l.localAgentDeclaredTurnSilent().contains("--run") && l.localAgentDeclaredTurnSilent().contains("stdout"))
            << tag;
        EXPECT_TRUE(l.localAgentDeclaredRepairLead().contains("--run")) << tag;
        EXPECT_TRUE(l.localAgentFailureNotLoggedIn().contains("`claude`") &&
                    l.localAgentFailureNotLoggedIn().contains("`/login`"))
            << tag;
        EXPECT_TRUE(l.localAgentAdvisoryDshToolSurface().contains("dsh")) << tag;
        EXPECT_TRUE(l.localAgentAskPermissionTitle("Ann").startsWith(QStringLiteral("🔐 "))) << tag;
    }
}

// These pieces are glued to the text before them with no separator, so each brings its own.
// English, Spanish and Korean start with a blank and an ASCII bracket; Japanese and Chinese start
// with the full-width bracket, which carries its own spacing, so a blank there would show as a
// gap.
TEST(AgentBridgeTexts, AppendedPiecesJoinWithoutExtraBlanks)
{
    for (const char* tag : {"en", "es", "ko"}) {
        EXPECT_TRUE(l10nFor(tag).localAgentDefaultSuffix().startsWith(QStringLiteral(" ("))) << tag;
        EXPECT_TRUE(l10nFor(tag).localAgentEffortSetLowNote().startsWith(QStringLiteral(" ("))) << tag;
    }
    for (const char* tag : {"ja", "zh", "zh-Hant"}) {
        EXPECT_TRUE(l10nFor(tag).localAgentDefaultSuffix().startsWith(QStringLiteral("（"))) << tag;
        EXPECT_TRUE(l10nFor(tag).localAgentEffortSetLowNote().startsWith(QStringLiteral("（"))) << tag;
    }
    const AppLocalizations& en = l10nFor("en");
    // The suffix joins the duration before the sentence is filled in: 600 seconds give "10 min",
    // the suffix makes it "10 min (default)", and " per turn." follows from the sentence itself.
    EXPECT_EQ(en.localAgentHelpCurrent(en.localAgentFollowsHostDefault(), en.localAgentFollowsHostDefault(),
                                       l10n::durationText(en, 600) + en.localAgentDefaultSuffix()),
              "Right now: model host default, thinking depth host default, up to 10 min (default) per turn.");
    EXPECT_EQ(en.localAgentEffortSet("low") + en.localAgentEffortSetLowNote(),
              "OK, I will think at low from now on. (Faster replies; complex work may come out less careful than at a "
              "higher depth.)");
}

TEST(AgentBridgeTexts, ModelHowKeepsTwoLinesThenAParagraph)
{
    for (const char* tag : kTags) {
        const QStringList lines = l10nFor(tag).localAgentModelStatusHow().split('\n');
        // Two lines, a blank one and a paragraph split into four parts, the third of them empty.
        // This is an ASSERT because the checks below index into the list.
        ASSERT_EQ(lines.size(), 4) << tag;
        EXPECT_FALSE(lines[0].isEmpty()) << tag;
        EXPECT_FALSE(lines[1].isEmpty()) << tag;
        EXPECT_TRUE(lines[2].isEmpty()) << tag;
        EXPECT_FALSE(lines[3].isEmpty()) << tag;
    }
}

TEST(AgentBridgeTexts, QueuedCountHasOneFormAndArgumentsStayLiteral)
{
    // A count of 1 keeps the wording used for many, "those keep running", so the text needs no
    // plural form.
    EXPECT_EQ(l10nFor("en").localAgentStopDoneQueued(1), "Stopped. 1 still queued — those keep running.");
    EXPECT_EQ(l10nFor("es").localAgentStopDoneQueued(1), "Detenido. Quedan 1 en cola; esos siguen su curso.");
    // Braces and apostrophes are syntax in message templates, and the quotes and line break could
    // tempt a renderer to escape them. An argument has to come out exactly as it went in.
    const QString tricky = QStringLiteral("{a} \"b\"\n'{c}'");
    EXPECT_EQ(l10nFor("en").localAgentAskChoiceTitle("Bo", tricky), "Bo is asking you: " + tricky);
    // One whole occurrence shows that the argument was neither altered nor inserted twice.
    EXPECT_EQ(l10nFor("ja").localAgentApprovalCommand(tricky).count(tricky), 1);
}

} // namespace
