/*
 * Builds the key storage, the session manager and the envelope builder as providers, the later
 * ones watching the earlier. The services are constructed with references to what they use, so
 * holding() ties the owners of those objects to the pointer handed out. The session manager and
 * the builder are nullptr while an input is absent. Device id and REST client are empty by default
 * here, so the builder stays nullptr until both are overridden.
 */
#include "app/core/crypto/providers/crypto_providers.h"

#include "app/core/crypto/keys/secure_store_e2ee_secure_storage.h"
#include "app/core/db/app_database_provider.h"
#include "app/core/network/api_client.h"
#include "platform/secure_store/keychain_secure_store.h"

#include <tuple>

namespace {

// Keeps what a service borrows alive as long as the service is held.
template <typename T, typename... Owners> std::shared_ptr<T> holding(std::shared_ptr<T> service, Owners... owners)
{
    // Read before the next line moves `service` away, which leaves it null.
    auto* raw = service.get();
    auto keep = std::make_shared<std::tuple<std::shared_ptr<T>, Owners...>>(std::move(service), std::move(owners)...);
    // An aliasing pointer: it points at the service but counts references on the tuple, so service
    // and owners are released together with the last copy.
    return std::shared_ptr<T>(keep, raw);
}

std::shared_ptr<E2EESecureStorage> storageOver(std::shared_ptr<SecureStore> store)
{
    return holding<E2EESecureStorage>(std::make_shared<SecureStoreE2EESecureStorage>(*store), store);
}

} // namespace

const Provider<std::shared_ptr<E2EESecureStorage>> e2eeSecureStorageProvider{
    "e2eeSecureStorage", [](Ref&) { return storageOver(std::make_shared<KeychainSecureStore>()); }};

ProviderOverride e2eeSecureStorageOver(std::function<std::shared_ptr<SecureStore>(Ref&)> store)
{
    return e2eeSecureStorageProvider.overrideWith(
        [store = std::move(store)](Ref& ref) -> std::shared_ptr<E2EESecureStorage> { return storageOver(store(ref)); });
}

const Provider<std::shared_ptr<SessionManager>> sessionManagerProvider{
    "sessionManager", [](Ref& ref) -> std::shared_ptr<SessionManager> {
        if (ref.watch(appDatabaseUserIdProvider).isEmpty()) return nullptr;
        const auto db = ref.watch(appDatabaseProvider);
        // While the database is loading its value is not looked at, so no manager is built over
        // it.
        const auto* open = db.isLoading() ? nullptr : db.valueOrNull();
        if (!open || !*open) return nullptr;
        std::shared_ptr<E2EESecureStorage> storage = ref.watch(e2eeSecureStorageProvider);
        return holding(std::make_shared<SessionManager>(**open, *storage), *open, storage);
    }};

const Provider<QString> resolvedDeviceIdProvider{"resolvedDeviceId", [](Ref&) { return QString(); }};

const Provider<std::shared_ptr<ApiClient>> e2eeApiClientProvider{
    "e2eeApiClient", [](Ref&) { return std::shared_ptr<ApiClient>(); }};

const Provider<std::shared_ptr<EncryptedEnvelopeBuilder>> encryptedEnvelopeBuilderAsyncProvider{
    "encryptedEnvelopeBuilder", [](Ref& ref) -> std::shared_ptr<EncryptedEnvelopeBuilder> {
        const QString userId = ref.watch(appDatabaseUserIdProvider);
        std::shared_ptr<SessionManager> sessions = ref.watch(sessionManagerProvider);
        const QString deviceId = ref.watch(resolvedDeviceIdProvider);
        std::shared_ptr<ApiClient> api = ref.watch(e2eeApiClientProvider);
        // All four inputs are watched before this test, so a nullptr result is still rebuilt when
        // whichever one was absent arrives.
        if (userId.isEmpty() || !sessions || deviceId.isEmpty() || !api) return nullptr;
        // The builder borrows the session manager and the HTTP client inside `api`, hence both
        // owners go along.
        return holding(std::make_shared<EncryptedEnvelopeBuilder>(api->httpClient(), *sessions, userId, deviceId),
                       sessions, api);
    }};
