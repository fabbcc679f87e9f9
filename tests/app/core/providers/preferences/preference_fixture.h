#pragma once
// A scope whose preference store is a file in a temporary folder, with a second store on the
// same file to look at what was written.

#include "app/core/providers/platform_providers.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "platform/state/state.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

struct PreferenceFixture : ::testing::Test {
    testsupport::TempDir dir;
    std::shared_ptr<PreferenceStore> prefs = std::make_shared<PreferenceStore>(dir.file("prefs.ini"));
    std::optional<ProviderContainer> scope;

    // The scope with the test's stores plus `extra` overrides.
    ProviderContainer& makeScope(std::vector<ProviderOverride> extra = {})
    {
        extra.push_back(preferenceStoreProvider.overrideWith([p = prefs](Ref&) { return p; }));
        extra.push_back(secureStoreProvider.overrideWith(
            [](Ref&) -> std::shared_ptr<SecureStore> { return std::make_shared<MemorySecureStore>(); }));
        scope.emplace(std::move(extra));
        return *scope;
    }
    // What another reader of the file sees.
    PreferenceStore reopened() const { return PreferenceStore(prefs->filePath()); }
};
