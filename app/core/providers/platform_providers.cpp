/*
 * Builds both stores on request; the keychain store is returned as a SecureStore pointer, so
 * readers depend on the interface alone.
 */
#include "app/core/providers/platform_providers.h"

#include "platform/secure_store/keychain_secure_store.h"

const Provider<std::shared_ptr<SecureStore>> secureStoreProvider{
    "secureStore", [](Ref&) -> std::shared_ptr<SecureStore> { return std::make_shared<KeychainSecureStore>(); }};

const Provider<std::shared_ptr<PreferenceStore>> preferenceStoreProvider{
    "preferenceStore", [](Ref&) { return std::make_shared<PreferenceStore>(); }};
