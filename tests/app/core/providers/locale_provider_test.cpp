/*
 * Checks how the language preference is stored, how it is matched with the account's language, and
 * which language results. Stored text becomes a LocalePref, where anything unknown means system;
 * system is then resolved through the device's language list. decideLocaleSync compares the device
 * tag with the account tag and answers with keeping, pushing or applying. The last test runs the
 * notifier on a real preference file, with the first value read before the provider container is
 * built.
 */
#include "app/core/providers/locale_provider.h"

#include "app/core/providers/platform_providers.h"
#include "platform/prefs/preference_store.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

// Reading accepts both zh-Hant and zh_Hant, but writing yields only the hyphen form. fr is a real
// language that the preference does not offer, so it reads as system.
TEST(LocalePrefTest, KeysReadBackAndUnknownIsSystem)
{
    const std::vector<std::pair<std::optional<QString>, LocalePref>> cases{
        {"zh", LocalePref::zh}, {"zh-Hant", LocalePref::zhHant}, {"zh_Hant", LocalePref::zhHant},
        {"en", LocalePref::en}, {"ja", LocalePref::ja},          {"es", LocalePref::es},
        {"ko", LocalePref::ko}, {"system", LocalePref::system},   {"fr", LocalePref::system},
        {std::nullopt, LocalePref::system}};
    for (const auto& [key, pref] : cases) EXPECT_EQ(locale_pref::fromKey(key), pref) << key.value_or("<null>").toStdString();
    EXPECT_EQ(locale_pref::key(LocalePref::zhHant), "zh-Hant");
    EXPECT_EQ(locale_pref::debugName(LocalePref::zhHant), "LocalePref.zhHant");
}

TEST(LocaleSyncTest, DecisionTable)
{
    struct Case {
        const char* device;
        std::optional<QString> account;
        LocaleSyncDecision expected;
    };
    // Tags are compared after normalizing: zh_TW counts as zh-Hant and en_US as en, so neither
    // changes anything. An empty or absent account tag is filled from the device. pt-BR is set but
    // not supported, so it is neither applied nor overwritten.
    const std::vector<Case> cases{
        {"zh-Hant", "zh_TW", KeepLocal{}},
        {"en", "pt-BR", KeepLocal{}},
        {"en", "", PushLocal{"en"}},
        {"ja", std::nullopt, PushLocal{"ja"}},
        {"en", "ja-JP", ApplyRemote{LocalePref::ja}},
        {"zh", "zh-Hant-HK", ApplyRemote{LocalePref::zhHant}},
        {"zh-Hant", "ZH", ApplyRemote{LocalePref::zh}},
        {"en", "en_US", KeepLocal{}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decideLocaleSync(c.device, c.account), c.expected) << c.device << " / " << c.account.value_or("<null>").toStdString();
    // Separators alone leave no language part, so there is no tag at all.
    EXPECT_EQ(normalizeLanguageTag("--"), std::nullopt);
}

TEST(LocaleEffectiveTest, SystemFollowsTheDeviceList)
{
    const QList<AppLocale> device{AppLocale::fromTag(u"fr-FR"), AppLocale::fromTag(u"ko-KR")};
    // fr-FR comes first but is not offered, so the search goes on to ko-KR. An empty list ends at
    // en.
    EXPECT_EQ(effectiveLanguageFor(LocalePref::system, device), "ko");
    EXPECT_EQ(effectiveLanguageFor(LocalePref::zhHant, device), "zh-Hant");
    EXPECT_EQ(effectiveLanguageFor(LocalePref::system, {}), "en");
}

TEST(LocaleNotifierTest, LegacyKeyReadsAndIsRewrittenOnlyOnChange)
{
    testsupport::TempDir dir;
    auto prefs = std::make_shared<PreferenceStore>(dir.file("p.ini"));
    prefs->setString("locale_pref", "zh_Hant");
    const LocalePref initial = LocaleNotifier::readInitial(*prefs);
    EXPECT_EQ(initial, LocalePref::zhHant);

    // The start value is captured by copy, so the notifier begins with what was read from the file
    // instead of a default that would change later.
    ProviderContainer scope({preferenceStoreProvider.overrideWithValue(prefs),
                             localeProvider.overrideWith([initial](Ref& ref) { return std::make_shared<LocaleNotifier>(ref, initial); })});
    runTask(scope.read(localeProvider.notifier)->setLocale(LocalePref::zhHant));
    EXPECT_EQ(prefs->getString("locale_pref"), "zh_Hant"); // same value: nothing written
    runTask(scope.read(localeProvider.notifier)->setLocale(LocalePref::ja));
    EXPECT_EQ(scope.read(localeProvider), LocalePref::ja);
    // Going to ja and back makes this a real change, and that write replaces the old underscore
    // spelling.
    runTask(scope.read(localeProvider.notifier)->setLocale(LocalePref::zhHant));
    EXPECT_EQ(prefs->getString("locale_pref"), "zh-Hant");
}

} // namespace
