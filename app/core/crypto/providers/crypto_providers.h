#pragma once
// The encryption services as app-wide providers: the device's key storage (one for the app, so
// every key-store job shares its chain), the session manager of the signed-in user over the
// open database, this device's id, and the envelope builder once all of them are there.
// The stores come from the root scope (e2ee_app_bindings.h).
//
//   std::shared_ptr<SessionManager> sessions = scope.read(sessionManagerProvider); // nullptr: not ready
//   auto builder = co_await waitForEncryptedBuilder([&] { return scope.read(encryptedEnvelopeBuilderAsyncProvider); });

#include "app/core/crypto/envelope/encrypted_envelope_builder.h"
#include "app/core/crypto/keys/e2ee_secure_storage.h"
#include "app/core/crypto/session/session_manager.h"
#include "platform/secure_store/secure_store.h"
#include "platform/state/state.h"

#include <QString>

#include <functional>
#include <memory>

class ApiClient;

// Key entries in the credential store under "halv.e2ee."; unbound, the system keyring.
extern const Provider<std::shared_ptr<E2EESecureStorage>> e2eeSecureStorageProvider;
// None while signed out or while no database is open; rebuilt when either changes.
extern const Provider<std::shared_ptr<SessionManager>> sessionManagerProvider;
// This installation's device id; empty until bound.
extern const Provider<QString> resolvedDeviceIdProvider;
// The app's REST client whose HTTP client the builder's bundle fetcher uses; none until bound.
extern const Provider<std::shared_ptr<ApiClient>> e2eeApiClientProvider;
// None until user, session manager, device id and REST client are all there; each change of
// one makes a new builder with an empty bundle cache.
extern const Provider<std::shared_ptr<EncryptedEnvelopeBuilder>> encryptedEnvelopeBuilderAsyncProvider;

// e2eeSecureStorageProvider over the store that `store` watches.
ProviderOverride e2eeSecureStorageOver(std::function<std::shared_ptr<SecureStore>(Ref&)> store);
