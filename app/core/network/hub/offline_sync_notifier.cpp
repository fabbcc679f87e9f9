#include "app/core/network/hub/offline_sync_notifier.h"

#include "app/core/network/hub/payload_text.h"
#include "platform/async/next_turn.h"
#include "platform/log/logger.h"
#include "platform/time/clock.h"

#include <cmath>
#include <utility>

namespace {
constexpr Logger offlineLog{"ws.offline"};

int64_t readBatchId(const Json& payload)
{
    const auto it = payload.find("batch_id");
    if (it == payload.end() || !it->is_number())
        throw json::JsonTypeError("batch_id", "number", it == payload.end() ? "nothing" : it->type_name());
    if (it->is_number_integer()) return it->get<int64_t>();
    const double value = it->get<double>();
    if (!std::isfinite(value) || std::fabs(value) > 9.0e18) throw json::JsonTypeError("batch_id", "integer", "number");
    return static_cast<int64_t>(std::trunc(value));
}

// Items handled between two turns of the event loop: a long batch lets the store's finished
// writes (and the sockets) in, so its groups are written while its later items are handled.
constexpr size_t kItemsPerTurn = 250;

Envelope offlineAck(int64_t batchId)
{
    Envelope ack;
    ack.event = QStringLiteral("offline.ack");
    ack.emittedAt = Clock::current().nowMs();
    ack.payload = Json{{"batch_id", batchId}};
    return ack;
}
} // namespace

OfflineSyncNotifier::OfflineSyncNotifier(Dispatch dispatch, std::function<void()> onDone, Send send,
                                         Record recordSkipped)
    : dispatch_(std::move(dispatch)), onDone_(std::move(onDone)), send_(std::move(send)),
      recordSkipped_(std::move(recordSkipped))
{
}

bool OfflineSyncNotifier::mustBeRecorded(const QString& event)
{
    // A recall too: acknowledged unapplied, the recalled message would stay readable here for good.
    return event == QLatin1String("message.send") || event == QLatin1String("message.reply") ||
           event == QLatin1String("message.recall");
}

bool OfflineSyncNotifier::CurrentItem::matches(const Envelope& envelope) const
{
    return matches(envelope, payloadText(envelope.payload, "message_id"));
}

bool OfflineSyncNotifier::CurrentItem::matches(const Envelope& envelope, const QString& id) const
{
    if (!messageId.isEmpty() || !id.isEmpty()) return id == messageId;
    return envelope.event == event && envelope.traceId.value_or(QString()) == traceId;
}

OfflineSyncNotifier::~OfflineSyncNotifier() { *alive_ = false; }

Task<bool> OfflineSyncNotifier::onBatch(Envelope batch)
{
    const int64_t batchId = readBatchId(batch.payload);
    const auto itemsIt = batch.payload.find("items");
    if (itemsIt == batch.payload.end() || !itemsIt->is_array())
        throw json::JsonTypeError("items", "list", itemsIt == batch.payload.end() ? "nothing" : itemsIt->type_name());
    // Each item's tree moves into its envelope: the batch is not copied item by item.
    Json items = std::move(*itemsIt);
    const std::weak_ptr<bool> alive = alive_;
    const auto run = std::make_shared<Run>();
    runs_.push_back(run);
    // Room for every item at once: a batch of thousands otherwise regrows (and rehashes) these
    // tables a dozen times.
    const auto count = qsizetype(items.size());
    run->settling.reserve(items.size());
    run->settlingById.reserve(count);
    handling_.reserve(handling_.size() + count);
    seen_.reserve(qsizetype(std::min(seenCap, size_t(seen_.size()) + items.size())) + 1);
    // Every item must end stored, recorded as handled or quarantined; one that did not comes
    // again with the unacknowledged batch.
    int unsettled = 0;
    // Copies of a message this batch is still settling: the first copy's outcome stands for them.
    std::vector<Envelope> repeats;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0 && i % kItemsPerTurn == 0) {
            co_await nextEventLoopTurn();
            if (alive.expired()) co_return true;
        }
        std::optional<Envelope> item;
        try {
            if (!items[i].is_object()) throw json::JsonTypeError("items", "object", items[i].type_name());
            item = Envelope::fromJson(std::move(items[i]));
            items[i] = nullptr; // what is left of the item, freed while it is still in the cache
        } catch (const std::exception& e) {
            offlineLog.w("offline.batch " + std::to_string(batchId) + ": item " + std::to_string(i) +
                             " is not an envelope — skipped",
                         e);
            continue;
        }
        // A history record names a stored message, not this frame: a record sent again (its
        // stretch asked for again) must not be taken for one already handled.
        const QString messageId = item->event == QLatin1String("history.transit")
            ? QString()
            : payloadText(item->payload, "message_id");
        if (!messageId.isEmpty()) {
            if (run->settlingById.contains(messageId)) {
                repeats.push_back(std::move(*item));
                continue;
            }
            if (handling_.contains(messageId) && !run->settling.empty()) {
                // What this batch holds settles first: another batch may be waiting for it.
                const int open = co_await settle(run);
                if (open < 0) co_return true;
                unsettled += open;
            }
            for (auto running = handling_.find(messageId); running != handling_.end();
                 running = handling_.find(messageId)) {
                if (!running->done) running->done.emplace();
                const Completer<void> done = *running->done;
                co_await done.future();
                if (alive.expired()) co_return true;
            }
            if (seen_.contains(messageId)) {
                if (recordSkipped_) recordSkipped_(*item);
                continue;
            }
            enter(messageId);
        }
        run->current = std::make_shared<CurrentItem>(
            CurrentItem{{batchId, int64_t(i)}, messageId, item->traceId.value_or(QString()), item->event});
        // A message without a conversation is stored nowhere; it must not hold the batch for ever.
        const bool recordRequired = mustBeRecorded(item->event) && item->chatId && !item->chatId->isEmpty();
        co_await dispatch_(std::move(*item));
        if (alive.expired()) co_return true;
        const std::shared_ptr<CurrentItem> handled = std::exchange(run->current, nullptr);
        if (auto settles = std::exchange(run->currentSettles, std::nullopt)) {
            run->settling.push_back(Settling{handled, *settles, recordRequired});
            if (!messageId.isEmpty()) run->settlingById.insert(messageId, handled);
            continue;
        }
        if (!messageId.isEmpty()) leave(messageId);
        if (recordRequired && !handled->recorded) ++unsettled;
    }
    const int open = co_await settle(run);
    if (open < 0) co_return true;
    unsettled += open;
    for (const Envelope& repeat : repeats)
        if (recordSkipped_ && seen_.contains(payloadText(repeat.payload, "message_id"))) recordSkipped_(repeat);
    std::erase(runs_, run);
    if (unsettled > 0) {
        offlineLog.w("offline.batch " + std::to_string(batchId) + ": " + std::to_string(unsettled) +
                     " item(s) neither stored nor quarantined — not acknowledged");
        co_return false;
    }
    send_(offlineAck(batchId));
    co_return true;
}

Task<int> OfflineSyncNotifier::settle(std::shared_ptr<Run> run)
{
    if (run->settling.empty()) co_return 0;
    const std::weak_ptr<bool> alive = alive_;
    if (flush_) flush_();
    // Kept in the run while waiting: their frames are recorded meanwhile. Nothing joins it then
    // (only the batch adds to it, and the batch is waiting here).
    // The last first: they settle in order as a rule, so the rest are done by then and this
    // wakes once, not once per item.
    for (size_t i = run->settling.size(); i-- > 0;) {
        if (run->settling[i].settled.isCompleted()) continue;
        const Completer<void> settled = run->settling[i].settled;
        co_await settled.future();
        if (alive.expired()) co_return -1;
    }
    const std::vector<Settling> settling = std::exchange(run->settling, {});
    run->settlingById.clear();
    int open = 0;
    for (const Settling& s : settling) {
        if (s.recordRequired && !s.item->recorded) ++open;
        if (!s.item->messageId.isEmpty()) leave(s.item->messageId);
    }
    co_return open;
}

Task<void> OfflineSyncNotifier::observe(Envelope&& envelope)
{
    const QString messageId = payloadText(envelope.payload, "message_id");
    if (!messageId.isEmpty()) enter(messageId);
    const std::weak_ptr<bool> alive = alive_;
    co_await dispatch_(std::move(envelope));
    if (!alive.expired() && !messageId.isEmpty()) leave(messageId);
}

void OfflineSyncNotifier::onDone()
{
    if (onDone_) onDone_();
}

void OfflineSyncNotifier::noteRecorded(const Envelope& envelope)
{
    noteRecorded(envelope, payloadText(envelope.payload, "message_id"));
}

void OfflineSyncNotifier::noteRecorded(const Envelope& envelope, const QString& messageId)
{
    if (!messageId.isEmpty()) markSeen(messageId);
    for (const auto& run : runs_) {
        if (run->current && run->current->matches(envelope, messageId)) run->current->recorded = true;
        if (!messageId.isEmpty()) {
            if (const auto settling = run->settlingById.constFind(messageId); settling != run->settlingById.cend())
                (*settling)->recorded = true;
            continue;
        }
        for (const Settling& s : run->settling)
            if (s.item->messageId.isEmpty() && s.item->matches(envelope)) s.item->recorded = true;
    }
}

std::optional<OfflineSyncNotifier::ItemKey> OfflineSyncNotifier::itemKeyFor(const Envelope& envelope) const
{
    for (const auto& run : runs_)
        if (run->current && run->current->matches(envelope)) return run->current->key;
    return std::nullopt;
}

std::optional<OfflineSyncNotifier::LaterItem> OfflineSyncNotifier::settleItemLater(const Envelope& envelope,
                                                                                 const QString& messageId)
{
    std::optional<ItemKey> key; // the first match's, as itemKeyFor answers
    for (const auto& run : runs_) {
        if (!run->current || !run->current->matches(envelope, messageId)) continue;
        if (!key) key = run->current->key;
        if (run->currentSettles) continue;
        Completer<void> settled; // made here only: a live frame needs none
        run->currentSettles = settled;
        return LaterItem{*key, std::move(settled)};
    }
    return std::nullopt;
}

void OfflineSyncNotifier::forgetSeen()
{
    seen_.clear();
    seenOrder_.clear();
}

void OfflineSyncNotifier::markSeen(const QString& messageId)
{
    const qsizetype before = seen_.size();
    seen_.insert(messageId); // one lookup, not a test and then an insert
    if (seen_.size() == before) return;
    seenOrder_.push_back(messageId);
    while (seenOrder_.size() > seenCap) {
        seen_.remove(seenOrder_.front());
        seenOrder_.pop_front();
    }
}

void OfflineSyncNotifier::enter(const QString& messageId)
{
    ++handling_[messageId].count;
}

void OfflineSyncNotifier::leave(const QString& messageId)
{
    auto it = handling_.find(messageId);
    if (it == handling_.end() || --it->count > 0) return;
    std::optional<Completer<void>> ended = std::move(it->done);
    handling_.erase(it);
    if (ended) ended->complete(); // resumes waiting batches here, with the entry already gone
}
