#pragma once
// A provider scope whose REST client talks to the fake chat service and whose message store
// is a real database file, on virtual time.

#include "app/core/db/app_database.h"
#include "app/core/providers/api_client_provider.h"
#include "app/features/chat/data/chat_message_repository.h"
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

namespace chatlogictest {

class LogicTest : public ::testing::Test {
protected:
    ~LogicTest() override
    {
        scope.reset();
        testsupport::runTask(db->close());
    }

    // The scope with the given overrides on top of the fake client.
    void makeScope(std::vector<ProviderOverride> overrides = {})
    {
        overrides.push_back(apiClientProvider.overrideWithValue(std::shared_ptr<ApiClient>(&api, [](ApiClient*) {})));
        scope = std::make_unique<ProviderContainer>(std::move(overrides));
    }
    ProviderOverride withMessageStore() { return chatMessageRepositoryProvider.overrideWithValue(repo); }

    // Keeps the provider watched until its task has finished, and returns its value.
    template <typename P> auto settle(const P& provider)
    {
        auto sub = scope->listen(provider, [](const auto&) {});
        EXPECT_TRUE(testsupport::spinUntil([&] { return !scope->read(provider).isLoading(); }));
        return scope->read(provider);
    }

    VirtualClock clock;
    ScopedClock useClock{clock};
    testsupport::FakeChatService fake;
    testsupport::TempDir dir;
    PreferenceStore prefs{dir.file("prefs.ini")};
    MemorySecureStore store{{{"access_token", "a"}, {"refresh_token", "r"}}};
    ApiClient api{store, prefs, [](QString) -> Task<void> { co_return; }, [] {},
                  testsupport::apiConfigFor(fake)};
    std::unique_ptr<AppDatabase> db{AppDatabase::forUser(QStringLiteral("me"), dir.path())};
    std::shared_ptr<ChatMessageRepository> repo = std::make_shared<ChatMessageRepository>(*db);
    std::unique_ptr<ProviderContainer> scope;
};

} // namespace chatlogictest
