/*
 * Pins the way from a locale tag to the texts on screen. fromTag splits a tag into language,
 * script and region, the resolve functions map that to a supported locale, and the lookup picks
 * the catalogue for it. Resolution has to come before the lookup: "zh-TW" resolves to Traditional
 * Chinese, but looked up directly it gives the Simplified catalogue. The active locale joins these
 * steps behind one setter. It is shared by the whole process, so its test puts English back at the
 * end.
 */
#include "app/l10n/app_locale.h"
#include "app/l10n/app_localizations.h"

#include "tests/app/l10n/qt_print_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

AppLocale tag(const char* text) { return AppLocale::fromTag(QString::fromUtf8(text)); }

// A second part of two letters is a region, so "zh_TW" has no script, and a region may also be
// three digits, as in "419". The character set after the dot and the extensions from "-u-" on are
// dropped. Writing back uses underscores in toString and hyphens in toLanguageTag.
TEST(AppLocale, ParsesTagsInBothSeparatorStyles)
{
    EXPECT_EQ(tag("zh-Hant-TW"), (AppLocale{"zh", "Hant", "TW"}));
    EXPECT_EQ(tag("zh_TW"), (AppLocale{"zh", "", "TW"}));
    EXPECT_EQ(tag("es-419"), (AppLocale{"es", "", "419"}));
    EXPECT_EQ(tag("en_US.UTF-8"), (AppLocale{"en", "", "US"}));
    EXPECT_EQ(tag("sr-Latn-RS-u-nu-latn"), (AppLocale{"sr", "Latn", "RS"}));
    EXPECT_EQ(tag("zh-Hant-TW").toString(), "zh_Hant_TW");
    EXPECT_EQ(tag("zh_Hant_TW").toLanguageTag(), "zh-Hant-TW");
}

// TW, HK and MO mean Traditional Chinese unless the script says Hans, so "zh-Hans-TW" gives "zh"
// while "zh-Latn-TW" still follows its region. Letter case does not matter here. Languages without
// a catalogue end at English.
TEST(AppLocale, ResolvesOneLocaleToASupportedOne)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"zh-TW", "zh-Hant"},   {"zh-HK", "zh-Hant"},  {"zh-MO", "zh-Hant"}, {"zh-Hant", "zh-Hant"},
        {"zh-hant", "zh-Hant"}, {"zh-Hans-TW", "zh"},  {"zh", "zh"},         {"zh-CN", "zh"},
        {"zh-Latn-TW", "zh-Hant"}, {"ZH-tw", "zh-Hant"}, {"en-GB", "en"},    {"es-419", "es"},
        {"ja-JP", "ja"},        {"ko-KR", "ko"},       {"fr-FR", "en"},      {"pt", "en"},
        {"iw", "en"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolveAppLocale(tag(c.in)).toLanguageTag(), c.out) << c.in;
    EXPECT_EQ(resolveAppLocale(std::nullopt).toLanguageTag(), "en");
}

// The first supported device locale wins. Unsupported ones are skipped, not turned into English at
// once, so French before Japanese gives Japanese. In the third case English wins by its place in
// the list, not as the fallback.
TEST(AppLocale, WalksTheDeviceLocalesInOrder)
{
    const struct {
        std::vector<const char*> in;
        const char* out;
    } cases[] = {
        {{"fr-FR"}, "en"},
        {{"fr-FR", "ja-JP"}, "ja"},
        {{"fr-FR", "en-US", "ja-JP"}, "en"},
        {{}, "en"},
        {{"de", "zh-HK", "ko"}, "zh-Hant"},
        {{"pt-BR", "es-MX"}, "es"},
    };
    for (const auto& c : cases) {
        QList<AppLocale> list;
        for (const char* t : c.in)
            list.append(tag(t));
        EXPECT_EQ(resolveFromDeviceLocales(list).toLanguageTag(), c.out) << list.size();
    }
    EXPECT_EQ(resolveFromDeviceLocales(std::nullopt).toLanguageTag(), "en");
}

// Deprecated codes are replaced by their successors, and current ones such as "ja" and "TW" pass
// unchanged.
TEST(AppLocale, CanonicalisesDeprecatedCodes)
{
    EXPECT_EQ(canonicalLanguageCode("iw"), "he");
    EXPECT_EQ(canonicalLanguageCode("in"), "id");
    EXPECT_EQ(canonicalLanguageCode("ja"), "ja");
    EXPECT_EQ(canonicalCountryCode("BU"), "MM");
    EXPECT_EQ(canonicalCountryCode("TW"), "TW");
}

TEST(AppLocale, IntlTagUsesTaiwanForTraditionalChinese)
{
    EXPECT_EQ(intlLocaleFor(tag("zh-Hant")), "zh_TW");
    EXPECT_EQ(intlLocaleFor(tag("zh")), "zh");
    EXPECT_EQ(intlLocaleFor(tag("es")), "es");
}

// Only language and script count here, so "zh-TW" gives the Simplified catalogue and "zh-Hant-HK"
// the Traditional one whatever its region.
TEST(AppLocalizationsLookup, PicksTheCatalogueByLanguageAndScript)
{
    const struct {
        const char* in;
        const char* localeName;
    } cases[] = {
        {"en", "en"},         {"en-GB", "en"},  {"es-419", "es"},       {"ja", "ja"},
        {"ko-KR", "ko"},      {"zh", "zh"},     {"zh-Hans", "zh"},      {"zh-TW", "zh"},
        {"zh-Hant", "zh_Hant"}, {"zh-Hant-HK", "zh_Hant"}, {"zh-Latn", "zh"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lookupAppLocalizations(tag(c.in)).localeName(), c.localeName) << c.in;
    // The script must be written exactly "Hant" for the lookup; resolution is the lenient step.
    EXPECT_EQ(lookupAppLocalizations(tag("zh-hant")).localeName(), "zh");
    for (const AppLocale& supported : supportedAppLocales())
        EXPECT_NO_THROW(lookupAppLocalizations(supported)) << supported.toString().toStdString();
}

TEST(AppLocalizationsLookup, UnsupportedLanguageFailsWithTheLocaleInTheMessage)
{
    EXPECT_FALSE(AppLocalizations::isSupported(tag("pt-BR")));
    EXPECT_TRUE(AppLocalizations::isSupported(tag("zh-Hant-TW")));
    // FAIL ends the test if the lookup returns. The message writes the locale in its underscore
    // form, although the tag came with a hyphen.
    try {
        lookupAppLocalizations(tag("pt-BR"));
        FAIL() << "no error";
    } catch (const UnsupportedLocaleError& e) {
        EXPECT_TRUE(e.message().startsWith(
            "AppLocalizations.delegate failed to load unsupported locale \"pt_BR\". "))
            << e.message().toStdString();
        // The prefix above is 69 characters long, so a size over 70 shows that more text follows
        // it.
        EXPECT_GT(e.message().size(), 70);
        EXPECT_EQ(QString::fromStdString(e.what()), e.message());
    }
}

TEST(ActiveLocale, FollowsTheSetterAndNotifiesOnlyOnChange)
{
    // The active locale is global to the process, so this holds only if no earlier test left
    // another one behind.
    EXPECT_EQ(activeAppLocale().toLanguageTag(), "en");
    EXPECT_EQ(appL10n().localeName(), "en");

    std::vector<QString> seen;
    const int id = addActiveLocaleListener([&](const AppLocale& l) { seen.push_back(l.toLanguageTag()); });
    setActiveAppLocale(tag("ja-JP"));
    // "ja-JP" already resolved to "ja", so this call changes nothing and must not notify.
    setActiveAppLocale(tag("ja"));
    EXPECT_EQ(appL10n().localeName(), "ja");
    setActiveAppLocale(tag("zh-TW"));
    EXPECT_EQ(appL10n().localeName(), "zh_Hant");
    // French has no catalogue and falls back to English, which is still a change from Traditional
    // Chinese and is notified.
    setActiveAppLocale(tag("fr"));
    EXPECT_EQ(appL10n().localeName(), "en");
    // Removed before seen goes out of scope, since the listener holds a reference to it. The two
    // changes below must leave no trace in seen, and the last one restores English for later
    // tests.
    removeActiveLocaleListener(id);
    setActiveAppLocale(tag("ko"));
    setActiveAppLocale(tag("en"));

    EXPECT_EQ(seen, (std::vector<QString>{"ja", "zh-Hant", "en"}));
}

} // namespace
