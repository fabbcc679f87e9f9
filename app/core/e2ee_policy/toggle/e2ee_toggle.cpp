/*
 * Turns encryption on or off across the service, the local policy and the realtime connection, in
 * that order. Turning on first publishes this device's keys in a detached task that races a timer
 * through a shared completer. Every step runs inside a try block, so a failure ends the sequence
 * and becomes a result with a status and error text.
 */
#include "app/core/e2ee_policy/toggle/e2ee_toggle.h"

#include "app/core/crypto/providers/crypto_providers.h"
#include "app/core/crypto/registry/opk_refiller.h"
#include "app/core/crypto/registry/prekey_publisher.h"
#include "app/core/e2ee_policy/providers/e2ee_providers.h"
#include "app/core/network/api_client.h"
#include "app/core/network/hub/ws_notifier.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/devices_provider.h"
#include "app/core/providers/ws_provider.h"
#include "platform/async/completer.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"
#include "platform/time/clock.h"

#include <optional>
#include <stdexcept>

namespace {

constexpr Logger kE2eeToggleLog{"e2ee.toggle"};

struct E2eePublishOutcome {
    std::optional<int64_t> count; // none: timed out
};

// Needs a non-null error, since rethrowing is how the text is obtained. The exception_ptr is kept
// as well, so a caller can still inspect the original type.
E2eeToggleResult e2eeToggleFailure(E2eeToggleStatus status, std::exception_ptr error)
{
    E2eeToggleResult r{.status = status, .error = error};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        r.errorText = QString::fromStdString(e.what());
    } catch (...) {
        r.errorText = QStringLiteral("unknown error");
    }
    return r;
}

// Publishing keeps running past the time-out; only the wait ends.
Task<void> e2eePublishInto(std::shared_ptr<ApiClient> api, std::shared_ptr<E2EESecureStorage> storage,
                           std::shared_ptr<DeviceRegistrationCoordinator> registration, Completer<E2eePublishOutcome> done)
{
    // The shared pointers are parameters, so the coroutine frame keeps the client, storage and
    // coordinator alive after the caller has stopped waiting.
    try {
        PrekeyPublisher publisher(api->httpClient(), *storage, [registration]() -> Task<void> {
            if (registration) co_await registration->ensureRegistered();
        });
        const int64_t count = co_await publisher.publish();
        done.complete(E2eePublishOutcome{count});
    } catch (...) {
        // Hands the failure to the waiting caller, whose co_await rethrows it and ends in
        // enableFailed.
        done.completeError(std::current_exception());
    }
}

Task<void> e2eeRefillQuietly(std::shared_ptr<ApiClient> api, std::shared_ptr<E2EESecureStorage> storage)
{
    // The top-up runs after encryption is already on, so its failure is logged and does not change
    // the result.
    try {
        OpkRefiller refiller(api->httpClient(), *storage);
        co_await refiller.checkAndRefill();
    } catch (const std::exception& e) {
        kE2eeToggleLog.w("one-time prekey top-up failed", e);
    }
}

Task<void> e2eeRestartRealtime(ProviderContainer& scope)
{
    std::shared_ptr<WsNotifier> ws = scope.read(wsProvider.notifier);
    if (!ws) co_return;
    // The switch is announced in the handshake, so an open connection must be closed and made anew
    // to carry the new value.
    ws->disconnect();
    auto connect = ws->connect();
    co_await std::move(connect);
}

} // namespace

// The scope is used by reference across the awaits, so it must outlive the task.
Task<E2eeToggleResult> setE2eeEnabled(ProviderContainer& scope, bool on)
{
    if (!on) {
        try {
            std::shared_ptr<E2EERemoteStore> remote = scope.read(e2eeRemoteStoreProvider);
            if (!remote) throw std::runtime_error("encryption service unavailable");
            // The service goes first: if this throws, the policy is untouched. Changing only the
            // policy would not last, because the reconcile before the next connect copies the
            // service's value back.
            co_await remote->setEnabled(false);
            co_await scope.read(e2eePolicyProvider)->setEnabled(false);
            auto restart = e2eeRestartRealtime(scope);
            co_await std::move(restart);
            co_return E2eeToggleResult{.status = E2eeToggleStatus::disabled};
        } catch (...) {
            // Also covers a failed reconnect, so this status alone does not prove that the flag is
            // still on.
            co_return e2eeToggleFailure(E2eeToggleStatus::disableFailed, std::current_exception());
        }
    }
    try {
        std::shared_ptr<ApiClient> api = scope.read(apiClientProvider);
        std::shared_ptr<E2EESecureStorage> storage = scope.read(e2eeSecureStorageProvider);
        std::shared_ptr<E2EERemoteStore> remote = scope.read(e2eeRemoteStoreProvider);
        std::shared_ptr<E2EEPolicy> policy = scope.read(e2eePolicyProvider);
        if (!api || !storage || !remote || !policy) throw std::runtime_error("encryption is not available on this device");

        // Keys first: the flag tells peers and the next connect's reconcile that this device
        // can be written to, so it is set only once the keys are on the service.
        Completer<E2eePublishOutcome> published;
        fireAndForget("e2ee.publish", e2eePublishInto(api, storage, scope.read(deviceRegistrationCoordinatorProvider), published));
        // Whichever completes first ends the wait: the publish with a count, or the timer with an
        // empty outcome after 15,000 ms.
        TimerHandle timeout = Clock::current().schedule(kE2eePublishTimeoutMs, [published]() mutable { published.complete(E2eePublishOutcome{}); });
        auto wait = published.future();
        const E2eePublishOutcome outcome = co_await std::move(wait);
        // An empty count can only come from the timer; a publish that yields 0 keys still has a
        // value and goes on. The late publish has no access to the flag or the policy, so both
        // stay unchanged.
        if (!outcome.count) co_return E2eeToggleResult{.status = E2eeToggleStatus::enableTimeout};

        co_await remote->setEnabled(true);
        // Set before the restart, so that the new handshake finds the switch on.
        co_await policy->setEnabled(true);
        auto restart = e2eeRestartRealtime(scope);
        co_await std::move(restart);
        fireAndForget("e2ee.refill", e2eeRefillQuietly(api, storage));
        co_return E2eeToggleResult{.status = E2eeToggleStatus::enabled, .published = *outcome.count};
    } catch (...) {
        co_return e2eeToggleFailure(E2eeToggleStatus::enableFailed, std::current_exception());
    }
}
