/*
 * Builds a root scope from the application's own bindings plus test stores for preferences and
 * secrets, and checks that starting the local agent runtime succeeds and leaves its provider
 * created.
 */
#include "app/bindings/local_agent_runtime_bindings.h"

#include "app/bindings/root_bindings.h"
#include "app/core/providers/platform_providers.h"
#include "app/features/local_agents/logic/runtime/local_agent_runtime_provider.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

TEST(LocalAgentRuntimeBinding, TheRootStartsTheRuntimeWithTheBoundConnection)
{
    // Declared before the scope, so the directory outlives the scope and the preference file in
    // it.
    testsupport::TempDir dir;
    std::vector<ProviderOverride> overrides = rootScopeBindings();
    overrides.push_back(preferenceStoreProvider.overrideWithValue(std::make_shared<PreferenceStore>(dir.file("p.ini"))));
    overrides.push_back(secureStoreProvider.overrideWithValue(std::make_shared<MemorySecureStore>()));
    ProviderContainer scope(std::move(overrides));
    EXPECT_TRUE(startLocalAgentRuntime(scope)) << "the root binds the agent chat bridge as the connection";
    EXPECT_TRUE(scope.exists(localAgentRuntimeProvider));
}

} // namespace
