/*
 * Checks the binding that gives a WebSocket connection its encryption switch, built from real
 * providers with only the preferences, the token store and the API configuration replaced.
 * prepare() has to run first: it asks the service for its value and leaves the cache loaded, after
 * which the switch can be read synchronously. When the service fails, the stored preference
 * decides instead.
 */
#include "app/core/e2ee_policy/providers/e2ee_providers.h"

#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/platform_providers.h"
#include "platform/secure_store/memory_secure_store.h"
#include "tests/support/fake_service/fake_api_config.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using testsupport::FakeChatService;
using testsupport::FakeResponse;
using testsupport::runTask;

namespace {

struct BindingFixture : ::testing::Test {
    FakeChatService fake;
    testsupport::TempDir dir;
    std::shared_ptr<PreferenceStore> prefs = std::make_shared<PreferenceStore>(dir.file("prefs.ini"));
    ProviderContainer scope{{
        preferenceStoreProvider.overrideWithValue(prefs),
        secureStoreProvider.overrideWithValue(std::make_shared<MemorySecureStore>(
            QHash<QString, QString>{{"access_token", "a"}, {"refresh_token", "r"}})),
        apiClientConfigProvider.overrideWithValue(
            testsupport::apiConfigFor(fake)),
    }};
    // Has to be declared after the container, which in turn needs the fake service and the
    // preferences above it.
    WsEncryptionBinding binding = e2eeWsBinding(scope.read(e2eePolicyProvider), scope.read(e2eeRemoteStoreProvider));
};

} // namespace

TEST_F(BindingFixture, PrepareTakesTheServiceValueAndLoadsTheCacheTheHandshakeReads)
{
    fake.rest("GET", "/users/me/e2ee").reply(FakeResponse::ok({{"enabled", true}}));
    EXPECT_THROW((void)binding.encryptionSwitch->isEnabledSync(), EncryptionSwitchNotLoaded);
    runTask(binding.prepare());
    EXPECT_TRUE(binding.encryptionSwitch->isEnabledSync());
    EXPECT_EQ(prefs->getBool("e2ee_beta_enabled"), true);
    EXPECT_EQ(fake.lastRequest("GET", "/v1/users/me/e2ee").headers.value("Authorization"), "Bearer a");
    // The binding holds the very policy object that the container hands out, so a change made
    // through the provider is seen by the connection too.
    EXPECT_EQ(scope.read(e2eePolicyProvider).get(), binding.encryptionSwitch.get());

    // The cache still holds true at this point, so a false from enabled() proves that it reads the
    // preference.
    prefs->setBool("e2ee_beta_enabled", false);
    EXPECT_FALSE(runTask(binding.enabled()));
}

TEST_F(BindingFixture, AFailingServiceStillLeavesTheSwitchLoadedFromThePreference)
{
    fake.rest("GET", "/users/me/e2ee").reply(FakeResponse::error(50300, "busy"));
    runTask(binding.prepare());
    EXPECT_FALSE(binding.encryptionSwitch->isEnabledSync());

    // The service still answers with the error, so this second prepare() can only get true by
    // loading the preference again.
    prefs->setBool("e2ee_beta_enabled", true);
    runTask(binding.prepare());
    EXPECT_TRUE(binding.encryptionSwitch->isEnabledSync());
}
