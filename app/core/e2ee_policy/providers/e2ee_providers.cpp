#include "app/core/e2ee_policy/providers/e2ee_providers.h"

#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/platform_providers.h"
#include "platform/log/logger.h"

const Provider<std::shared_ptr<E2EEPolicy>> e2eePolicyProvider{
    "e2eePolicy", [](Ref& ref) { return std::make_shared<E2EEPolicy>(ref.read(preferenceStoreProvider)); }};

const Provider<std::shared_ptr<E2EERemoteStore>> e2eeRemoteStoreProvider{
    "e2eeRemoteStore", [](Ref& ref) {
        // The API object holds the client by reference; the store keeps both alive.
        struct OwningApi final : ApiClientE2EEApi {
            explicit OwningApi(std::shared_ptr<ApiClient> api) : ApiClientE2EEApi(*api), owner(std::move(api)) {}
            std::shared_ptr<ApiClient> owner;
        };
        return std::make_shared<E2EERemoteStore>(std::make_shared<OwningApi>(ref.read(apiClientProvider)));
    }};

namespace {

constexpr Logger e2eeProvidersLog{"e2ee.policy"};

// Parameters, not captures: the coroutine must not depend on the lifetime of the std::function.
Task<void> prepare(std::shared_ptr<E2EEPolicy> policy, std::shared_ptr<E2EERemoteReader> remote)
{
    co_await reconcileE2EEFromServer(*policy, *remote);
    try {
        co_await policy->prewarm();
    } catch (const std::exception& e) {
        // The cache stays empty and the handshake announces the switch off.
        e2eeProvidersLog.w("e2ee preference unreadable before connect", e);
    }
}

Task<bool> enabled(std::shared_ptr<E2EEPolicy> policy)
{
    co_return co_await policy->isEnabled();
}

} // namespace

WsEncryptionBinding e2eeWsBinding(std::shared_ptr<E2EEPolicy> policy, std::shared_ptr<E2EERemoteReader> remote)
{
    WsEncryptionBinding binding;
    binding.encryptionSwitch = policy;
    binding.prepare = [policy, remote] { return prepare(policy, remote); };
    binding.enabled = [policy] { return enabled(policy); };
    return binding;
}

WsEncryptionBinding e2eeWsBindingFrom(Ref& ref)
{
    return e2eeWsBinding(ref.read(e2eePolicyProvider), ref.read(e2eeRemoteStoreProvider));
}
