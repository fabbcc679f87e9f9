// The language report: the tag of the choice ("Follow system" as resolved from the system's
// locales, never the word), a failing service that changes nothing and throws nothing, and the
// report made through the profile repository's update.
#include "app/features/settings_pages/logic/locale_report.h"

#include "app/core/network/api_client.h"
#include "app/features/profile/data/profile_repository.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

TEST(LocaleReport, SendsTheChoicesTagAndSwallowsAFailure)
{
    QStringList sent;
    bool fail = false;
    ProviderContainer scope({sendAccountLocaleProvider.overrideWithValue(SendAccountLocale([&](QString tag) -> Task<void> {
        sent << tag;
        if (fail) throw std::runtime_error("503");
        co_return;
    }))});
    runTask(reportLocaleChange(scope, LocalePref::zhHant));
    runTask(reportLocaleChange(scope, LocalePref::system));
    fail = true;
    EXPECT_NO_THROW(runTask(reportLocaleChange(scope, LocalePref::ko)));
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent[0], "zh-Hant");
    EXPECT_EQ(sent[1], effectiveLanguageFor(LocalePref::system, systemLocales()));
    EXPECT_NE(sent[1], "system");
    EXPECT_EQ(sent[2], "ko");
}

// The scope's own REST client is never asked: the report is the repository's update.
TEST(LocaleReport, IsTheProfileRepositorysUpdateWithOnlyTheLocale)
{
    testsupport::FakeChatService fake;
    fake.rest("PATCH", "/users/me").reply(testsupport::FakeResponse::ok());
    testsupport::TempDir dir;
    MemorySecureStore secure;
    PreferenceStore prefs(dir.file("prefs.ini"));
    auto api = std::make_shared<ApiClient>(secure, prefs, [](QString) -> Task<void> { co_return; }, [] {},
                                           ApiClientConfig{.apiBaseUrl = fake.baseUrl(), .mediaOrigin = fake.origin()});
    ProviderContainer scope({profileRepositoryProvider.overrideWithValue(std::make_shared<ProfileRepository>(api))});
    runTask(reportLocaleChange(scope, LocalePref::ja));
    const std::vector<testsupport::RecordedRequest> sent = fake.requests("PATCH", "/v1/users/me");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].json(), Json({{"locale", "ja"}}));
}

} // namespace
