#pragma once
// The application's two stores as providers, so every service reaches them through the
// container and tests override them with a temporary file and an in-memory store.
//
//   ProviderContainer scope({secureStoreProvider.overrideWith([](Ref&) { return memoryStore; })});
//   std::shared_ptr<SecureStore> store = scope.read(secureStoreProvider);

#include "platform/prefs/preference_store.h"
#include "platform/secure_store/secure_store.h"
#include "platform/state/state.h"

#include <memory>

// The operating system's credential store (tokens, keys); never the preference file.
extern const Provider<std::shared_ptr<SecureStore>> secureStoreProvider;
// The key-value preference file of the application's data folder.
extern const Provider<std::shared_ptr<PreferenceStore>> preferenceStoreProvider;
