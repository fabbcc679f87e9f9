/*
 * Builds the requesting, sending and receiving ends of history transfer from the app's providers.
 * The sending and receiving ends watch what they are made from and are null until it is there.
 * Their collaborators are handed over as callbacks that read the container when called, so a later
 * change of policy, device API or consent screen is seen without building the pusher again.
 */
#include "app/features/history_sync/logic/history_sync_providers.h"

#include "app/core/crypto/providers/crypto_providers.h"
#include "app/core/db/app_database_provider.h"
#include "app/core/db/caches/repository_provider.h"
#include "app/core/e2ee_policy/e2ee_policy.h"
#include "app/core/e2ee_policy/providers/e2ee_providers.h"
#include "app/core/providers/devices_provider.h"
#include "platform/state/ports.h"

// The requester gets a factory, not a sender, so it can start with an empty key cache when it asks
// for a new one.
const NotifierProvider<HistorySyncRequester> historySyncControllerProvider{"historySyncController", [](Ref& ref) {
    ProviderContainer* scope = &ref.container();
    return std::make_shared<HistorySyncRequester>([scope] { return historyTransitSender(*scope); });
}};

// The default is an empty function, which the pusher's ask callback below takes as a refusal.
const Provider<HistorySyncConsentAsker> historySyncConsentAskerProvider{"historySyncConsentAsker",
                                                                       [](Ref&) { return HistorySyncConsentAsker(); }};
const PortDeclaration historySyncConsentAskerDeclared = declarePort(historySyncConsentAskerProvider);

const Provider<std::shared_ptr<LocalHistoryPusher>> historySyncPusherProvider{
    "historySyncPusher", [](Ref& ref) -> std::shared_ptr<LocalHistoryPusher> {
        const auto db = ref.watch(appDatabaseProvider);
        // A database that is still loading counts as closed, even if a value is at hand. The next
        // line then tests both the pointer and the database it points to.
        const auto* open = db.isLoading() ? nullptr : db.valueOrNull();
        std::shared_ptr<RecallTombstoneRepository> tombstones = ref.watch(recallTombstoneRepositoryProvider);
        if (!open || !*open || !tombstones) return nullptr;
        ProviderContainer* scope = &ref.container();
        LocalHistoryPusher::Deps deps;
        deps.db = *open;
        deps.cursors = repositoryOver<HistorySyncDao>(*open);
        deps.tombstones = std::move(tombstones);
        deps.newSender = [scope] { return historyTransitSender(*scope); };
        deps.ownDevices = [scope]() -> Task<QList<DeviceListItem>> {
            std::shared_ptr<DeviceApi> api = scope->read(deviceApiProvider);
            if (!api) co_return QList<DeviceListItem>();
            co_return co_await api->listMyDevices();
        };
        // Read at each request, so the consent question reflects the policy of that moment.
        // Without a policy this reports encryption as off, the same choice the transit sender
        // makes.
        deps.encryptionOn = [scope]() -> Task<bool> {
            std::shared_ptr<E2EEPolicy> policy = scope->read(e2eePolicyProvider);
            if (!policy) co_return false;
            co_return co_await policy->isEnabled();
        };
        deps.ask = [scope](HistorySyncConsentQuestion q, std::function<void(bool)> answer) -> std::function<void()> {
            HistorySyncConsentAsker ask = scope->read(historySyncConsentAskerProvider);
            if (!ask) {
                // The refusal is given before this callback returns, so the caller must be ready
                // for an answer during the call. There is no question on screen, hence the empty
                // take-down function.
                answer(false);
                return {};
            }
            return ask(std::move(q), std::move(answer));
        };
        return std::make_shared<LocalHistoryPusher>(std::move(deps));
    }};

const Provider<std::shared_ptr<HistoryMessageStore>> historySyncReceiverProvider{
    "historySyncReceiver", [](Ref& ref) -> std::shared_ptr<HistoryMessageStore> {
        std::shared_ptr<ChatMessageRepository> messages = ref.watch(chatMessageRepositoryProvider);
        std::shared_ptr<RecallTombstoneRepository> tombstones = ref.watch(recallTombstoneRepositoryProvider);
        // Without the tombstones the store could not tell recalled messages from others, so it is
        // not built until both repositories exist.
        if (!messages || !tombstones) return nullptr;
        return std::make_shared<HistoryMessageStore>(std::move(messages), std::move(tombstones));
    }};

Task<void> retryHistorySync(ProviderContainer& scope)
{
    const HistorySyncStateData state = scope.read(historySyncControllerProvider);
    // The source device remembered in the state is the only input a retry needs; without one there
    // is nobody to ask.
    if (!state.sourceDeviceId) co_return;
    co_await scope.read(historySyncControllerProvider.notifier)
        ->beginRequest(scope.read(resolvedDeviceIdProvider), *state.sourceDeviceId);
}
