/*
 * Registers this installation while someone is signed in and supplies the sorted device list.
 * deviceRegistrationProvider waits briefly for a push token, registers through DeviceApi and
 * reports the outcome to the shared coordinator, which releases the callers of ensureRegistered.
 * myDevicesProvider uses the same DeviceApi but does not wait for registration.
 */
#include "app/core/providers/devices_provider.h"

#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/push_service.h"
#include "platform/async/completer.h"
#include "platform/log/logger.h"
#include "platform/time/clock.h"

#include <algorithm>

namespace {

// Narrows the session to one bool, so a change of only the loading flag or error fields need not
// start a new registration.
const Provider<bool> deviceSignedInProvider{"deviceSignedIn",
                                            [](Ref& ref) { return ref.watch(authProvider).isAuthenticated; }};

using Token = std::optional<QString>;

// The bootstrap's token when it has one; else waits for it at most 8 s (no token after that).
Task<Token> pushTokenWithin(Ref ref)
{
    // Watched, not just read: a token that arrives after the wait has run out rebuilds the
    // registration, which then sends it.
    const AsyncValue<Token> now = ref.watch(pushBootstrapProvider);
    if (!now.isLoading() && now.hasValue() && !now.hasError()) co_return Token(*now.value());
    // A failed bootstrap counts as no token, so registration still goes ahead.
    if (!now.isLoading()) co_return Token();
    // The listener and the timer hold copies of this completer; whichever completes it first
    // decides, and the later one is ignored.
    Completer<Token> done;
    ref.listen(pushBootstrapProvider, [done](const AsyncValue<Token>& next) mutable {
        if (next.isLoading()) return;
        done.complete(next.hasError() || !next.hasValue() ? Token() : *next.value());
    });
    TimerHandle limit = Clock::current().schedule(kPushTokenWaitMs, [done]() mutable { done.complete(Token()); });
    co_return co_await done.future();
}

// A missing time counts as 0, which puts the device behind those with a known recent time.
int64_t lastSeenMs(const DeviceListItem& d) { return d.lastSeenAt ? d.lastSeenAt->toMSecsSinceEpoch() : 0; }

} // namespace

const Provider<std::shared_ptr<DeviceApi>> deviceApiProvider{"deviceApi", [](Ref& ref) {
    std::shared_ptr<ApiClient> api = ref.watch(apiClientProvider);
    std::shared_ptr<PreferenceStore> prefs = ref.read(preferenceStoreProvider);
    auto* deviceApi = new DeviceApi(*api, *prefs, currentAppVersion());
    // DeviceApi keeps bare references, so the deleter holds both shared pointers and keeps client
    // and preferences alive as long as the DeviceApi.
    return std::shared_ptr<DeviceApi>(deviceApi, [api, prefs](DeviceApi* d) { delete d; });
}};

// Watches nothing, so a session change doesn't replace the coordinator while callers wait on it.
const Provider<std::shared_ptr<DeviceRegistrationCoordinator>> deviceRegistrationCoordinatorProvider{
    "deviceRegistrationCoordinator", [](Ref&) { return std::make_shared<DeviceRegistrationCoordinator>(); }};

const FutureProvider<std::optional<QString>> deviceRegistrationProvider{
    "deviceRegistration", [](Ref& ref) -> Task<std::optional<QString>> {
        // Signed out, nothing is reported to the coordinator, so its waiters stay until a later
        // report or their timeout.
        if (!ref.watch(deviceSignedInProvider)) co_return std::nullopt;
        // Watched before the first wait, so both changes of the bootstrap and of the API rebuild this.
        std::shared_ptr<DeviceApi> api = ref.watch(deviceApiProvider);
        std::shared_ptr<DeviceRegistrationCoordinator> coordinator = ref.read(deviceRegistrationCoordinatorProvider);
        const Token token = co_await pushTokenWithin(ref);
        try {
            const QString id = co_await api->registerDevice(token);
            coordinator->reportRegistered();
            debugPrint(QStringLiteral("[Device] registered ") + id + QStringLiteral(" (push_token=") +
                       (token ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(")"));
            co_return id;
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            // Waiters get the actual error, while this provider ends with an empty value, the same
            // as when signed out.
            coordinator->reportFailure(error);
            debugPrint(QStringLiteral("[Device] register failed: ") + QString::fromStdString(errorText(error)));
        }
        co_return std::nullopt;
    }};

void sortDevices(QList<DeviceListItem>& devices)
{
    std::stable_sort(devices.begin(), devices.end(), [](const DeviceListItem& a, const DeviceListItem& b) {
        // The current device leads whatever its time; the rest run from latest to earliest. With
        // times of 300, 100 (current) and none, the order is 100, 300, none. Equal times keep the
        // service's order.
        if (a.isCurrent != b.isCurrent) return a.isCurrent;
        return lastSeenMs(a) > lastSeenMs(b);
    });
}

const FutureProvider<QList<DeviceListItem>> myDevicesProvider{
    "myDevices",
    [](Ref& ref) -> Task<QList<DeviceListItem>> {
        std::shared_ptr<DeviceApi> api = ref.watch(deviceApiProvider);
        QList<DeviceListItem> devices = co_await api->listMyDevices();
        sortDevices(devices);
        co_return devices;
    },
    Lifetime::autoDispose};
