/*
 * Checks the sentences a user reads when a turn on a local agent's host fails, whether the host
 * needs signing in again or the run itself broke. English is compared word for word, while the
 * other languages are searched for the host's name and login command. The renderers take their
 * names and commands from the host object they are given, so a fake host stands beside the real
 * ClaudeCodeHost to show that nothing of one leaks into the text of the other.
 */
#include "app/features/local_agents/logic/connection/turn_failure_text.h"

#include "app/core/services/local_agent/claude_code_host.h"
#include "app/l10n/app_locale.h"

#include <gtest/gtest.h>

namespace {

// Only the names and the login command matter to these tests; probe and run hand back default
// values to satisfy the interface.
class FailureTextHost : public LocalAgentHost {
public:
    QString id() const override { return "codex"; }
    QString displayName() const override { return "Codex"; }
    std::optional<QString> loginCommand() const override { return QString("codex login"); }
    LocalAgentServiceKind serviceKind() const override { return LocalAgentServiceKind::openSourceCli; }
    QCoro::Task<HostProbe> probe() const override { co_return HostProbe{}; }
    QCoro::Task<HostTurn> run(HostRunRequest) const override { co_return HostTurn{}; }
};

} // namespace

TEST(TurnFailureTextTest, SignInTextNamesTheBoundHostInEveryLanguage)
{
    const FailureTextHost codex;
    const ClaudeCodeHost claude;
    const AppLocalizations& en = lookupAppLocalizations(AppLocale{"en", "", ""});
    EXPECT_EQ(renderNotLoggedIn(en, claude), en.localAgentFailureNotLoggedIn());
    EXPECT_EQ(renderNotLoggedIn(en, codex),
              "Codex on the computer needs signing in again — run `codex login` in a terminal and finish signing in.");
    for (const char* lang : {"es", "ja", "ko", "zh"}) {
        const QString text = renderNotLoggedIn(lookupAppLocalizations(AppLocale{lang, "", ""}), codex);
        EXPECT_TRUE(text.contains("Codex") && text.contains("`codex login`")) << lang;
        // The search is case-sensitive, so it catches a leftover `claude` command but would pass a
        // capitalised Claude.
        EXPECT_FALSE(text.contains("claude")) << lang;
    }
    const QString hant = renderNotLoggedIn(lookupAppLocalizations(AppLocale{"zh", "Hant", ""}), codex);
    EXPECT_TRUE(hant.contains("`codex login`"));
}

TEST(TurnFailureTextTest, AGroupGetsThePlainLineAndTheOwnerTheDetail)
{
    const FailureTextHost codex;
    const AppLocalizations& en = lookupAppLocalizations(AppLocale{"en", "", ""});
    // The last argument marks a group: with true the detail is withheld, with false it is trimmed
    // and added after a colon.
    EXPECT_EQ(renderTurnFailure(en, codex, HostTurnFailure::other, false, " PATH=/usr/bin ", true),
              "Something went wrong running this on the computer.");
    EXPECT_EQ(renderTurnFailure(en, codex, HostTurnFailure::other, false, " PATH=/usr/bin ", false),
              "Something went wrong running this on the computer: PATH=/usr/bin");
    EXPECT_EQ(failureDetailForOwner(en, codex, HostTurnFailure::other, false, "PATH=/usr/bin"),
              "Something went wrong running this on the computer: PATH=/usr/bin");
    // A timeout has a fixed sentence of its own, so the detail "x" adds nothing and the owner gets
    // no separate text.
    EXPECT_FALSE(failureDetailForOwner(en, codex, HostTurnFailure::timeout, false, "x"));
    EXPECT_EQ(renderTurnFailure(en, codex, HostTurnFailure::timeout, true, "", false),
              en.localAgentFailureTimeoutResumable());
}
