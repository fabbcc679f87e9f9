/*
 * Covers how texts handle numbers and inserted values: plural forms, choosing a wording by a key,
 * and arguments that look like markup. Each test gets a catalogue from l10nFor and calls its
 * methods directly, mostly with values picked to upset a careless formatter. The later tests check
 * punctuation that joins pieces, the shape of placeholder messages, and that a plain text is one
 * stored object. No test depends on another having run.
 */
#include "app/l10n/app_locale.h"
#include "tests/app/l10n/l10n_fixture.h"
#include "app/l10n/app_localizations.h"

#include "tests/app/l10n/qt_print_fixture.h"

#include <gtest/gtest.h>

namespace {


// Only the exact value 1 takes the singular. Neither the last digit nor the sign matters, so 21
// and -1 both read as plural.
TEST(Plurals, EnglishAndSpanishUseOneOnlyForExactlyOne)
{
    const struct {
        const char* lang;
        int count;
        const char* text;
    } cases[] = {
        {"en", 1, "1 day ago"},           {"en", 0, "0 days ago"},         {"en", 2, "2 days ago"},
        {"en", 21, "21 days ago"},        {"en", -1, "-1 days ago"},       {"en", 1000000, "1000000 days ago"},
        {"es", 1, "hace 1 día"},          {"es", 0, "hace 0 días"},        {"es", 2, "hace 2 días"},
        // ICU gives Spanish a "many" category for millions; without a form of its own it reads "other".
        {"es", 1000000, "hace 1000000 días"}, {"es", -1, "hace -1 días"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(l10nFor(c.lang).relativeDaysAgo(c.count), QString::fromUtf8(c.text)) << c.lang << " " << c.count;
}

TEST(Plurals, AsianLanguagesHaveOneFormForEveryCount)
{
    for (int count : {0, 1, 2, 1000000}) {
        const QString n = QString::number(count);
        EXPECT_EQ(l10nFor("ja").relativeMinutesAgo(count), n + QStringLiteral(" 分前"));
        EXPECT_EQ(l10nFor("ko").relativeMinutesAgo(count), n + QStringLiteral("분 전"));
        EXPECT_EQ(l10nFor("zh").relativeMinutesAgo(count), n + QStringLiteral(" 分钟前"));
        EXPECT_EQ(l10nFor("zh-Hant").relativeMinutesAgo(count), n + QStringLiteral(" 分鐘前"));
    }
}

TEST(Plurals, OnlyTheCountOfAMixedTemplateIsPluralised)
{
    const AppLocalizations& en = l10nFor("en");
    EXPECT_EQ(en.relativeMinutesAgo(1), "1 minute ago");
    EXPECT_EQ(en.relativeMinutesAgo(0), "0 minutes ago");
    EXPECT_EQ(en.errorWithCode(-42), "Something went wrong (-42)");
    EXPECT_EQ(en.avatarCropperZoom(100), "Zoom 100%");
}

// Each count picks its own verb form: 2 and 1 give "agregaron" with "falló", while 1 and 3 give
// "agregó" with "fallaron". English has wording that fits any count, so its text does not change.
TEST(Plurals, SpanishPluralisesEachCountOfAPartialFailureOnItsOwn)
{
    EXPECT_EQ(l10nFor("es").chatAddMembersPartialFailure(2, 1, "x"), QStringLiteral("Se agregaron 2, 1 falló: x"));
    EXPECT_EQ(l10nFor("es").chatAddMembersPartialFailure(1, 3, "x"), QStringLiteral("Se agregó 1, 3 fallaron: x"));
    EXPECT_EQ(l10nFor("en").chatAddMembersPartialFailure(2, 1, "x"), QStringLiteral("Added 2, 1 failed: x"));
    EXPECT_EQ(l10nFor("es").chatRemoveMemberPartialFailed(1, 1, "e"), QStringLiteral("Se quitó 1, 1 falló: e"));
    EXPECT_EQ(l10nFor("en").chatRemoveMemberPartialFailed(1, 1, "e"), QStringLiteral("Removed 1, 1 failed: e"));
    EXPECT_EQ(l10nFor("en").chatGroupMembersCount(1000), QStringLiteral("Members (1000)"));
}

// The month is a text key compared exactly, not a number. "3" finds "Mar", but "03" and "13" match
// no entry and are printed as given, so callers must pass it without a leading zero.
TEST(Select, EnglishNamesTheMonthAndOthersKeepTheNumber)
{
    const AppLocalizations& en = l10nFor("en");
    EXPECT_EQ(en.commonMonthDay("3", 5), "Mar 5");
    EXPECT_EQ(en.commonMonthDay("12", 31), "Dec 31");
    EXPECT_EQ(en.commonMonthDay("13", 1), "13 1");
    EXPECT_EQ(en.commonMonthDay("03", 1), "03 1");
    EXPECT_EQ(en.msgMonthDayAt("3", 5, "09:07"), "Mar 5 09:07");
    // Spanish puts the day first, so 5 March reads "5/3".
    EXPECT_EQ(l10nFor("es").msgMonthDayAt("3", 5, "09:07"), "5/3 09:07");
    EXPECT_EQ(l10nFor("ja").commonMonthDay("3", 5), QStringLiteral("3月5日"));
    EXPECT_EQ(l10nFor("ko").msgMonthDayAt("3", 5, "09:07"), QStringLiteral("3월 5일 09:07"));
}

TEST(Arguments, ValuesAreInsertedLiterallyInOnePass)
{
    // Mixes the marker styles of several formatters. Filling in arguments one after another would
    // replace the %1 or {time} that came in with an earlier value.
    const QString tricky = QStringLiteral("{time} %1 %2 '{x}' #");
    for (const char* lang : {"en", "es", "ja", "ko", "zh", "zh-Hant"}) {
        const AppLocalizations& l = l10nFor(lang);
        EXPECT_TRUE(l.relativeTodayAt(tricky).contains(tricky)) << lang;
        // The month is itself "%2" here. Finding the time value exactly once shows that it was
        // neither altered nor inserted a second time through that marker.
        EXPECT_EQ(l.msgMonthDayAt("%2", 7, tricky).count(tricky), 1) << lang;
        EXPECT_TRUE(l.msgMonthDayAt("{day}", 7, "x").contains("{day}")) << lang;
    }
    // The two values are each other's markers, so a second pass would swap or repeat them.
    EXPECT_EQ(l10nFor("en").appDialogUpdateBuildTransition("%2", "%1"), QStringLiteral("build %2 → %1"));
    EXPECT_EQ(l10nFor("en").presenceLastSeen(""), "Last seen ");
}

// The argument has no effect: the hint has DELETE written into it, whatever phrase is passed, even
// an empty one.
TEST(Arguments, ConfirmHintIgnoresThePhrase)
{
    EXPECT_EQ(l10nFor("en").appDialogTypeToConfirmHint("ANYTHING"), "Type DELETE to confirm");
    EXPECT_EQ(l10nFor("ko").appDialogTypeToConfirmHint(""), QStringLiteral("확인하려면 DELETE를 입력하세요"));
}

TEST(Arguments, ShapeMarkerSplitsInsideTheBrackets)
{
    // A string holding one NUL character, not an empty string. It cannot clash with translated
    // wording, so it marks the spot where the text is to be split.
    const QString marker(QChar(u'\0'));
    for (const char* lang : {"en", "es", "ja", "ko", "zh", "zh-Hant"}) {
        const QString text = l10nFor(lang).chatCancelCountWithShape(marker, 3);
        // Stops the test unless the split gives exactly two pieces, since both are indexed below.
        // The marker has to sit directly between the opening bracket, ASCII or full-width, and the
        // count.
        ASSERT_EQ(text.count(marker), 1) << lang;
        const QStringList pieces = text.split(marker);
        EXPECT_TRUE(pieces[0].endsWith(u'(') || pieces[0].endsWith(u'（')) << lang;
        EXPECT_TRUE(pieces[1].startsWith(u'3')) << lang;
    }
}

TEST(Arguments, PlaceholderLikeNamesAndEmptyErrorsStayAsGiven)
{
    EXPECT_EQ(l10nFor("en").chatFolderZipEmpty("{count}"), QStringLiteral("“{count}” is empty"));
    EXPECT_EQ(l10nFor("ko").chatFolderZipEmpty("{count}"), QStringLiteral("'{count}'은(는) 빈 폴더입니다"));
    // An empty reason leaves the colon and its trailing space in place.
    EXPECT_EQ(l10nFor("ko").chatDownloadFailedReason(""), QStringLiteral("다운로드 실패: "));
    EXPECT_EQ(l10nFor("en").chatFolderZippingMulti("a", 2, 1000),
              QStringLiteral("Compressing “a” (2/1000) — click to cancel"));
}

TEST(Texts, HelpParagraphPiecesCarryTheirOwnJoiningPunctuation)
{
    for (const char* lang : {"en", "es", "ja", "ko", "zh", "zh-Hant"}) {
        const AppLocalizations& l = l10nFor(lang);
        // back() and front() require a non-empty string, so these texts may not be blank in any
        // language.
        const QChar leadEnd = l.e2eeHelpIntroLead().back();
        const QChar tailStart = l.e2eeHelpIntroTail().front();
        EXPECT_TRUE(leadEnd == u' ' || leadEnd == u'、' || leadEnd == u'，') << lang;
        EXPECT_TRUE(tailStart == u'.' || tailStart == u'。') << lang;
        EXPECT_TRUE(l.e2eeHelpIntroCore().contains("Halvorn")) << lang;
    }
}

TEST(Texts, PlaceholdersWrittenIntoMessagesKeepTheirShape)
{
    for (const char* lang : {"en", "es", "ja", "ko", "zh", "zh-Hant"}) {
        const AppLocalizations& l = l10nFor(lang);
        // The three bodies share one shape: a lock sign, then two parts divided by a single middle
        // dot. The pending message has its own sign, which keeps it distinguishable from them.
        for (const QString& body : {l.decryptFailed(), l.decryptUnsupportedVersion(), l.e2eeDeviceUnsupported()}) {
            EXPECT_TRUE(body.startsWith(QStringLiteral("🔒 "))) << lang;
            EXPECT_EQ(body.count(QStringLiteral(" · ")), 1) << lang;
        }
        EXPECT_TRUE(l.decryptSyncPending().startsWith(QStringLiteral("⏳ "))) << lang;
    }
}

// Addresses are compared, not contents. Getters return a reference to a stored text, so repeated
// calls build nothing new, and "ja-JP" must lead to the very same catalogue object as "ja".
TEST(Getters, ReturnTheSameTextObjectOnEveryCall)
{
    const AppLocalizations& ja = l10nFor("ja");
    EXPECT_EQ(&ja.relativeJustNow(), &ja.relativeJustNow());
    EXPECT_EQ(&l10nFor("ja-JP"), &ja);
}

} // namespace
