// The hub's event table and the handlers that are not chat events.
#include "app/core/network/hub/ws_notifier.h"

#include "app/core/network/hub/chat_list_port.h"
#include "app/core/network/hub/history_sync_ports.h"
#include "app/core/network/hub/neighbour_ports.h"
#include "app/core/network/hub/notify_dedup.h"
#include "app/core/network/hub/notify_signal_router.h"
#include "app/core/network/hub/payload_text.h"
#include "app/core/network/hub/permission_request_sink.h"
#include "app/core/network/hub/recall_trace_registry.h"
#include "app/core/network/hub/reloader_ports.h"
#include "app/core/network/hub/ws_notifier_log.h"
#include "platform/log/logger.h"

namespace {
using wsnotifier::logger;

constexpr ChatWireEvent kChatEvents[] = {
    ChatWireEvent::send,         ChatWireEvent::ack,          ChatWireEvent::error,
    ChatWireEvent::delivered,    ChatWireEvent::reply,        ChatWireEvent::streamStart,
    ChatWireEvent::streamDelta,  ChatWireEvent::streamDone,   ChatWireEvent::streamFailed,
    ChatWireEvent::typingUpdate, ChatWireEvent::reaction,     ChatWireEvent::historyTruncated,
    ChatWireEvent::read};

QString orNull(const std::optional<QString>& text) { return text.value_or(QStringLiteral("null")); }

// A live record never names files of this machine: "archived_media" (position -> local path) is
// set only by the archive restore, for the files it extracted itself.
HistorySyncMessage liveHistoryRecord(Json payload)
{
    HistorySyncMessage record = HistorySyncMessage::fromJson(std::move(payload));
    if (const auto meta = record.payload.find("metadata"); meta != record.payload.end() && meta->is_object())
        meta->erase("archived_media");
    return record;
}
enum class TransitKind { request, cancel, ack, message, progress, done, unknown };

// Read from the payload's own text: a record's kind is asked for every record of a transfer.
TransitKind transitKind(const Json& payload)
{
    const auto it = payload.find("kind");
    if (it == payload.end() || !it->is_string()) return TransitKind::unknown;
    const std::string& kind = it->get_ref<const std::string&>();
    if (kind == "history_sync_message") return TransitKind::message;
    if (kind == "history_sync_progress") return TransitKind::progress;
    if (kind == "history_sync_done") return TransitKind::done;
    if (kind == "history_sync_request") return TransitKind::request;
    if (kind == "history_sync_cancel") return TransitKind::cancel;
    if (kind == "history_sync_ack") return TransitKind::ack;
    return TransitKind::unknown;
}
} // namespace

void WsNotifier::registerGlobalHandlers()
{
    registry_.onUnhandled = [this](const QString&, const Envelope& e) { recordDelivered(e); };

    offlineSync_ = std::make_unique<OfflineSyncNotifier>(
        [this](Envelope e) -> Task<void> { return registry_.dispatch(std::move(e)); },
        [this] {
            setState(state().copyWith(std::nullopt, int64_t{0}));
            if (auto list = scope_->read(chatListPortProvider)) list->load();
        },
        [this](const Envelope& e) {
            releasePendingReceipts(); // receipts of the batch's items go ahead of its acknowledgement
            client_->send(e);
        },
        [this](const Envelope& e) { recordDelivered(e); });
    // Asked once every item of the batch is queued: nothing else joins its write.
    offlineSync_->setFlush([this] { storeQueue_.flushNow(); });

    registry_.on("offline.batch", [this](Envelope e) -> Task<void> {
        offlineBatchActive_ = true;
        setState(state().copyWith(std::nullopt, payloadInt(e.payload, "remaining").value_or(0)));
        const std::weak_ptr<bool> alive = alive_;
        // Queued ahead of the batch's store, so the answers are what each receipt would have
        // found; the items go on at once (a later frame must not be stored before them) and
        // their receipts wait for the answer.
        const std::shared_ptr<StoredBefore> lookups = startBatchLookup(e);
        const uint64_t connection = client_->connectionNumber();
        std::exception_ptr error;
        bool answered = true;
        try {
            answered = co_await offlineSync_->onBatch(std::move(e));
        } catch (...) {
            error = std::current_exception();
        }
        if (alive.expired()) co_return;
        // The service sends the next batch only after this one's answer: a new connection has
        // it delivered again, after the backoff (a disk refusing writes gets that long to recover).
        if (!answered && connection == client_->connectionNumber())
            client_->reconnectForRedelivery(QStringLiteral("an offline batch could not be stored"));
        if (lookups) {
            lookups->batchDone = true;
            if (lookups->answered) std::erase(storedBefore_, lookups);
        }
        if (error) std::rethrow_exception(error);
    });
    registry_.on("offline.done", [this](Envelope) -> Task<void> {
        offlineBatchActive_ = false;
        offlineSync_->onDone();
        if (auto list = scope_->read(chatListPortProvider)) co_await list->onReplayDone();
    });
    registry_.on("replay.done", [this](Envelope e) -> Task<void> {
        closeReplayWindow();
        recordDelivered(e);
        flushAck();
        if (auto list = scope_->read(chatListPortProvider)) co_await list->onReplayDone();
    });
    registry_.on("sync.mark", [this](Envelope e) -> Task<void> {
        recordDelivered(e);
        co_return;
    });
    for (ChatWireEvent event : kChatEvents) {
        registry_.on(wireEventName(event),
                     [this, event](Envelope e) -> Task<void> { return dispatchChatEvent(event, std::move(e)); });
    }
    registry_.off("history.truncated");
    registry_.on("history.truncated", [](Envelope e) -> Task<void> {
        std::optional<int64_t> oldest;
        if (e.payload.contains("oldest_seq") && !e.payload["oldest_seq"].is_null())
            oldest = json::readIntLenient(e.payload, "oldest_seq", 0);
        logger.w("history.truncated oldest_seq=" + (oldest ? std::to_string(*oldest) : std::string("null")) +
                 " — server pruned older history");
        co_return;
    });
    auto presence = [this](Envelope e) -> Task<void> {
        if (auto dispatch = scope_->read(presenceDispatchProvider)) dispatch(e);
        co_return;
    };
    registry_.on("presence.snapshot", presence);
    registry_.on("presence.update", presence);
    registry_.on("chat.metadata.invalidated", [this](Envelope e) -> Task<void> {
        if (!e.chatId || e.chatId->isEmpty()) co_return;
        const QString chatId = *e.chatId;
        if (auto list = scope_->read(chatListPortProvider)) co_await list->refreshChatMetadata(chatId);
        scope_->read(conversationInvalidatorProvider)(chatId);
    });
    registry_.on("history.transit", [this](Envelope e) -> Task<void> { return onHistoryTransit(std::move(e)); });
    registry_.on("permission.request", [this](Envelope e) -> Task<void> {
        if (!e.chatId || e.chatId->isEmpty()) {
            logger.w("permission.request without chat_id — the owner has no surface to answer it on, request will "
                     "expire trace=" +
                     orNull(e.traceId));
        }
        if (auto sink = scope_->read(permissionRequestSinkProvider)) sink->applyRequestFromWire(e.chatId, e.payload);
        co_return;
    });
    registry_.on("permission.resolved", [this](Envelope e) -> Task<void> {
        const auto requestId = json::readOpt<QString>(e.payload, "request_id");
        auto sink = scope_->read(permissionRequestSinkProvider);
        if (requestId && sink) sink->resolve(*requestId);
        co_return;
    });
    registry_.on("notify.signal", [this](Envelope e) -> Task<void> { return onNotifySignal(std::move(e)); });
    registry_.on("message.recall", [this](Envelope e) -> Task<void> { return onMessageRecall(std::move(e)); });
}

Task<void> WsNotifier::onNotifySignal(Envelope e)
{
    // Recorded first: a failing action must not hold the acknowledgement back.
    recordDelivered(e);
    const auto type = json::readOpt<QString>(e.payload, "type");
    const QString entityId = json::readOpt<QString>(e.payload, "entity_id").value_or(QString());
    const auto eventId = json::readOpt<QString>(e.payload, "event_id");
    if (!type) co_return;
    if (eventId && !scope_->read(notifyDedupProvider)->admit(*eventId)) co_return;
    auto router = scope_->read(notifySignalRouterProvider);
    co_await router->dispatch(entityId, *type);
}

Task<void> WsNotifier::onMessageRecall(Envelope e)
{
    if (e.traceId) scope_->read(recallTraceRegistryProvider)->confirm(*e.traceId);
    const QString target = payloadText(e.payload, "target_message_id");
    if (e.chatId && !e.chatId->isEmpty() && !target.isEmpty()) {
        auto purger = scope_->read(recallPurgerProvider);
        if (!purger) {
            // Nothing purged: acknowledging would lose the recall.
            logger.w("message.recall: no recall purger bound trace=" + orNull(e.traceId));
            co_return;
        }
        purger->setAckSink([this, alive = std::weak_ptr<bool>(alive_)](const Envelope& frame) {
            if (!alive.expired()) recordDelivered(frame);
        });
        const QString chatId = *e.chatId;
        const uint64_t connection = client_->connectionNumber();
        const bool inBatch = offlineSync_ && offlineSync_->itemKeyFor(e).has_value();
        const std::weak_ptr<bool> alive = alive_;
        bool applied = true;
        try {
            co_await purger->applyRecall(e, chatId, target);
        } catch (...) {
            if (inBatch) throw; // the item holds its batch's answer
            logger.w(("message.recall: not applied trace=" + orNull(e.traceId)).toStdString(), std::current_exception());
            applied = false;
        }
        // Unacknowledged, a live recall holds the position back: asked for again, as a failed store is.
        if (!applied && !alive.expired() && !disposedHub_ && connection == client_->connectionNumber())
            client_->reconnectForRedelivery(QStringLiteral("a recall could not be applied"));
        co_return;
    }
    logger.w("message.recall: missing chat_id/target_message_id trace=" + orNull(e.traceId) + " — dropping");
    recordDelivered(e);
}

bool WsNotifier::acceptHistoryTransit(const Envelope& e) const
{
    // History moves only between the signed-in user's own devices.
    const QString own = env_.currentUserId ? env_.currentUserId() : QString();
    const std::optional<QString> sender = e.sender ? e.sender->id : std::nullopt;
    if (own.isEmpty() || !sender || *sender != own) return false;
    if (!e.originDeviceId || e.originDeviceId->isEmpty()) return false;
    if (*e.originDeviceId == ensureMyDeviceId()) return false;
    bool encryptionOn = true; // not loaded yet: insist on the safe form
    try {
        encryptionOn = env_.encryption->isEnabledSync();
    } catch (const EncryptionSwitchNotLoaded&) {
    }
    if (!encryptionOn) return true;
    // Only a frame that carried ciphertext and was decrypted counts as encrypted; a plain
    // payload could claim the mark itself.
    return e.carriesCiphertext() && hasDecryptedMark(e);
}

Task<void> WsNotifier::onHistoryTransit(Envelope e)
{
    const TransitKind kind = transitKind(e.payload);
    if (!acceptHistoryTransit(e)) {
        logger.w("history.transit: rejected kind=" + payloadText(e.payload, "kind") + " trace=" + orNull(e.traceId) +
                 " — not an encrypted frame from another device of this user");
        co_await recordAfterItsStep(std::move(e));
        co_return;
    }
    const QString origin = *e.originDeviceId;
    if (kind == TransitKind::request) {
        if (auto pusher = historyPusher_) co_await pusher->onRequest(HistorySyncRequest::fromJson(e.payload), origin);
    } else if (kind == TransitKind::cancel) {
        if (historyPusher_) historyPusher_->cancel(origin);
    } else if (kind == TransitKind::ack) {
        if (historyPusher_) historyPusher_->onAck(HistorySyncAck::fromJson(e.payload), origin);
    } else if (kind == TransitKind::unknown) {
        logger.w("history.transit: unknown kind=" + payloadText(e.payload, "kind") + " — ignoring");
    } else if (auto controller = historyController_; !controller || !controller->acceptsRecordsFrom(origin)) {
        // Only the device this one asked may write into its history, and only while it asked.
        logger.w("history.transit: dropped kind=" + payloadText(e.payload, "kind") + " from device " + origin +
                 " — no transfer asked of it");
    } else if (kind == TransitKind::message) {
        if (auto receiver = historyReceiver_) {
            const QString messageId = payloadText(e.payload, "message_id");
            // Counted before anything is awaited, so in the order the source sent them.
            controller->onMessageArrived(messageId);
            // The record goes to the receiver; while its message waits for the disk, the frame
            // keeps only what its acknowledgement reads (a long transfer holds thousands).
            Task<void> stored = [&] {
                Json record = std::exchange(e.payload, Json{{"kind", "history_sync_message"},
                                                            {"message_id", messageId.toStdString()}});
                if (e.ciphertextFragments)
                    for (CiphertextFragmentWire& f : *e.ciphertextFragments) f.ciphertext.clear();
                return receiver->onMessage(liveHistoryRecord(std::move(record)));
            }();
            co_await std::move(stored);
            // Most records have no step to save: acknowledged here, without a frame of its own.
            std::optional<RatchetStepRef> step = stepToSave(e);
            if (!step) {
                recordDelivered(e, messageId);
                co_return;
            }
            co_await recordAfterStep(std::move(e), std::move(*step), messageId);
            co_return;
        }
    } else if (kind == TransitKind::progress) {
        controller->onProgress(HistorySyncProgress::fromJson(e.payload));
        // Its step moves the session past the messages sent ahead of it: saved before they are
        // stored, it would keep each of their keys on disk until their own steps are saved.
        // Once they are written, their steps and this one go to disk together.
        if (std::shared_ptr<HistorySyncReceiver> receiver = historyReceiver_) co_await receiver->written();
    } else {
        const HistorySyncDone done = HistorySyncDone::fromJson(e.payload);
        // The transfer ends only once every message that came before its done record is stored.
        int64_t unstored = 0;
        if (std::shared_ptr<HistorySyncReceiver> receiver = historyReceiver_) {
            co_await receiver->settled();
            unstored = receiver->takeUnstoredCount();
        }
        controller->onDoneAfterStore(done, unstored);
        co_await refreshSyncedChats();
    }
    // Its messages are stored by the history receiver; the frame's own step goes on its own.
    co_await recordAfterItsStep(std::move(e));
}
