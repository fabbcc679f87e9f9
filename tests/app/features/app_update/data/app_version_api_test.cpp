/*
 * Checks how an app version record is read from JSON and how it is fetched through a real
 * ApiClient talking to the fake service. The parsing tests pin down which odd values are tolerated
 * and which throw; the fetch tests show that the same type error reaches the caller of the task.
 */
#include "app/features/app_update/data/app_version_api.h"

#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "tests/support/fake_service/fake_api_config.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using testsupport::FakeResponse;

TEST(RemoteAppVersion, ReadsTheRecordTruncatingFractionsAndTurningKeysIntoText)
{
    // The code 42.9 is cut to 42, not rounded to 43. The number under "es" checks that a
    // translation that is not text does not spoil the rest of the record.
    const RemoteAppVersion v = RemoteAppVersion::fromJson(Json::parse(R"({
        "version_name": "2.0.0", "version_code": 42.9, "min_version_code": 40,
        "download_url": "https://dl.example/halvorn-42.zip", "description": "Fixes",
        "description_i18n": {"ja": "修正", "es": 7}})"));
    EXPECT_EQ(v.versionName, "2.0.0");
    EXPECT_EQ(v.versionCode, 42);
    EXPECT_EQ(v.minVersionCode, 40);
    EXPECT_EQ(v.downloadUrl, "https://dl.example/halvorn-42.zip");
    EXPECT_EQ(v.descriptionFor("ja"), QString::fromUtf8("修正"));
    EXPECT_EQ(v.descriptionFor("ko"), QString::fromUtf8("修正")); // any entry before the plain text
    // An array where the translations should be is ignored, leaving the plain description.
    EXPECT_EQ(RemoteAppVersion::fromJson(Json::parse(R"({"description": "Fixes", "description_i18n": [1]})"))
                  .descriptionFor("en"),
              "Fixes");

    const RemoteAppVersion empty = RemoteAppVersion::fromJson(Json::object());
    EXPECT_EQ(empty.versionCode, 0);
    EXPECT_TRUE(empty.downloadUrl.isEmpty());
    // An absent code reads as 0, but one given as text is an error.
    EXPECT_THROW(RemoteAppVersion::fromJson(Json::parse(R"({"version_code": "42"})")), json::JsonTypeError);
}

namespace {

class AppVersionApiTest : public ::testing::Test {
protected:
    // The client is built from the fake and both stores, so it is declared after them.
    testsupport::FakeChatService fake;
    testsupport::TempDir dir;
    MemorySecureStore secure;
    PreferenceStore prefs{dir.file("prefs.ini")};
    AppVersionApi api{std::make_shared<ApiClient>(
        secure, prefs, [](QString) -> Task<void> { co_return; }, [] {}, testsupport::apiConfigFor(fake))};
};

} // namespace

TEST_F(AppVersionApiTest, FetchesThePlatformsRecordUnderVersion)
{
    fake.rest("GET", "/app/versions/linux")
        .reply(FakeResponse::ok({{"version", {{"version_name", "0.2.0"}, {"version_code", 9}}}}));
    const RemoteAppVersion v = testsupport::runTask(api.fetch("linux"));
    EXPECT_EQ(v.versionName, "0.2.0");
    EXPECT_EQ(v.versionCode, 9);
}

TEST_F(AppVersionApiTest, AMissingOrMalformedRecordFails)
{
    // In turn: no record at all, text in place of the record, and a record whose code is text.
    for (const Json& data : {Json::object(), Json{{"version", "new"}}, Json{{"version", {{"version_code", "x"}}}}}) {
        SCOPED_TRACE(data.dump());
        fake.rest("GET", "/app/versions/linux").reply(FakeResponse::ok(data));
        EXPECT_THROW(testsupport::runTask(api.fetch("linux")), json::JsonTypeError);
    }
}
