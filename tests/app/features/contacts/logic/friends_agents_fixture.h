/*
 * Builds a provider container whose requests land in a fake service that a test scripts through
 * fake and counts with requestsTo. A test sets the answers first, then subscribes with watch,
 * waits for the state it wants and looks at the scope or at lines. Teardown runs in the reverse
 * direction: subscriptions, container, late requests, and the print hook at the end.
 */
#pragma once
// A provider scope signed in as "u1" against the fake service's REST API, without a per-user
// database, on virtual time; debug lines captured.

#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/features/contacts/logic/friends_provider.h"
#include "platform/log/logger.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/fake_service/fake_api_config.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class FriendsAgentsFixture : public ::testing::Test {
protected:
    FriendsAgentsFixture()
    {
        previousHook_ = setPrintHook([this](const std::string& line) { lines.push_back(line); });
        // The token is stored before the container exists, so the first request made through it
        // already finds one.
        testsupport::runTask(secure->write("access_token", "tok"));
        scope = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            secureStoreProvider.overrideWithValue(secure),
            preferenceStoreProvider.overrideWithValue(prefs),
            apiClientConfigProvider.overrideWithValue(testsupport::apiConfigFor(fake)),
            friendsSessionUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("u1"))),
        });
    }
    ~FriendsAgentsFixture() override
    {
        keep.clear();
        scope.reset();
        // Requests still on their way finish against the fake before it goes.
        testsupport::spinUntil([] { return false; }, 300);
        // The hook's lambda holds this, so it must be gone before lines is destroyed; until here
        // it still collects what late requests print.
        setPrintHook(previousHook_);
    }

    template <typename P> void watch(const P& provider)
    {
        // The subscription is kept because dropping it would end the listening at once.
        keep.push_back(scope->listen(provider, [](const auto&) {}));
    }
    std::size_t requestsTo(const QString& path) const { return fake.requests("GET", path).size(); }

    VirtualClock clock;
    // Declared after clock, so it is destroyed before the clock it refers to.
    ScopedClock useClock{clock};
    testsupport::TempDir dir;
    testsupport::FakeChatService fake;
    std::shared_ptr<MemorySecureStore> secure = std::make_shared<MemorySecureStore>();
    std::shared_ptr<PreferenceStore> prefs = std::make_shared<PreferenceStore>(dir.file("prefs.ini"));
    std::unique_ptr<ProviderContainer> scope;
    std::vector<ProviderSubscription> keep;
    std::vector<std::string> lines;

private:
    PrintHook previousHook_;
};
