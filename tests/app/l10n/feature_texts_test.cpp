/*
 * Looks up a language's catalogue through l10nFor and compares what its text methods return with
 * expected wording. Single-language checks pin a complete string, while loops over the six tags
 * pin only a fragment, prefix or count, so translators stay free to reword the rest. The tag is
 * streamed into loop failures, because the line number alone would not show which language broke.
 * The tests share no state of their own and can run in any order.
 */
#include "app/l10n/app_locale.h"
#include "tests/app/l10n/l10n_fixture.h"
#include "app/l10n/app_localizations.h"

#include "tests/app/l10n/qt_print_fixture.h"

#include <gtest/gtest.h>

namespace {


// These texts have one form whatever the number: 60 and 1 give the same sentence with only the
// digits changed.
TEST(SignInTexts, CountdownsAndStatusesInsertTheirArgumentsWithoutPlurals)
{
    const AppLocalizations& en = l10nFor("en");
    EXPECT_EQ(en.authResendWithCountdown(60), "Resend (60s)");
    EXPECT_EQ(en.authResendWithCountdown(1), "Resend (1s)");
    EXPECT_EQ(en.authSmsTooFrequentRetry(30), "Sending too frequently. Please try again in 30s.");
    EXPECT_EQ(en.authServerError("502"), "Server error (502)");
    // An empty code leaves the brackets standing, so a caller that wants no empty pair has to
    // choose another text.
    EXPECT_EQ(en.authServerError(""), "Server error ()");
    // The argument looks like a placeholder itself and must come back as typed, which shows that
    // inserted values are not scanned for names again.
    EXPECT_EQ(en.authCodeSentTo("{target}"), "Code sent to {target}");
    EXPECT_EQ(l10nFor("ja").authResendWithCountdown(5), QStringLiteral("再送信（5秒）"));
    EXPECT_EQ(l10nFor("zh-Hant").authResendWithCountdown(5), QStringLiteral("重新傳送（5s）"));
}

TEST(SignInTexts, ShareInvitePutsTheLinkOnALineOfItsOwnInEveryLanguage)
{
    // The link is the last argument placed, after a single line break. A translation that adds a
    // second break, or puts words after the link, fails here.
    for (const char* tag : {"en", "es", "ja", "ko", "zh", "zh-Hant"}) {
        const QStringList lines = l10nFor(tag).qrShareInvite("https://example.test/u/1").split('\n');
        // This must be an ASSERT because both elements are indexed below. It ends the whole test,
        // so languages later in the list go unchecked once one fails.
        ASSERT_EQ(lines.size(), 2) << tag;
        EXPECT_FALSE(lines[0].isEmpty()) << tag;
        EXPECT_EQ(lines[1], "https://example.test/u/1") << tag;
    }
}

// The prefix carries its own separator, so code that appends the next piece needs no space of its
// own. Japanese closes with a full-width colon instead, and an added space would show there.
TEST(SignInTexts, ConsentPrefixEndsInASpaceExceptInJapanese)
{
    for (const char* tag : {"en", "es", "ko", "zh", "zh-Hant"})
        EXPECT_TRUE(l10nFor(tag).authConsentPrefix().endsWith(' ')) << tag;
    EXPECT_TRUE(l10nFor("ja").authConsentPrefix().endsWith(QStringLiteral("：")));
}

} // namespace

namespace {

TEST(SettingsTexts, LicenseCountPluralisesOnlyWhereTheLanguageHasForms)
{
    // Zero takes the plural form in English ("0 licenses"), and the Asian rows use the same
    // wording at any count listed. The count is streamed on failure because several rows share a
    // language.
    const struct {
        const char* lang;
        int count;
        const char* text;
    } cases[] = {
        {"en", 1, "1 license"},        {"en", 0, "0 licenses"},      {"en", 2, "2 licenses"},
        {"es", 1, "1 licencia"},       {"es", 3, "3 licencias"},     {"ja", 1, "ライセンス 1 件"},
        {"ko", 1, "라이선스 1개"},     {"zh", 1, "1 项许可"},        {"zh-Hant", 2, "2 項許可"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(l10nFor(c.lang).aboutLicenseCount(c.count), QString::fromUtf8(c.text)) << c.lang << " " << c.count;
}

TEST(SettingsTexts, FixedShapesHoldInEveryLanguage)
{
    for (const char* tag : {"en", "es", "ja", "ko", "zh", "zh-Hant"}) {
        const AppLocalizations& l = l10nFor(tag);
        // The phrase is the same Latin word in each language. The typing hint spells out DELETE by
        // itself, so a translated phrase would no longer agree with what the user is told to type.
        EXPECT_EQ(l.accountDeleteConfirmPhrase(), "DELETE") << tag;
        // The text adds the percent sign, so callers pass bare digits: "42" becomes "42%", and
        // "42%" would show the sign twice.
        EXPECT_EQ(l.appversionDownloadPercent("42"), "42%") << tag;
        // The "v" also belongs to the text; the caller passes "2.1.0" without it.
        EXPECT_TRUE(l.appversionDownloadingTitle("2.1.0").contains("v2.1.0")) << tag;
        EXPECT_TRUE(l.aboutCopyright("2026").startsWith(QStringLiteral("© 2026 Halvorn · "))) << tag;
        // The blank line splits the confirmation into two paragraphs and has to survive
        // translation.
        EXPECT_TRUE(l.deviceRemoveConfirm().contains("\n\n")) << tag;
        EXPECT_TRUE(l.storageCleanupConfirm("3 MB").contains(QStringLiteral(" — "))) << tag;
        EXPECT_EQ(l.settingsLanguageZhHant(), QStringLiteral("繁體中文")) << tag;
    }
    EXPECT_EQ(l10nFor("en").storageCleanupConfirm("3 MB"),
              QStringLiteral("Clear the selected cache (3 MB)? This can't be undone — your downloaded files won't be deleted."));
}

} // namespace

namespace {

TEST(ProfileTexts, ArgumentsLandWhereTheSentenceNeedsThem)
{
    const AppLocalizations& en = l10nFor("en");
    EXPECT_EQ(en.forwardPartialResult(3, 1), "Forwarded (3 succeeded / 1 failed)");
    EXPECT_EQ(en.profileShareCardMessage("Ann"), "Ann's contact card");
    EXPECT_EQ(en.profileDeleteFriendConfirm("Ann"), "Delete friend Ann?\nThey won't be notified.");
    // An empty name is not replaced by a fallback, and the space before the question mark stays.
    EXPECT_EQ(en.profileBlockConfirmTitle(""), "Block ?");
    EXPECT_EQ(l10nFor("ko").forwardPartialResult(3, 1), QStringLiteral("전달 완료 (3건 성공 / 1건 실패)"));
}

// The notice names a settings page inside its sentence. Renaming that page in one language without
// editing the notice would send users to a page that does not exist under that name.
TEST(ProfileTexts, BlockNoticePointsToTheBlockedUsersPageByItsOwnName)
{
    for (const char* tag : {"en", "es", "ja", "ko", "zh", "zh-Hant"}) {
        const AppLocalizations& l = l10nFor(tag);
        EXPECT_TRUE(l.profileBlockConfirmBody("Ann").contains(l.settingsBlockedUsers())) << tag;
        EXPECT_TRUE(l.profileBlockConfirmBody("Ann").contains("Ann")) << tag;
        const QString more = l.screenshotLabelMore();
        EXPECT_FALSE(more.isEmpty()) << tag;
    }
    // Two keys share one Korean wording, so a change to either has to be made to both.
    EXPECT_EQ(l10nFor("ko").screenshotLabelMore(), l10nFor("ko").chatLoadMore());
}

} // namespace

namespace {

TEST(ContactTexts, CountsPluraliseInEnglishAndSpanishOnly)
{
    const struct {
        const char* lang;
        int count;
        const char* text;
    } cases[] = {
        {"en", 1, "1 hour ago"},     {"en", 23, "23 hours ago"},     {"es", 1, "hace 1 hora"},
        {"es", 5, "hace 5 horas"},   {"ja", 1, "1 時間前"},          {"zh", 3, "3 小时前"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(l10nFor(c.lang).momentHoursAgo(c.count), QString::fromUtf8(c.text)) << c.lang << " " << c.count;
    EXPECT_EQ(l10nFor("en").contactsCopiedNames(1), "Copied 1 name");
    EXPECT_EQ(l10nFor("en").contactsCopiedNames(0), "Copied 0 names");
    // Counts are printed without digit grouping: 1000 stays "1000", not "1,000".
    EXPECT_EQ(l10nFor("en").contactsCopySelectedNames(1000), "Copy 1000 selected names");
}

// The pieces are concatenated with nothing between them, so each brings its own spaces and
// punctuation. " Agent" and ", online" after "Ann" give "Ann Agent, online"; a lost leading blank
// would run the words together.
TEST(ContactTexts, JoinedPiecesCarryTheirOwnSeparators)
{
    const AppLocalizations& en = l10nFor("en");
    EXPECT_EQ("Ann" + en.contactsRowAgentSuffix() + en.contactsRowOnlineSuffix(), "Ann Agent, online");
    EXPECT_EQ("Ann" + en.momentsReplyConnector() + "Bo" + en.momentsCommentColon() + "hi", "Ann replied to Bo: hi");
    for (const char* tag : {"en", "es", "ja", "ko", "zh", "zh-Hant"}) {
        // This suffix is left untranslated in all six languages, including its leading space.
        EXPECT_EQ(l10nFor(tag).contactsRowAgentSuffix(), " Agent") << tag;
        EXPECT_TRUE(l10nFor(tag).contactsErrorRemarkTooLong().contains("30")) << tag;
    }
}

} // namespace

namespace {

TEST(CloudAgentTexts, NamesGoInUnchangedAndTheDeletionNoticeKeepsItsShape)
{
    const AppLocalizations& en = l10nFor("en");
    // The name holds quotes and braces on purpose. The text wraps it in its own quotes without
    // escaping, which gives "A "{x}"" in the expected sentence.
    const QString body = en.agentDeactivateContent("A \"{x}\"");
    EXPECT_TRUE(body.startsWith("Are you sure you want to delete the platform account for Agent \"A \"{x}\"\"?\n\nAfter deletion:\n• "));
    // Counting the bullet together with the line break before it ignores bullets inside a line.
    // The first of the four is the one already matched by the prefix above.
    EXPECT_EQ(body.count(QStringLiteral("\n• ")), 4);
    EXPECT_EQ(en.agentConnectedTitle("Agent"), "Agent connected!");
    EXPECT_EQ(en.agentConnectExpiresIn(59), "Expires in 59s");
    for (const char* tag : {"en", "es", "ja", "ko", "zh", "zh-Hant"}) {
        EXPECT_TRUE(l10nFor(tag).agentDeactivateContent("n").contains("Agent Token")) << tag;
        // The greeting contains a blank of underscores for the user to fill in, which a
        // translation must keep.
        EXPECT_TRUE(l10nFor(tag).agentSubmitGreeting().contains("____")) << tag;
        EXPECT_EQ(l10nFor(tag).agentLauncherOstmere(), "Ostmere") << tag;
        EXPECT_EQ(l10nFor(tag).localAgentsDeleteAction(), l10nFor(tag).commonDelete()) << tag;
    }
    // The fallback name borrows a different existing label depending on the language: the profile
    // label in Spanish, the agent list title in the four Asian languages. English is not tied to
    // either here.
    EXPECT_EQ(l10nFor("es").agentNameFallback(), l10nFor("es").profileMyAgent());
    for (const char* tag : {"ja", "ko", "zh", "zh-Hant"})
        EXPECT_EQ(l10nFor(tag).agentNameFallback(), l10nFor(tag).agentMyAgents()) << tag;
}

} // namespace

namespace {

TEST(CapabilityTexts, RemovalCountAndMatchCountPutTheirNumbersWhereTheLanguageWants)
{
    // The count changes more than the noun. In English "it returns" becomes "they return", and in
    // Spanish both verbs change (quedará/quedarán, regresa/regresan), so the plural has to cover
    // each of these places.
    const struct {
        const char* lang;
        int count;
        const char* text;
    } removal[] = {
        {"en", 1, "1 agent will go offline, but nothing is deleted — add the service back and it returns."},
        {"en", 2, "2 agents will go offline, but nothing is deleted — add the service back and they return."},
        {"es", 1, "1 agente quedará sin conexión, pero no se elimina nada: vuelve a añadir el servicio y regresa."},
        {"es", 4, "4 agentes quedarán sin conexión, pero no se elimina nada: vuelve a añadir el servicio y regresan."},
        {"ko", 1, "Agent 1개가 오프라인이 되지만 삭제되지는 않아요. 다시 추가하면 돌아옵니다."},
    };
    for (const auto& c : removal)
        EXPECT_EQ(l10nFor(c.lang).localAgentsServiceRemoveBody(c.count), QString::fromUtf8(c.text)) << c.lang << " " << c.count;
    // The arguments are matches first, then the total. Japanese and Korean print the total first,
    // so placement has to follow the argument names and not their order.
    EXPECT_EQ(l10nFor("en").localAgentsApiModelMatchCount(3, 40), "3 of 40");
    EXPECT_EQ(l10nFor("ja").localAgentsApiModelMatchCount(3, 40), QStringLiteral("40 件中 3 件"));
    EXPECT_EQ(l10nFor("ko").localAgentsApiModelMatchCount(3, 40), QStringLiteral("40개 중 3개"));
}

TEST(CapabilityTexts, SharedAndFixedWordsHoldInEveryLanguage)
{
    for (const char* tag : {"en", "es", "ja", "ko", "zh", "zh-Hant"}) {
        const AppLocalizations& l = l10nFor(tag);
        // Names such as HTTPS_PROXY, TUN, Codex and MCP are technical terms the reader must
        // recognise, so they stay as they are in each language.
        EXPECT_TRUE(l.localAgentsCheckHintSetProxyWindows("p").contains("HTTPS_PROXY")) << tag;
        EXPECT_TRUE(l.localAgentsProbeTimeoutProxyHint().contains("TUN")) << tag;
        EXPECT_TRUE(l.localAgentsInheritedConfigNotice().contains("Codex") &&
                    l.localAgentsInheritedConfigNotice().contains("MCP"))
            << tag;
        EXPECT_TRUE(l.localAgentsApiUsageValue(2, 900).contains("tokens")) << tag;
    }
    // These four languages reuse one wording for both keys of a pair. English and Spanish are left
    // out, so their wordings may differ.
    for (const char* tag : {"ja", "ko", "zh", "zh-Hant"}) {
        const AppLocalizations& l = l10nFor(tag);
        EXPECT_EQ(l.localAgentsServiceGroupProgram(), l.localAgentsEducationBeatServicesTitle()) << tag;
        EXPECT_EQ(l.localAgentsServiceGroupModelApi(), l.localAgentsServiceKindModelApi()) << tag;
    }
    EXPECT_EQ(l10nFor("ko").localAgentsRecheck(), l10nFor("ko").localAgentsApiReverify());
    EXPECT_EQ(l10nFor("ja").localAgentsApiVerifying(), l10nFor("ja").localAgentsStatusChecking());
}

} // namespace

namespace {

TEST(MiniAppTexts, WindowLabelsKeepWhatTheNativeWindowFillsIn)
{
    for (const char* tag : {"en", "es", "ja", "ko", "zh", "zh-Hant"}) {
        const AppLocalizations& l = l10nFor(tag);
        EXPECT_EQ(l.zandelTitle(), "Zandel") << tag;
        // Passing the literal "{name}" must return it intact, so that a later step can still find
        // it and put in the real name.
        EXPECT_TRUE(l.zandelMicRequestTitle("{name}").contains("{name}")) << tag;
        // The origin comes first, followed by a blank line. With an empty origin the text starts
        // at that blank line, so the explanation below keeps its place.
        EXPECT_TRUE(l.zandelMicRequestBody("").startsWith("\n\n")) << tag;
        EXPECT_TRUE(l.zandelMicRequestBody("a.example").startsWith("a.example\n\n")) << tag;
        // The search is case-sensitive, so the capitalised and the lower-case spelling must both
        // occur.
        EXPECT_TRUE(l.zandelShareConfirmBody().contains("Zandel") && l.zandelShareConfirmBody().contains("zandel") &&
                    l.zandelShareConfirmBody().contains("Halvorn"))
            << tag;
    }
    EXPECT_EQ(l10nFor("en").zandelDiscussDraft("{x} \"y\""), "Let's talk about improving \"{x} \"y\"\".");
    // The Asian texts wrap the name in corner brackets, where English uses straight quotes.
    for (const char* tag : {"ja", "ko", "zh", "zh-Hant"})
        EXPECT_TRUE(l10nFor(tag).zandelDiscussDraft("n").contains(QStringLiteral("「n」"))) << tag;
}

} // namespace
