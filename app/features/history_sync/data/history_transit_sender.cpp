/*
 * Wraps one record at a time in a transit envelope for a target device and passes it to the
 * connection. The session, policy and connection are read anew on each send, so a change during a
 * transfer applies from the next record. Only the target's key bundle is kept between sends, in a
 * cache shared by the copies of one sender.
 */
#include "app/features/history_sync/data/history_transit_sender.h"

#include "app/core/crypto/envelope/encrypted_envelope_builder.h"
#include "app/core/crypto/providers/crypto_providers.h"
#include "app/core/e2ee_policy/e2ee_policy.h"
#include "app/core/e2ee_policy/providers/e2ee_providers.h"
#include "app/core/network/hub/ws_send_api.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/ws_provider.h"

#include <memory>
#include <optional>

namespace {

// looked tells "not fetched yet" from "fetched, but the device has no bundle", so a missing bundle
// is remembered too.
struct BundleCache {
    QString deviceId;
    std::optional<PrekeyBundle> bundle;
    bool looked = false;
};

Task<std::optional<PrekeyBundle>> bundleOf(EncryptedEnvelopeBuilder& builder, BundleCache& cache, const QString& target)
{
    if (cache.looked && cache.deviceId == target) co_return std::optional<PrekeyBundle>(cache.bundle);
    const QList<PrekeyBundle> bundles = co_await builder.bundles().fetch(builder.ownUserId());
    // Filled only after the fetch has returned: if it throws, the cache stays as it was and the
    // next send tries again.
    cache = {target, std::nullopt, true};
    for (const PrekeyBundle& b : bundles)
        if (b.deviceId == target) {
            cache.bundle = b;
            break;
        }
    co_return std::optional<PrekeyBundle>(cache.bundle);
}

Task<void> send(ProviderContainer* scope, std::shared_ptr<BundleCache> cache, Json record, QString target)
{
    const QString userId = scope->read(authUserIdProvider);
    if (userId.isEmpty()) co_return;
    std::shared_ptr<E2EEPolicy> policy = scope->read(e2eePolicyProvider);
    bool encrypted = false;
    if (policy) encrypted = co_await policy->isEnabled();
    std::optional<Envelope> envelope;
    if (encrypted) {
        std::shared_ptr<EncryptedEnvelopeBuilder> builder = scope->read(encryptedEnvelopeBuilderAsyncProvider);
        if (!builder) co_return;
        std::optional<PrekeyBundle> bundle = co_await bundleOf(*builder, *cache, target);
        // With encryption on, a target without keys gets nothing; the record does not fall back to
        // plaintext.
        if (!bundle) co_return;
        envelope = co_await builder->buildHistoryTransit(std::move(record), *bundle);
    } else {
        const QString own = scope->read(resolvedDeviceIdProvider);
        if (own.isEmpty()) co_return;
        envelope = buildPlaintextHistoryTransit(std::move(record), own, userId, target);
    }
    if (std::shared_ptr<WsSendApi> ws = scope->read(wsSendApiProvider)) ws->sendUplink(*envelope);
}

} // namespace

HistoryTransitSend historyTransitSender(ProviderContainer& scope)
{
    ProviderContainer* s = &scope;
    auto cache = std::make_shared<BundleCache>();
    // Scope and cache are passed as arguments, so the coroutine holds its own copies and does not
    // depend on this lambda staying alive.
    return [s, cache](Json record, QString target) { return send(s, cache, std::move(record), std::move(target)); };
}
