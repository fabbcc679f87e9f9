#pragma once
// The overrides the application's root scope starts with: each port of the realtime hub, each
// input provider and each store binding tied to what implements it. Tests that want the
// application's wiring build their scope from these plus their own stores.
//
//   std::vector<ProviderOverride> overrides = rootScopeBindings();
//   overrides.push_back(secureStoreProvider.overrideWithValue(store));
//   ProviderContainer scope(std::move(overrides));

#include "platform/state/state.h"

#include <vector>

std::vector<ProviderOverride> rootScopeBindings();

// The receive chain's decrypt stage over the signed-in user's session manager.
ProviderOverride wsDecryptBinding();

// What the root scope keeps running for a signed-in user besides the screens (the device's
// published keys); held for the scope's lifetime.
std::vector<ProviderSubscription> keepSignedInServices(ProviderContainer& scope);
