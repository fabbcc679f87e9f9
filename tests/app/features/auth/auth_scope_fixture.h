/*
 * Gives a sign-in test one provider container, built by the first scope() call and kept until the
 * test ends. A test fills extraOverrides before that call, since they are moved into the container
 * then and later additions are not seen. Pauses run on the virtual clock, which moves only when it
 * is advanced.
 */
#pragma once
// A provider scope over the fake chat service for the sign-in tests: stores in memory and a
// temporary preference file, the web-view cookie a no-op, virtual time.

#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/webview_auth_cookie.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "platform/state/state.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/fake_service/fake_api_config.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace testsupport {

class AuthScopeFixture : public ::testing::Test {
protected:
    AuthScopeFixture() : prefs(std::make_shared<PreferenceStore>(dir.file("prefs.ini"))) {}
    ~AuthScopeFixture() override
    {
        // The runs have to end while the container still exists. The last processEvents() handles
        // what its destruction queued.
        settleRuns();
        scope_.reset();
        processEvents();
    }

    // Lets runs that were stopped mid-pause see it and end, so none outlives the test.
    void settleRuns()
    {
        // One pass may only bring a run to its next pause, so there are five, 25 seconds of
        // virtual time in all.
        for (int i = 0; i < 5; ++i) {
            processEvents();
            clock.advance(5'000);
        }
        processEvents();
    }

    ProviderContainer& scope()
    {
        if (scope_) return *scope_;
        std::vector<ProviderOverride> overrides{
            secureStoreProvider.overrideWithValue(std::static_pointer_cast<SecureStore>(secure)),
            preferenceStoreProvider.overrideWithValue(prefs),
            apiClientConfigProvider.overrideWithValue(apiConfigFor(fake)),
            webviewAuthCookieProvider.overrideWith([](Ref&) {
                return std::make_shared<WebviewAuthCookie>([](WebviewAuthCookie::Domain, QString) -> Task<void> { co_return; });
            }),
        };
        // Placed after the defaults above, in the order the test gave them.
        for (ProviderOverride& o : extraOverrides) overrides.push_back(std::move(o));
        scope_ = std::make_unique<ProviderContainer>(std::move(overrides));
        return *scope_;
    }

    static Json userJson(const QString& id, const QString& nickname = "Ann")
    {
        return Json{{"id", id.toStdString()}, {"username", "ann"}, {"phone", "+15550100"}, {"email", ""},
                    {"avatar_url", ""}, {"type", "human"}, {"nickname", nickname.toStdString()}};
    }
    static Json signInResult(const QString& id = "u1")
    {
        return Json{{"user", userJson(id)}, {"access_token", "a1"}, {"refresh_token", "r1"}};
    }

    std::vector<ProviderOverride> extraOverrides;
    VirtualClock clock;
    // Declared after clock, so it is destroyed before the clock it refers to.
    ScopedClock useClock{clock};
    FakeChatService fake;
    // Must stay above prefs, whose initialiser asks dir for the file path.
    TempDir dir;
    std::shared_ptr<PreferenceStore> prefs;
    std::shared_ptr<MemorySecureStore> secure = std::make_shared<MemorySecureStore>();

private:
    std::unique_ptr<ProviderContainer> scope_;
};

} // namespace testsupport
