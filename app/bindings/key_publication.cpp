/*
 * Publishes this device's keys for the signed-in user and refills one-time prekeys after that. The
 * publication provider yields the publisher's value on success, and nullopt when there is no user,
 * a service is absent, the policy is off or publishing fails. keepKeysPublished listens to it and
 * to the socket state; either can start a refill, and a shared flag lets one run at a time.
 */
#include "app/bindings/key_publication.h"

#include "app/core/crypto/providers/crypto_providers.h"
#include "app/core/crypto/registry/opk_refiller.h"
#include "app/core/crypto/registry/prekey_publisher.h"
#include "app/core/e2ee_policy/providers/e2ee_providers.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/devices_provider.h"
#include "app/core/providers/ws_provider.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include <memory>

namespace {

constexpr Logger keysLog{"crypto.key_publication"};

Task<void> refillOneTimePrekeys(ProviderContainer* scope, std::shared_ptr<bool> running)
{
    if (*running) co_return; // generated ids continue after the live ones: one refill at a time
    *running = true;
    // Failures are logged here, so the coroutine goes on to reset the flag and a later trigger can
    // try again.
    try {
        std::shared_ptr<ApiClient> api = scope->read(apiClientProvider);
        std::shared_ptr<E2EESecureStorage> storage = scope->read(e2eeSecureStorageProvider);
        if (api && storage) {
            OpkRefiller refiller(api->httpClient(), *storage);
            co_await refiller.checkAndRefill();
        }
    } catch (const std::exception& e) {
        keysLog.w("one-time prekey refill failed", e);
    }
    *running = false;
}

// Two levels must hold: the provider has a value, and that value is not nullopt. A run that ended
// in nullopt therefore counts as not published.
bool keysArePublished(ProviderContainer* scope)
{
    const AsyncValue<std::optional<int64_t>> value = scope->read(keyPublicationProvider);
    return value.hasValue() && value.value()->has_value();
}

} // namespace

const FutureProvider<std::optional<int64_t>> keyPublicationProvider{
    "keyPublication", [](Ref& ref) -> Task<std::optional<int64_t>> {
        // The user's id, not the whole auth state: a refreshed profile is no new session.
        if (ref.watch(authUserIdProvider).isEmpty()) co_return std::nullopt;
        std::shared_ptr<ApiClient> api = ref.watch(apiClientProvider);
        std::shared_ptr<E2EESecureStorage> storage = ref.watch(e2eeSecureStorageProvider);
        // Read rather than watched, so a change of the coordinator or the policy provider does not
        // start another publication.
        std::shared_ptr<DeviceRegistrationCoordinator> registration = ref.read(deviceRegistrationCoordinatorProvider);
        std::shared_ptr<E2EEPolicy> policy = ref.read(e2eePolicyProvider);
        if (!api || !storage || !policy) co_return std::nullopt;
        const bool enabled = co_await policy->isEnabled(); // named: see platform/async/task.h
        if (!enabled) co_return std::nullopt;
        PrekeyPublisher publisher(api->httpClient(), *storage, [registration] { return registration->ensureRegistered(); });
        try {
            co_return co_await publisher.publish();
        } catch (const std::exception& e) {
            keysLog.w("device key publication failed", e);
        }
        co_return std::nullopt;
    }};

std::vector<ProviderSubscription> keepKeysPublished(ProviderContainer& scope)
{
    ProviderContainer* container = &scope;
    // One flag for both listeners, held by shared_ptr because a running refill needs it too.
    auto running = std::make_shared<bool>(false);
    std::vector<ProviderSubscription> keep;
    // The registration the publication waits for.
    keep.push_back(scope.listen(deviceRegistrationProvider, [](const AsyncValue<std::optional<QString>>&) {}));
    keep.push_back(scope.listen(
        keyPublicationProvider,
        [container, running](const AsyncValue<std::optional<int64_t>>& value) {
            if (value.hasValue() && value.value()->has_value())
                fireAndForget("keys.refill", refillOneTimePrekeys(container, running));
        },
        true));
    // Covers reconnects. If the socket connects while the first publication is still running,
    // keysArePublished is false and nothing starts; the listener above starts the refill once the
    // value arrives.
    keep.push_back(scope.listen(wsConnStateProvider, [container, running](const WsConnState& state) {
        if (state.status == WsConnStatus::connected && keysArePublished(container))
            fireAndForget("keys.refill", refillOneTimePrekeys(container, running));
    }));
    return keep;
}
