#include "app/l10n/app_locale.h"
#include "app/l10n/app_localizations.h"

#include "tests/app/l10n/qt_print_fixture.h"

#include <gtest/gtest.h>

namespace {

const AppLocalizations& l10nFor(const char* tag) { return lookupAppLocalizations(AppLocale::fromTag(QString::fromUtf8(tag))); }

TEST(SignInTexts, CountdownsAndStatusesInsertTheirArgumentsWithoutPlurals)
{
    const AppLocalizations& en = l10nFor("en");
    EXPECT_EQ(en.authResendWithCountdown(60), "Resend (60s)");
    EXPECT_EQ(en.authResendWithCountdown(1), "Resend (1s)");
    EXPECT_EQ(en.authSmsTooFrequentRetry(30), "Sending too frequently. Please try again in 30s.");
    EXPECT_EQ(en.authServerError("502"), "Server error (502)");
    EXPECT_EQ(en.authServerError(""), "Server error ()");
    EXPECT_EQ(en.authCodeSentTo("{target}"), "Code sent to {target}");
    EXPECT_EQ(l10nFor("ja").authResendWithCountdown(5), QStringLiteral("再送信（5秒）"));
    EXPECT_EQ(l10nFor("zh-Hant").authResendWithCountdown(5), QStringLiteral("重新傳送（5s）"));
}

TEST(SignInTexts, ShareInvitePutsTheLinkOnALineOfItsOwnInEveryLanguage)
{
    for (const char* tag : {"en", "es", "ja", "ko", "zh", "zh-Hant"}) {
        const QStringList lines = l10nFor(tag).qrShareInvite("https://example.test/u/1").split('\n');
        ASSERT_EQ(lines.size(), 2) << tag;
        EXPECT_FALSE(lines[0].isEmpty()) << tag;
        EXPECT_EQ(lines[1], "https://example.test/u/1") << tag;
    }
}

TEST(SignInTexts, ConsentPrefixEndsInASpaceExceptInJapanese)
{
    for (const char* tag : {"en", "es", "ko", "zh", "zh-Hant"})
        EXPECT_TRUE(l10nFor(tag).authConsentPrefix().endsWith(' ')) << tag;
    EXPECT_TRUE(l10nFor("ja").authConsentPrefix().endsWith(QStringLiteral("：")));
}

} // namespace
