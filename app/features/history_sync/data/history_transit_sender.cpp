#include "app/features/history_sync/data/history_transit_sender.h"

#include "app/core/crypto/envelope/encrypted_envelope_builder.h"
#include "app/core/crypto/providers/crypto_providers.h"
#include "app/core/e2ee_policy/e2ee_policy.h"
#include "app/core/e2ee_policy/providers/e2ee_providers.h"
#include "app/core/network/hub/ws_send_api.h"
#include "app/core/network/ws/encryption_switch.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/ws_provider.h"
#include "platform/async/completer.h"
#include "platform/async/fire_and_forget.h"
#include "platform/async/worker.h"

#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace {

const QString kHistoryTransitEvent = QStringLiteral("history.transit");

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

// Records wait here for the connection in order; whatever queued while the last run was
// being made goes as the next run: written as frames on a worker, and while encryption is on,
// one session write for the whole run.
struct TransitQueue {
    struct Item {
        Json record;
        QString target;
        bool encrypted = false;
        uint64_t seq = 0;
    };
    std::deque<Item> items;
    uint64_t queued = 0;   // the number of the last record queued
    uint64_t handedOn = 0; // up to which number the records reached the connection (or were dropped)
    bool draining = false;
    // The last run that failed, the records it took down with it, and whether a send reported it.
    std::exception_ptr failed;
    uint64_t failedThrough = 0;
    bool reported = false;
    std::vector<Completer<void>> waiting;

    void wake()
    {
        for (Completer<void>& w : std::exchange(waiting, {})) w.complete();
    }
};

// A stream of messages and progress records does not wait for each one to go out; the queue
// holds this many at most.
constexpr size_t kQueuedAtMost = 256;

Task<void> untilWoken(TransitQueue& q)
{
    Completer<void> woken;
    q.waiting.push_back(woken);
    co_await woken.future();
}

// Nothing goes out without a signed-in user, a builder or the device's keys.
Task<void> sendEncryptedRun(ProviderContainer* scope, BundleCache& cache, std::vector<Json> records, QString target)
{
    if (scope->read(authUserIdProvider).isEmpty()) co_return;
    std::shared_ptr<EncryptedEnvelopeBuilder> builder = scope->read(encryptedEnvelopeBuilderAsyncProvider);
    if (!builder) co_return;
    std::optional<PrekeyBundle> bundle = co_await bundleOf(*builder, cache, target);
    if (!bundle) co_return;
    Task<std::vector<QByteArray>> writing = runOnWorker([records = std::move(records)] {
        std::vector<QByteArray> texts;
        texts.reserve(records.size());
        for (const Json& r : records) texts.push_back(QByteArray::fromStdString(r.dump()));
        return texts;
    });
    std::vector<QByteArray> plaintexts = co_await std::move(writing);
    std::vector<Envelope> envelopes = co_await builder->buildHistoryTransits(std::move(plaintexts), *bundle);
    std::shared_ptr<WsSendApi> ws = scope->read(wsSendApiProvider);
    if (!ws) co_return;
    for (const Envelope& e : envelopes) ws->sendUplink(e);
}

Task<void> sendPlainRun(ProviderContainer* scope, std::vector<Json> records, QString target)
{
    const QString userId = scope->read(authUserIdProvider);
    const QString own = scope->read(resolvedDeviceIdProvider);
    if (userId.isEmpty() || own.isEmpty()) co_return;
    std::vector<Envelope> envelopes;
    envelopes.reserve(records.size());
    for (Json& r : records) envelopes.push_back(buildPlaintextHistoryTransit(std::move(r), own, userId, target));
    Task<std::vector<std::string>> writing = runOnWorker([envelopes = std::move(envelopes)] {
        std::vector<std::string> frames;
        frames.reserve(envelopes.size());
        for (const Envelope& e : envelopes) frames.push_back(e.toText());
        return frames;
    });
    const std::vector<std::string> frames = co_await std::move(writing);
    std::shared_ptr<WsSendApi> ws = scope->read(wsSendApiProvider);
    if (!ws) co_return;
    for (const std::string& frame : frames) ws->sendUplinkText(frame, kHistoryTransitEvent);
}

Task<void> drain(ProviderContainer* scope, std::shared_ptr<BundleCache> cache, std::shared_ptr<TransitQueue> q)
{
    try {
        while (!q->items.empty()) {
            const QString target = q->items.front().target;
            const bool encrypted = q->items.front().encrypted;
            std::vector<Json> records;
            uint64_t last = 0;
            while (!q->items.empty() && q->items.front().target == target && q->items.front().encrypted == encrypted &&
                   records.size() < kQueuedAtMost) {
                records.push_back(std::move(q->items.front().record));
                last = q->items.front().seq;
                q->items.pop_front();
            }
            q->wake(); // room in the queue
            if (encrypted) {
                co_await sendEncryptedRun(scope, *cache, std::move(records), target);
            } else {
                co_await sendPlainRun(scope, std::move(records), target);
            }
            q->handedOn = last;
            q->wake();
        }
    } catch (...) {
        q->failed = std::current_exception();
        q->failedThrough = q->queued;
        q->reported = false;
        q->items.clear();
        q->handedOn = q->queued;
    }
    q->draining = false;
    q->wake();
}

// A failure reaches the send whose record it took down, or else the next send.
void rethrowFailure(TransitQueue& q, uint64_t seq)
{
    if (!q.failed || (q.reported && seq > q.failedThrough)) return;
    q.reported = true;
    std::rethrow_exception(q.failed);
}

Task<void> send(ProviderContainer* scope, std::shared_ptr<BundleCache> cache, std::shared_ptr<TransitQueue> q,
                Json record, QString target)
{
    rethrowFailure(*q, q->queued + 1);
    if (scope->read(authUserIdProvider).isEmpty()) co_return;
    std::shared_ptr<E2EEPolicy> policy = scope->read(e2eePolicyProvider);
    // The loaded switch answers at once; the preference is read (a settings file opened) only
    // before it was loaded, not once for every record of a long push.
    bool encrypted = false;
    std::optional<bool> known;
    if (policy) {
        try {
            known = policy->isEnabledSync();
        } catch (const EncryptionSwitchNotLoaded&) {
        }
    }
    if (known) encrypted = *known;
    else if (policy) encrypted = co_await policy->isEnabled();
    // Read in place: a copy of the name was a heap block for every record of a push.
    const auto kindAt = record.find("kind");
    const std::string* kind = kindAt != record.end() && kindAt->is_string() ? &kindAt->get_ref<const std::string&>() : nullptr;
    const bool streamed = kind && (*kind == "history_sync_message" || *kind == "history_sync_progress");
    const uint64_t seq = ++q->queued;
    q->items.push_back(TransitQueue::Item{std::move(record), std::move(target), encrypted, seq});
    if (!q->draining) {
        q->draining = true;
        fireAndForget("history_sync.send", drain(scope, cache, q));
    }
    if (streamed) {
        while (q->items.size() >= kQueuedAtMost && q->handedOn < seq) co_await untilWoken(*q);
        if (q->handedOn >= seq) rethrowFailure(*q, seq);
    } else {
        // The records that end or steer a transfer complete once they (and all before them) went.
        while (q->handedOn < seq) co_await untilWoken(*q);
        rethrowFailure(*q, seq);
    }
}

} // namespace

HistoryTransitSend historyTransitSender(ProviderContainer& scope)
{
    ProviderContainer* s = &scope;
    auto cache = std::make_shared<BundleCache>();
    auto queue = std::make_shared<TransitQueue>();
    return [s, cache, queue](Json record, QString target) {
        return send(s, cache, queue, std::move(record), std::move(target));
    };
}
