// Dial codes: reading, labels, the default for the user's locales, the picker's search, and the
// service's list replacing the built-in one.
#include "app/features/auth/data/dial_codes.h"
#include "app/l10n/app_locale.h"
#include "app/l10n/app_localizations.h"
#include "tests/app/features/auth/auth_scope_fixture.h"

#include <gtest/gtest.h>

using testsupport::AuthScopeFixture;
using testsupport::FakeResponse;
using testsupport::runTask;

namespace {

// Checks dial codes first as plain values and then through their provider. The value tests parse
// entries, choose labels, resolve a default and filter the built-in list; small helpers turn
// locale tags into AppLocale values and codes into short strings such as "HK+852", so that
// expected lists stay readable. The fixture tests run the notifier's refresh against the fake
// service and look at both the provider's list and the cache string it leaves in the preferences.
QList<AppLocale> locales(std::initializer_list<const char*> tags)
{
    QList<AppLocale> out;
    for (const char* t : tags) out << AppLocale::fromTag(QString::fromLatin1(t));
    return out;
}

QStringList dials(const QList<DialCode>& codes)
{
    QStringList out;
    for (const DialCode& d : codes) out << d.code + d.dial;
    return out;
}

TEST(DialCodeTest, ReadsAndLabels)
{
    const DialCode hk = DialCode::fromJson(Json::parse(R"({"code":"hk","dial":"+852","names":{"zh":"香港","en":"Hong Kong","x":1}})"));
    EXPECT_EQ(hk.names.size(), 2) << "only text names";
    EXPECT_EQ(hk.label(appL10n(), "zh"), "香港");
    // There is no "ja" name, so the label falls back to the English one.
    EXPECT_EQ(hk.label(appL10n(), "ja"), "Hong Kong");
    // With no names of its own, an entry takes the built-in label for its code. Lower-case "hk"
    // matches none, and the bare code is shown instead.
    EXPECT_EQ(DialCode({"hk", "+852", {}}).label(appL10n(), "en"), "hk") << "built-in labels compare exactly";
    EXPECT_EQ(DialCode({"HK", "+852", {}}).label(appL10n(), "en"), "Hong Kong, China");
    // A names value that is not an object reads as no names, and is written back as an empty
    // object.
    EXPECT_EQ(DialCode::fromJson(Json::parse(R"({"code":"GB","dial":"+44","names":[]})")).toJson().dump(),
              R"({"code":"GB","dial":"+44","names":{}})");
    EXPECT_THROW(DialCode::fromJson(Json::parse(R"({"code":"GB"})")), std::invalid_argument);
    EXPECT_THROW(DialCode::fromJson(Json::parse(R"({"code":"GB","dial":44})")), std::invalid_argument);
}

TEST(DialCodeTest, DefaultFollowsTheLocales)
{
    const QList<DialCode>& built = builtInDialCodes();
    EXPECT_EQ(resolveDefaultDialCode(built, locales({"en-US", "zh-CN"})).dial, "+1");
    EXPECT_EQ(resolveDefaultDialCode(built, locales({"en"})).code, "CN") << "no region: the first entry";
    // fr-FR settles nothing here, so the next locale's region decides.
    EXPECT_EQ(resolveDefaultDialCode(built, locales({"fr-FR", "ja-JP"})).code, "JP");
    EXPECT_EQ(resolveDefaultDialCode({}, locales({"en-US"})).dial, "+86");
    EXPECT_EQ(resolveDefaultDialCode({{"hk", "+852", {}}, {"US", "+1", {}}}, locales({"zh-HK"})).code, "hk")
        << "regions compare case-insensitively";
}

TEST(DialCodeTest, Search)
{
    const QList<DialCode>& built = builtInDialCodes();
    auto name = [](const DialCode& d) { return d.label(appL10n(), "en"); };
    const std::vector<std::pair<QString, QStringList>> cases{
        {"+86", {"CN+86", "TW+886"}},
        {"  Japan ", {"JP+81"}},
        {"jp", {"JP+81"}},
        {"852", {"HK+852"}},
        {"+", {}},
        {"zzz", {}},
    };
    for (const auto& [query, expected] : cases) EXPECT_EQ(dials(filterDialCodes(built, query, name)), expected) << query.toStdString();
    EXPECT_EQ(filterDialCodes(built, "  ", name).size(), built.size());
}

class DialCodesRefreshTest : public AuthScopeFixture {};

TEST_F(DialCodesRefreshTest, ServiceListReplacesTheBuiltInsAndIsCached)
{
    EXPECT_EQ(scope().read(dialCodesProvider), builtInDialCodes());
    fake.rest("GET", "/auth/sms/countries")
        .reply(FakeResponse::ok({{"countries", {{{"code", "US"}, {"dial", "+1"}}, {{"code", "CA"}, {"dial", "+1"}}, 7}}}));
    runTask(scope().read(dialCodesProvider.notifier)->refresh());
    EXPECT_EQ(dials(scope().read(dialCodesProvider)), QStringList({"US+1", "CA+1"}));
    EXPECT_EQ(prefs->getString("dial_codes_cache").value_or(QString()),
              R"([{"code":"US","dial":"+1","names":{}},{"code":"CA","dial":"+1","names":{}}])");
}

TEST_F(DialCodesRefreshTest, EmptyMissingOrMalformedListsKeepTheCurrentOne)
{
    // The third answer has one entry without a dial, so no usable entry is left and it counts like
    // an empty list.
    const std::vector<FakeResponse> answers{
        FakeResponse::ok({{"countries", Json::array()}}),
        FakeResponse::ok(Json::object()),
        FakeResponse::ok({{"countries", {{{"code", "US"}}}}}),
        FakeResponse::error(500, "down"),
    };
    for (const FakeResponse& answer : answers) {
        fake.rest("GET", "/auth/sms/countries").reply(answer);
        runTask(scope().read(dialCodesProvider.notifier)->refresh());
        EXPECT_EQ(scope().read(dialCodesProvider), builtInDialCodes());
    }
    // A refresh that keeps the current list must not write the cache either.
    EXPECT_FALSE(prefs->getString("dial_codes_cache").has_value());
}

} // namespace
