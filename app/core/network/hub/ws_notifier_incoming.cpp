// Incoming messages: store before acknowledging, quarantine what cannot be stored, drop by
// rule (recalled messages, deleted conversations), delivery receipts, and the chat events.
#include "app/core/network/hub/ws_notifier.h"

#include "app/core/db/app_database_provider.h"
#include "app/core/db/caches/chat_cursor_repository.h"
#include "app/core/db/caches/pending_send_store.h"
#include "app/core/db/caches/recall_tombstone_repository.h"
#include "app/core/db/message_mapper.h"
#include "app/core/models/agent_ask.h"
#include "app/core/models/delivery_receipt_text.h"
#include "app/core/network/hub/agent_ask_sink.h"
#include "app/core/network/hub/chat_list_port.h"
#include "app/core/network/hub/chat_message_event_sink.h"
#include "app/core/network/hub/neighbour_ports.h"
#include "app/core/network/hub/notification_gate.h"
#include "app/core/network/hub/payload_text.h"
#include "app/core/network/hub/recall_trace_registry.h"
#include "app/core/network/hub/ws_message_persistence.h"
#include "app/core/network/hub/ws_notifier_log.h"
#include "app/core/text/message_preview.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {
using wsnotifier::logger;

// Null while the provider is loading or holds no value. Callers take that as "nothing can be
// written now" and give up their own step: quarantineFrame answers false, retryQuarantinedFrames
// answers 0.
std::shared_ptr<AppDatabase> openDatabase(ProviderContainer& scope)
{
    const auto db = scope.read(appDatabaseProvider);
    const auto* open = db.isLoading() ? nullptr : db.valueOrNull();
    return open ? *open : nullptr;
}

// Folds an empty string into "absent", so that a caller tests presence once: a trace of "" in
// onChatAck is handled like a frame without a trace.
std::optional<QString> nonEmpty(const std::optional<QString>& text)
{
    return text && !text->isEmpty() ? text : std::nullopt;
}

// The frame's own chat type wins over the type of its addressee; a frame with neither gives none.
std::optional<QString> chatTypeOf(const Envelope& e)
{
    if (e.chatType) return e.chatType;
    if (e.to) return e.to->type;
    return std::nullopt;
}

// The fragments when a text among them may hold an ask marker, else none (they are read for
// markers only).
std::vector<Fragment> withAskMarkers(const std::vector<Fragment>& fragments)
{
    // One match is enough to copy the whole list, because noteAgentAskMarkers tests the fragments
    // one by one again. A message without a marker carries an empty list across the store, which
    // that method leaves at once.
    for (const Fragment& fragment : fragments)
        if (const auto* text = fragment.as<TextFragment>(); text && text->text.contains(QLatin1String("[halvorn:ask")))
            return fragments;
    return {};
}
} // namespace

// Two ways through. A batch item is queued with a callback and this returns at once, so awaiting
// it does not mean the row is on disk. Any other frame is awaited until its outcome has been
// handled by recordWhenStored. The message and the envelope are consumed, so callers copy out what
// they still need beforehand.
Task<void> WsNotifier::persistFinalizedThenRecord(Message message, Envelope envelope, QString messageId)
{
    // The ratchet step that opened the frame is saved in the same transaction as its message.
    std::optional<RatchetStepRef> step;
    // Taken before the envelope moves into the callback or into recordWhenStored below; read later
    // it would come from a moved-from frame.
    if (env_.saveRatchetSteps) step = ratchetStepOf(envelope, ensureMyDeviceId());
    // A batch item is stored with the rest of its batch: the batch waits for its outcome, which
    // comes with the id read on arrival, not read again from a tree long out of the cache.
    if (offlineSync_) {
        if (auto later = offlineSync_->settleItemLater(envelope, messageId)) {
            storeQueue_.enqueueThen(std::move(message), true, std::move(step),
                                    [this, alive = std::weak_ptr<bool>(alive_), envelope = std::move(envelope),
                                     messageId = std::move(messageId), key = later->key,
                                     settled = std::move(later->settled)](bool durable) mutable {
                                        // The callback can run after the hub is gone, so the alive
                                        // token is tested before anything reached through this.
                                        // The completer is completed on that side too, since
                                        // whoever waits for the item would otherwise wait without
                                        // end.
                                        if (!alive.expired()) {
                                            onBatchItemStored(durable, envelope, messageId, key, settled);
                                        } else {
                                            settled.complete();
                                        }
                                    });
            co_return;
        }
    }
    const Completer<bool> stored = storeQueue_.enqueue(std::move(message), false, std::move(step));
    co_await recordWhenStored(stored, std::move(envelope), std::nullopt);
}

// Settles one batch item. A durable row is recorded as delivered; a failed one goes to quarantine
// when there is a dseq tracker, and otherwise is not recorded and becomes a candidate for the disk
// probe. Whichever way it goes, settled has to be completed, a throwing one included, or the batch
// would hang on this item.
void WsNotifier::onBatchItemStored(bool durable, Envelope& envelope, const QString& messageId,
                                   OfflineSyncNotifier::ItemKey key, Completer<void>& settled)
{
    if (!durable && !disposedHub_ && dseqTracker_) {
        // Quarantining writes again: only this rare item waits in a coroutine.
        fireAndForget("ws.batch_store",
                      [](WsNotifier* self, Envelope envelope, OfflineSyncNotifier::ItemKey key,
                         Completer<void> settled) -> Task<void> {
                          try {
                              // The key was resolved when the item arrived and is passed along, so
                              // quarantineFrame need not look it up again from the envelope.
                              co_await self->quarantineThenRecord(std::move(envelope), key);
                          } catch (...) {
                              logger.w("batch item store", std::current_exception());
                          }
                          settled.complete();
                      }(this, std::move(envelope), key, settled));
        // Completing settled is now the coroutine's job: it holds a copy of the completer that
        // shares its state. Falling through would report the item settled before its quarantine
        // write has ended.
        return;
    }
    try {
        if (durable && !disposedHub_) recordDurable(envelope, messageId);
        // Its batch goes unanswered and is delivered again on a new connection.
        if (!durable && !disposedHub_) probeDiskWith(envelope);
    } catch (...) {
        logger.w("batch item store", std::current_exception());
    }
    settled.complete();
}

// None means there is no step to write for this frame, and the caller may record it straight away.
std::optional<RatchetStepRef> WsNotifier::stepToSave(const Envelope& envelope) const
{
    if (!env_.saveRatchetSteps) return std::nullopt;
    return ratchetStepOf(envelope, ensureMyDeviceId());
}

// For frames whose message is deliberately not stored, such as one that is recalled, belongs to a
// deleted chat, or is a merged reply already known. No message row will carry the ratchet step to
// disk then, so the step is saved by itself before the frame is recorded.
Task<void> WsNotifier::recordAfterItsStep(Envelope envelope)
{
    std::optional<RatchetStepRef> step = stepToSave(envelope);
    if (!step) {
        recordDelivered(envelope);
        co_return;
    }
    const QString messageId = payloadText(envelope.payload, "message_id");
    co_await recordAfterStep(std::move(envelope), std::move(*step), messageId);
}

// Like persistFinalizedThenRecord, but for a step without a message: inside a batch the save is
// queued and this returns at once, otherwise the caller resumes after the save has been answered.
// The frame is recorded even if the save fails, because there is no message to be lost with it.
Task<void> WsNotifier::recordAfterStep(Envelope envelope, RatchetStepRef step, QString messageId)
{
    // Acknowledged without its step on disk, the frame would be gone while the session that
    // read it is still only in memory.
    auto afterSave = [](WsNotifier* self, std::weak_ptr<bool> alive, Completer<bool> saved,
                        Envelope envelope) -> Task<void> {
        const bool ok = co_await saved.future();
        // The hub may have gone while the save was pending, so the token is tested first and self
        // is read only after it.
        if (alive.expired() || self->disposedHub_) co_return;
        // Dropped all the same; the step waits in memory for the next message stored.
        if (!ok) logger.w("ratchet step of a dropped frame not saved trace=" + envelope.traceId.value_or("null"));
        self->recordDelivered(envelope);
    };
    if (offlineSync_) {
        if (auto later = offlineSync_->settleItemLater(envelope, messageId)) {
            const Completer<bool> saved = storeQueue_.enqueueStep(step, true);
            fireAndForget("ws.batch_step",
                          [](Task<void> recorded, Completer<void> settled) -> Task<void> {
                              try {
                                  co_await std::move(recorded);
                              } catch (...) {
                                  logger.w("batch item step", std::current_exception());
                              }
                              // Outside the try, so the batch gets its answer also when recording
                              // threw.
                              settled.complete();
                          }(afterSave(this, alive_, saved, std::move(envelope)), std::move(later->settled)));
            co_return;
        }
    }
    const Completer<bool> saved = storeQueue_.enqueueStep(step, false);
    co_await afterSave(this, alive_, saved, std::move(envelope));
}

// Outcome for a frame that is not settled by its batch. Stored: recorded. Not stored but
// quarantined: recorded too, since the frame is kept and tried again from there. Neither: left
// unacknowledged, the disk is probed, and a redelivery is asked for if the connection is still the
// one on which the wait began.
Task<void> WsNotifier::recordWhenStored(Completer<bool> stored, Envelope envelope,
                                        std::optional<OfflineSyncNotifier::ItemKey> itemKey)
{
    // The store may answer after the hub is gone (sign-out, shutdown): nothing is recorded then.
    std::weak_ptr<bool> alive = alive_;
    // Read before the wait, to be compared after it. If the number was 7 here and is 8 once the
    // store answers, the connection has already been renewed, and asking for another reconnect
    // would tear down the new one for nothing.
    const uint64_t connection = client_->connectionNumber();
    const bool durable = co_await stored.future();
    if (alive.expired() || disposedHub_) co_return;
    if (durable) {
        recordDurable(envelope);
        co_return;
    }
    bool quarantined = false;
    if (dseqTracker_) {
        // Without a tracker this step is skipped and a failed store goes straight on to the probe
        // and the reconnect.
        quarantined = co_await quarantineFrame(envelope, itemKey);
        if (alive.expired() || disposedHub_) co_return;
        if (quarantined) recordDelivered(envelope);
    }
    // Unacknowledged, it holds the position back until the service delivers it again, which it
    // does on a new connection: asked for after the backoff (the disk gets that long to recover).
    if (quarantined) co_return;
    probeDiskWith(envelope);
    if (connection != client_->connectionNumber()) co_return;
    if (offlineSync_ && offlineSync_->awaitedByBatch(payloadText(envelope.payload, "message_id"))) co_return;
    client_->reconnectForRedelivery(QStringLiteral("a message could not be stored"));
}

// The message id is read from the payload only when there is an offline sync to use it; otherwise
// an empty one is passed and the lookup is spared.
void WsNotifier::recordDurable(const Envelope& envelope)
{
    recordDurable(envelope, offlineSync_ ? payloadText(envelope.payload, "message_id") : QString());
}

// A successful store is also news about the disk: besides recording the frame, it wakes the
// acknowledged sends waiting in storeAcknowledgedSend and brings the quarantine retry forward.
void WsNotifier::recordDurable(const Envelope& envelope, const QString& messageId)
{
    recordDelivered(envelope, messageId);
    diskTakesWrites();
    // The disk is back: what waits in quarantine need not wait for the timer.
    if (quarantineWaiting_ && !quarantineRetryRunning_) {
        // The pending timer would start a second run for the same rows, so it is cancelled before
        // the retry is started by hand.
        quarantineRetryTimer_.cancel();
        // The lambda captures nothing: self and the token are parameters, which the coroutine
        // keeps in its own frame. Captures would live in the lambda object, which is gone at the
        // end of this statement while the coroutine may still be suspended.
        fireAndForget("ws.quarantine.retry", [](WsNotifier* self, std::weak_ptr<bool> alive) -> Task<void> {
            if (alive.expired()) co_return;
            co_await self->retryQuarantinedFrames();
        }(this, alive_));
    }
}

// Used for a batch item whose store failed. If the quarantine fails as well, nothing is recorded
// and the frame stays unacknowledged.
Task<void> WsNotifier::quarantineThenRecord(Envelope envelope, std::optional<OfflineSyncNotifier::ItemKey> itemKey)
{
    std::weak_ptr<bool> alive = alive_;
    const bool quarantined = co_await quarantineFrame(envelope, itemKey);
    if (quarantined && !alive.expired()) recordDelivered(envelope);
}

// Stores a message without recording any frame as delivered. Used for finished streams and
// acknowledged sends, where the row does not come from a frame on its way through
// recordWhenStored.
Task<bool> WsNotifier::persistFinalized(Message message)
{
    const bool stored = co_await storeQueue_.store(std::move(message));
    co_return stored;
}

// Writes the raw frame to a side table under its epoch and position, so that it may be
// acknowledged although its message could not be stored. True means the row is in and a retry is
// scheduled; false, whether for want of a database, of a name for the frame or of a working
// insert, means the caller must not record it.
Task<bool> WsNotifier::quarantineFrame(Envelope envelope, std::optional<OfflineSyncNotifier::ItemKey> itemKey)
{
    auto db = openDatabase(*scope_);
    if (!db) co_return false;
    std::optional<QString> epoch = envelope.connectionEpoch;
    // A frame that carries no epoch of its own is filed under the tracker's current one.
    if (!epoch && dseqTracker_) epoch = dseqTracker_->epoch;
    std::optional<int64_t> position = envelope.dseq;
    // Either a key was handed in or offlineSync_ is set, which is what allows the dereference two
    // lines down when the key is missing.
    if (!position && epoch && (offlineSync_ || itemKey)) {
        // A batch item has no number of its own: its batch and place in it name it.
        if (!itemKey) itemKey = offlineSync_->itemKeyFor(envelope);
        if (const auto key = itemKey) {
            // The suffix keeps places in a batch apart from real sequence numbers. Place 3 of
            // batch 12 in epoch "e1" is filed as "e1/batch-12" with position 3, and so cannot
            // replace the frame that has number 3 in "e1".
            epoch = *epoch + "/batch-" + QString::number(key->batchId);
            position = key->position;
        }
    }
    // Without both parts the row could not be told from others or deleted after a retry.
    if (!position || !epoch) co_return false;
    const int64_t dseq = *position;
    const QString messageId = payloadText(envelope.payload, "message_id");
    // The column is filled only from an id that is a string in the payload. Anything else is
    // stored as null rather than as the empty text that payloadText was read into.
    auto messageIdSlot = envelope.payload.contains("message_id") && envelope.payload["message_id"].is_string()
                             ? Value<std::optional<QString>>(std::optional<QString>(messageId))
                             : Value<std::optional<QString>>(std::optional<QString>());
    try {
        auto row = QuarantinedFramesCompanion::insert(*epoch, dseq, QByteArray::fromStdString(envelope.toText()),
                                                      QStringLiteral("persist_failed"), Clock::current().nowMs(),
                                                      messageIdSlot);
        // The same frame can fail again after a redelivery; replacing its row keeps one copy where
        // a plain insert would fail on the duplicate key.
        co_await db->quarantinedFrames().insert(std::move(row), sqltable::InsertMode::insertOrReplace);
        logger.w("quarantined poison frame epoch=" + *epoch + " dseq=" + QString::number(dseq) + " event=" +
                 envelope.event);
        scheduleQuarantineRetry();
        co_return true;
    } catch (...) {
        // A failed insert becomes an ordinary false, so callers have one way to learn that the
        // frame is not kept.
        logger.e("quarantine insert failed epoch=" + epoch->toStdString() + " dseq=" + std::to_string(dseq),
                 errorText(std::current_exception()));
        co_return false;
    }
}

// Arms one timer at a time; a call while it is active changes nothing about when the retry runs.
void WsNotifier::scheduleQuarantineRetry()
{
    // Set ahead of the guards: recordDurable looks at this flag, not at the timer, to decide
    // whether a working disk should start the retry early.
    quarantineWaiting_ = true;
    if (disposedHub_ || quarantineRetryTimer_.active()) return;
    quarantineRetryTimer_ = Clock::current().schedule(quarantineRetryDelayMs_, [this] {
        fireAndForget("ws.quarantine.retry", [](WsNotifier* self, std::weak_ptr<bool> alive) -> Task<void> {
            if (alive.expired()) co_return;
            co_await self->retryQuarantinedFrames();
        }(this, alive_));
    });
}

// Decides what follows a run over the quarantine. Nothing left: the flag is cleared and the delay
// goes back to its first value, so a later failure starts with a short wait. Something left: the
// delay is doubled and the timer armed again.
void WsNotifier::onQuarantineRetried(int remaining)
{
    if (remaining == 0) {
        quarantineWaiting_ = false;
        quarantineRetryDelayMs_ = quarantineRetryFirstMs;
        return;
    }
    // Doubled before scheduling, because the timer reads this field. A delay of 4000 becomes 8000,
    // or the maximum if that is lower.
    quarantineRetryDelayMs_ = std::min(quarantineRetryDelayMs_ * 2, quarantineRetryMaxMs);
    scheduleQuarantineRetry();
}

// Returns how many messages were stored in this run. Frames dropped by rule are removed from the
// table but not counted. With five rows of which three are stored, one belongs to a deleted chat
// and one fails, the answer is 3 and one row remains for the next run.
Task<int> WsNotifier::retryQuarantinedFrames()
{
    // A run suspends at its reads and writes, so a second call can arrive in the middle of it;
    // that one leaves without touching the rows.
    if (quarantineRetryRunning_) co_return 0;
    auto db = openDatabase(*scope_);
    auto repo = scope_->read(wsMessagePersistenceProvider);
    if (!db || !repo) co_return 0;
    // Set only after the early returns, which would otherwise leave it on and block later runs.
    // Past this point a living hub gets to the line that clears it, as failures are caught on the
    // way.
    quarantineRetryRunning_ = true;
    std::weak_ptr<bool> alive = alive_;
    int stored = 0;
    int remaining = 0;
    try {
        std::vector<QuarantinedFrameRow> rows = co_await db->quarantinedFrames().select();
        for (const QuarantinedFrameRow& row : rows) {
            // Caught per frame: a row that fails on every run stays in the table without keeping
            // the rows behind it from being stored.
            try {
                const Envelope frame = Envelope::fromText(row.raw.toStdString());
                // The same rules as on arrival: a recalled message or a deleted chat is not stored again.
                bool dropped = isDeletedChat(frame.chatId);
                if (!dropped) dropped = co_await isTombstoned(frame);
                if (!dropped) {
                    bool stamped = false;
                    Message message = messageFromFrame(frame, stamped);
                    if (!stamped) message = co_await stampAfterSwitch(frame, std::move(message));
                    // Stored first, deleted after. If the process ends in between, the next run
                    // upserts the same message again; in the opposite order the message would be
                    // lost.
                    co_await repo->upsertFinalized(std::move(message));
                }
                sqltable::Expr sameFrame =
                    QuarantinedFramesTable::epoch.eq(row.epoch) && QuarantinedFramesTable::dseq.eq(row.dseq);
                co_await db->quarantinedFrames().deleteWhere(std::move(sameFrame));
                if (!dropped) ++stored;
            } catch (...) {
                // The row was not deleted and comes up again in the next run.
                ++remaining;
                logger.w(("quarantine retry failed epoch=" + row.epoch + " dseq=" + QString::number(row.dseq)).toStdString(),
                         std::current_exception());
            }
            if (alive.expired()) co_return stored;
        }
    } catch (...) {
        // The number of rows is unknown when reading them failed. Counting one as remaining is
        // what makes onQuarantineRetried schedule another attempt.
        ++remaining;
        logger.w("quarantine retry: reading the frames failed", std::current_exception());
    }
    if (alive.expired()) co_return stored;
    quarantineRetryRunning_ = false;
    onQuarantineRetried(remaining);
    co_return stored;
}

// A frame without a message id, or a hub without the repository, counts as not recalled, so the
// message takes its normal way. The envelope is a reference read before the first suspension.
Task<bool> WsNotifier::isTombstoned(const Envelope& envelope)
{
    const QString messageId = payloadText(envelope.payload, "message_id");
    if (messageId.isEmpty()) co_return false;
    auto tombstones = scope_->read(recallTombstoneRepositoryProvider);
    if (!tombstones) co_return false;
    const bool recalled = co_await tombstones->contains(messageId);
    co_return recalled;
}

// The synchronous form of isTombstoned. An empty optional means the repository cannot tell at
// once; the chat handlers then go through dropIfTombstoned, which awaits the answer. A definite
// false saves them a coroutine for the ordinary message.
std::optional<bool> WsNotifier::tombstonedNow(const QString& messageId)
{
    if (messageId.isEmpty()) return false;
    auto tombstones = scope_->read(recallTombstoneRepositoryProvider);
    if (!tombstones) return false;
    return tombstones->containsNow(messageId);
}

// A failed lookup counts as "not stored". A message may then be announced or written a second
// time, which is milder than taking a new message for a known one and dropping it.
Task<bool> WsNotifier::messageAlreadyStored(QString messageId)
{
    auto repo = scope_->read(wsMessagePersistenceProvider);
    if (messageId.isEmpty() || !repo) co_return false;
    try {
        const bool exists = co_await repo->existsById(messageId);
        co_return exists;
    } catch (...) {
        logger.w("existsById failed id=" + messageId + " — treating as new: " +
                 QString::fromStdString(errorText(std::current_exception())) + "\n");
        co_return false;
    }
}

// True only for a boolean true under _metadata. A missing entry, a number or the text "true"
// leaves the frame counted as not decrypted.
bool WsNotifier::hasDecryptedMark(const Envelope& envelope)
{
    const auto meta = envelope.payload.find("_metadata");
    if (meta == envelope.payload.end() || !meta->is_object()) return false;
    const auto mark = meta->find("e2ee_encrypted");
    return mark != meta->end() && mark->is_boolean() && mark->get<bool>();
}

// Recognises a frame that still carries ciphertext, has no decrypted mark, and whose message is
// already in the store. The cheap test on the frame comes first, so the store is asked only about
// candidates.
Task<bool> WsNotifier::unopenedCopyOfStored(const Envelope& envelope, QString messageId)
{
    if (!envelope.carriesCiphertext() || hasDecryptedMark(envelope)) co_return false;
    const bool stored = co_await messageAlreadyStored(std::move(messageId));
    co_return stored;
}

// True means the frame has been dealt with, its step saved and its delivery recorded, and the
// caller has to stop there.
Task<bool> WsNotifier::dropIfTombstoned(const Envelope& envelope, std::optional<QString>)
{
    const bool recalled = co_await isTombstoned(envelope);
    if (!recalled) co_return false;
    co_await recordAfterItsStep(envelope);
    co_return true;
}

// Without a chat id or a chat list nothing counts as deleted, so the frame is processed further.
bool WsNotifier::isDeletedChat(const std::optional<QString>& chatId) const
{
    if (!chatId) return false;
    auto list = scope_->read(chatListPortProvider);
    return list && list->deletedChatIds().contains(*chatId);
}

// More than a query: in the replay window it goes on to takeStoredBefore, which uses up the id and
// may park the receipt. Call it once per frame. The checks on sender and chat also make sure of
// what receiptFor dereferences later.
WsNotifier::ReceiptNeed WsNotifier::receiptNeed(const Envelope& envelope, const QString& messageId)
{
    const QString own = env_.currentUserId ? env_.currentUserId() : QString();
    const QString sender = envelope.sender && envelope.sender->id ? *envelope.sender->id : QString();
    if (sender.isEmpty() || own.isEmpty() || sender == own) return ReceiptNeed::none;
    if (messageId.isEmpty() || !envelope.chatId) return ReceiptNeed::none;
    if (!inReplayWindow_) return ReceiptNeed::send;
    // Already answered when the message first arrived.
    return takeStoredBefore(envelope, messageId);
}

// Does not wait for the store. onChatSend and onChatReply call it ahead of persisting, because a
// lookup made after that would find the message itself and hold the receipt back as already
// answered.
void WsNotifier::startDeliveryReceipt(const Envelope& envelope, const QString& messageId)
{
    switch (receiptNeed(envelope, messageId)) {
    case ReceiptNeed::none:
    case ReceiptNeed::parked: return;
    case ReceiptNeed::send: sendDeliveryReceipt(receiptFor(envelope, messageId)); return;
    case ReceiptNeed::askStore:
        fireAndForget("ws.delivery_receipt", receiptUnlessStored(receiptFor(envelope, messageId)));
        return;
    }
}

// The same decision as startDeliveryReceipt, except that the caller waits here until the store has
// been asked.
Task<void> WsNotifier::emitDeliveryReceipt(Envelope envelope)
{
    const QString messageId = payloadText(envelope.payload, "message_id");
    switch (receiptNeed(envelope, messageId)) {
    case ReceiptNeed::none:
    case ReceiptNeed::parked: co_return;
    case ReceiptNeed::send: sendDeliveryReceipt(receiptFor(envelope, messageId)); co_return;
    case ReceiptNeed::askStore: co_await receiptUnlessStored(receiptFor(envelope, messageId)); co_return;
    }
}

// Requires a sender with an id; receiptNeed has checked both before its callers come here. An
// envelope without an addressee is answered as "direct".
WsNotifier::Receipt WsNotifier::receiptFor(const Envelope& envelope, const QString& messageId)
{
    return {messageId, *envelope.sender->id, envelope.traceId, envelope.chatId,
            envelope.to ? envelope.to->type : QStringLiteral("direct")};
}

// Without a repository the message counts as unknown and the receipt goes out. If the lookup
// throws, the exception leaves this coroutine and nothing is sent.
Task<void> WsNotifier::receiptUnlessStored(Receipt receipt)
{
    auto repo = scope_->read(wsMessagePersistenceProvider);
    bool known = false;
    if (repo) known = co_await repo->existsById(receipt.messageId);
    if (!known) sendDeliveryReceipt(receipt);
}

// The receipt's own trace is derived from the message's: trace "t1" gives "delivered-t1", and a
// message without a trace lends its id instead.
void WsNotifier::sendDeliveryReceipt(const Receipt& r)
{
    const int64_t now = Clock::current().nowMs();
    // Written from the fields: an envelope built for it cost more than the sending.
    const QString trace = QStringLiteral("delivered-") + (r.traceId ? *r.traceId : r.messageId);
    client_->sendText(deliveryReceiptText(trace, now, r.chatId, r.senderId, r.toType, r.messageId),
                      QStringLiteral("message.delivered"), trace);
}

// Asks the store once about the ids of a whole batch instead of once per item. It has to run
// before the items are handled, since their receipts look for this entry in storedBefore_. Null
// means no lookup was made; receipts in the replay window then fall through to asking the store
// one at a time.
std::shared_ptr<WsNotifier::StoredBefore> WsNotifier::startBatchLookup(const Envelope& batch)
{
    // Every item asks about recalls first: the index's load goes ahead of the lookup below, or
    // the first item would wait for both.
    if (auto tombstones = scope_->read(recallTombstoneRepositoryProvider)) tombstones->preload();
    auto repo = scope_->read(wsMessagePersistenceProvider);
    const auto items = batch.payload.find("items");
    // The preload above has already happened when this returns, so the recall index is warmed up
    // even for a batch that needs no lookup.
    if (!inReplayWindow_ || !repo || items == batch.payload.end() || !items->is_array()) return nullptr;
    auto lookups = std::make_shared<StoredBefore>();
    std::vector<QString> ids;
    ids.reserve(items->size());
    lookups->asked.reserve(qsizetype(items->size()));
    for (const Json& item : *items) {
        // Using end() as the answer for an item that is not an object lets the next line skip it
        // by the same test as an item without a payload.
        const auto payload = item.is_object() ? item.find("payload") : item.end();
        if (payload == item.end() || !payload->is_object()) continue;
        QString id = payloadText(*payload, "message_id");
        if (id.isEmpty()) continue;
        // The growth of the set tells a new id from a repeated one. For the ids a, b, a the size
        // goes 0, 1, 2, 2, and the store is asked about a and b.
        const qsizetype before = lookups->asked.size();
        lookups->asked.insert(id); // one lookup, not a test and then an insert
        if (lookups->asked.size() > before) ids.push_back(std::move(id));
    }
    if (ids.empty()) return nullptr;
    // Registered before the query starts, so an item handled while it is still running finds the
    // entry and parks its receipt.
    storedBefore_.push_back(lookups);
    // Its statements are queued now, before anything of the batch is stored.
    Task<QSet<QString>> stored = repo->storedAmong(std::move(ids));
    fireAndForget("ws.batch_lookup", answerBatchLookup(lookups, std::move(stored)));
    return lookups;
}

// Takes in the answer for a batch and lets the parked receipts go: in one go when the lookup
// failed, the batch is over or there is no application object to post turns to, otherwise in
// slices.
Task<void> WsNotifier::answerBatchLookup(std::shared_ptr<StoredBefore> lookups, Task<QSet<QString>> stored)
{
    const std::weak_ptr<bool> alive = alive_;
    try {
        lookups->stored = co_await std::move(stored);
    } catch (...) {
        // Each receipt asks for itself then.
        logger.w("offline.batch: looking up its items failed", std::current_exception());
        lookups->failed = true;
    }
    if (alive.expired() || disposedHub_) co_return;
    if (lookups->failed || lookups->batchDone || !QCoreApplication::instance()) {
        releaseParkedReceipts(lookups);
        co_return;
    }
    // The batch is still running, and its store has likely just queued its reads: thousands of
    // receipts written in one go would hold every answer of the write back until the last is
    // sent. They go a slice per turn instead, still parked (so a later item's receipt cannot
    // pass them) and all ahead of the batch's "offline.ack". A failed lookup is not spread out:
    // its receipts ask the store, and must ask it before the batch's rows are in.
    lookups->releasePending = true;
    releaseParkedReceiptsLater(lookups);
}

// Posts one turn, which releases up to receiptsPerTurn receipts and posts the next turn while some
// are left. Between two turns the event loop can serve other work.
void WsNotifier::releaseParkedReceiptsLater(std::shared_ptr<StoredBefore> lookups)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, alive = std::weak_ptr<bool>(alive_), lookups] {
            // The context object is the application, not the hub, so Qt still runs a posted turn
            // after the hub has gone. The token is what stops it.
            if (alive.expired() || disposedHub_) return;
            releaseParkedReceipts(lookups, receiptsPerTurn);
            // releasePendingReceipts may have sent the rest between two turns. The call above then
            // returns at once, answered is set, and the chain ends here.
            if (!lookups->answered) releaseParkedReceiptsLater(lookups);
        },
        Qt::QueuedConnection);
}

// Sends the parked receipts in the order they were parked, from where the last call stopped, up to
// the given number. Messages the store already knew get no receipt; after a failed lookup each one
// asks for itself. Calling it again once everything is released does nothing.
void WsNotifier::releaseParkedReceipts(const std::shared_ptr<StoredBefore>& lookups, size_t most)
{
    if (lookups->answered) return;
    std::vector<Receipt>& waiting = lookups->waiting;
    // Compared by subtraction, so a very large limit cannot overflow the sum; released never
    // exceeds the size. With 250 waiting and a limit of 100 per call, the ends are 200 after 100
    // were released, then 250, as 50 is not more than 100.
    const size_t end = waiting.size() - lookups->released > most ? lookups->released + most : waiting.size();
    for (; lookups->released < end; ++lookups->released) {
        Receipt& receipt = waiting[lookups->released];
        if (lookups->failed) {
            fireAndForget("ws.delivery_receipt", receiptUnlessStored(std::move(receipt)));
        } else if (!lookups->stored.contains(receipt.messageId)) {
            sendDeliveryReceipt(receipt);
        }
    }
    if (lookups->released < waiting.size()) return;
    // Set only when the queue is empty. From here on takeStoredBefore decides directly instead of
    // parking, so a later receipt cannot overtake one still waiting.
    lookups->answered = true;
    lookups->releasePending = false;
    waiting = {};
    lookups->released = 0;
    // While the batch runs, its later items still need the answer, so the entry stays in the list
    // until both the receipts and the batch are finished.
    if (lookups->batchDone) std::erase(storedBefore_, lookups);
}

// Sends at once what was being spread over turns. Lookups without an answer yet are left alone,
// because it is not known which of their messages were stored before.
void WsNotifier::releasePendingReceipts()
{
    // Copied: releasing may take an entry out of the list.
    const std::vector<std::shared_ptr<StoredBefore>> all = storedBefore_;
    for (const auto& lookups : all)
        if (lookups->releasePending) releaseParkedReceipts(lookups);
}

// Turns a batch's lookup into a decision for one message. Before the answer is in, the receipt is
// parked; afterwards a stored message needs none and a new one is sent its receipt. An id that no
// lookup covers is left to the store.
WsNotifier::ReceiptNeed WsNotifier::takeStoredBefore(const Envelope& envelope, const QString& messageId)
{
    for (const auto& lookups : storedBefore_) {
        // Removing the id uses it up: a second copy of the same message in the batch no longer
        // matches this entry and, unless another lookup holds it, has the store asked.
        if (!lookups->asked.remove(messageId)) continue;
        if (!lookups->answered) {
            lookups->waiting.push_back(receiptFor(envelope, messageId));
            return ReceiptNeed::parked;
        }
        if (lookups->failed) return ReceiptNeed::askStore;
        return lookups->stored.contains(messageId) ? ReceiptNeed::none : ReceiptNeed::send;
    }
    return ReceiptNeed::askStore;
}

namespace {
bool isDirect(const Envelope& envelope) { return envelope.to && envelope.to->type == QLatin1String("direct"); }
} // namespace

// Converts a frame without suspending. If stamped comes back false the encryption metadata is not
// settled yet, and the caller must pass the message through stampAfterSwitch before storing it.
Message WsNotifier::messageFromFrame(const Envelope& envelope, bool& stamped) const
{
    Message message = MessageMapper::fromWire(envelope);
    stamped = MessageMapper::stampE2eeMetadataNow(envelope, message, isDirect(envelope), bool(env_.encryptionEnabled));
    return message;
}

// The awaiting half of messageFromFrame, taken when the stamp could not be made on the spot; it is
// given the encryptionEnabled callback itself, not just whether there is one.
Task<Message> WsNotifier::stampAfterSwitch(const Envelope& envelope, Message message)
{
    Message stamped =
        co_await MessageMapper::stampE2eeMetadata(envelope, std::move(message), isDirect(envelope), env_.encryptionEnabled);
    co_return stamped;
}

// Throws rather than returning null, both for a missing resolver and for a chat it yields no sink
// for, so callers use the result unchecked.
std::shared_ptr<ChatMessageEventSink> WsNotifier::sinkFor(const QString& chatId) const
{
    auto resolve = scope_->read(chatMessageSinkResolverProvider);
    if (!resolve) throw std::logic_error("chat message sink resolver not wired");
    auto sink = resolve(chatId);
    if (!sink) throw std::logic_error("chat message sink resolver not wired");
    return sink;
}

// Routes one chat event. Frames for a deleted chat reach no handler, yet they are recorded after
// their step is saved. The events bound to a conversation are dropped when the frame names no
// chat; acks, errors and typing updates get through without one.
Task<void> WsNotifier::dispatchChatEvent(ChatWireEvent event, Envelope e)
{
    if (isDeletedChat(e.chatId)) {
        co_await recordAfterItsStep(std::move(e));
        co_return;
    }
    const bool hasChat = e.chatId.has_value();
    // Copied out first, because the envelope is moved into the handler together with it.
    const QString chat = e.chatId.value_or(QString());
    switch (event) {
    case ChatWireEvent::send:
        if (hasChat) co_await onChatSend(std::move(e), chat);
        break;
    case ChatWireEvent::reply:
        if (hasChat) co_await onChatReply(std::move(e), chat);
        break;
    case ChatWireEvent::delivered:
        if (hasChat) {
            auto sink = sinkFor(chat);
            co_await sink->onDelivered(std::move(e));
        }
        break;
    case ChatWireEvent::streamStart:
        if (hasChat) {
            auto sink = sinkFor(chat);
            co_await sink->onStreamStart(std::move(e));
        }
        break;
    case ChatWireEvent::streamDelta:
        if (hasChat) {
            auto sink = sinkFor(chat);
            co_await sink->onStreamDelta(std::move(e));
        }
        break;
    case ChatWireEvent::streamFailed:
        if (hasChat) {
            auto sink = sinkFor(chat);
            co_await sink->onStreamFailed(std::move(e));
        }
        break;
    case ChatWireEvent::typingUpdate:
        if (auto apply = scope_->read(typingApplyProvider)) apply(e);
        break;
    case ChatWireEvent::reaction:
        if (!hasChat) {
            logger.w("route message.reaction: missing chat_id trace=" + e.traceId.value_or("null") + " — drop");
            break;
        }
        {
            auto sink = sinkFor(chat);
            co_await sink->onReaction(std::move(e));
        }
        break;
    case ChatWireEvent::read: {
        if (!hasChat) {
            logger.w("route message.read: missing chat_id trace=" + e.traceId.value_or("null") + " — drop");
            break;
        }
        // A missing or zero timestamp is ignored rather than passed on as a read position.
        const int64_t lastRead = payloadInt(e.payload, "last_read_emitted_at").value_or(0);
        auto list = scope_->read(chatListPortProvider);
        if (lastRead > 0 && list) co_await list->applyRemoteRead(chat, lastRead);
        break;
    }
    // Both handlers work out the conversation themselves, from the trace among other things, so a
    // frame without a chat id is fine here.
    case ChatWireEvent::ack: co_await onChatAck(std::move(e)); break;
    case ChatWireEvent::error: co_await onChatError(std::move(e)); break;
    case ChatWireEvent::streamDone:
        if (hasChat) co_await onChatStreamDone(std::move(e), chat);
        break;
    case ChatWireEvent::historyTruncated: break;
    }
}

// The order matters: recall check, display through the sink, receipt, store, then notification and
// chat list. What depends on the state before the store, the receipt's lookup and alreadyStored,
// is started or read ahead of it; the alert comes after, so it is raised for a message whose store
// has been dealt with or queued.
Task<void> WsNotifier::onChatSend(Envelope e, QString chat)
{
    // Read once: the recall check, the receipt and the store all need it.
    QString messageId = payloadText(e.payload, "message_id");
    const std::optional<bool> recalledNow = tombstonedNow(messageId);
    bool dropped = false;
    // The coroutine is entered only for a recalled message or when the quick answer was not
    // available.
    if (!recalledNow || *recalledNow) dropped = co_await dropIfTombstoned(e, chat);
    if (dropped) co_return;
    auto sink = sinkFor(chat);
    co_await sink->onReceive(e);
    startDeliveryReceipt(e, messageId);

    const QString ownText = env_.currentUserId ? env_.currentUserId() : QString();
    const std::optional<QString> own = ownText.isEmpty() ? std::nullopt : std::optional<QString>(ownText);
    const std::optional<QString> sender = e.sender ? e.sender->id : std::nullopt;
    bool stamped = false;
    Message message = messageFromFrame(e, stamped);
    if (!stamped) message = co_await stampAfterSwitch(e, std::move(message));

    const bool ownEcho = own && sender && *own == *sender;
    // Sent by the same user from another device: here it is an incoming message to be stored, as
    // no send path on this device holds it.
    const bool fromOtherDevice = ownEcho && e.originDeviceId && *e.originDeviceId != ensureMyDeviceId();
    auto list = scope_->read(chatListPortProvider);
    const bool muted = list && list->mutedIds().contains(chat);
    const std::optional<QString> chatType = chatTypeOf(e);
    const bool blocked = incomingBlockedForNotification(scope_->read(hubBlockedUserIdsProvider), chatType, sender);
    const bool replay = replaying();

    bool alreadyStored = false;
    // Must be asked before the message is stored below, or it would find itself and silence its
    // own alert. Where an alert is ruled out anyway, the lookup is spared.
    if (!replay && !muted && !blocked && sender && !ownEcho) alreadyStored = co_await messageAlreadyStored(message.id);

    // What is read after the store: the message and the frame move into it.
    const int64_t emittedAt = e.emittedAt;
    const bool fromAgent = e.sender && e.sender->type == QLatin1String("agent");
    const QString preview = previewForMessage(message.fragments, message.metadata ? &*message.metadata : nullptr);
    std::vector<MentionFragment> mentions = message.mentions;
    const std::vector<Fragment> askFragments = withAskMarkers(message.fragments);
    // Applies only without a dseq tracker. With one, this device's own echo goes through the
    // ordinary store like other messages.
    const bool ownSendBack = !dseqTracker_ && ownEcho && !fromOtherDevice;
    // Only a frame with ciphertext can be an unopened copy: the others need no coroutine to say so.
    bool unopenedCopy = false;
    if (!ownSendBack && e.carriesCiphertext()) unopenedCopy = co_await unopenedCopyOfStored(e, message.id);
    if (ownSendBack) {
        // This device's own send comes back: its send path stores it on acknowledgement, and
        // the echo is recorded once that store is done.
        if (!parkOwnEcho(e, messageId)) recordDelivered(e);
    } else if (unopenedCopy) {
        // The stored text stays; a placeholder must not replace it.
        recordDelivered(e);
    } else {
        co_await persistFinalizedThenRecord(std::move(message), std::move(e), std::move(messageId));
    }
    // The hub can be disposed during the awaits above, and what follows reads providers and raises
    // alerts.
    if (disposedHub_) co_return;

    int64_t watermark = 0;
    // Read only where an alert is still possible; otherwise the watermark stays 0.
    if (!replay && sender && !ownEcho) {
        if (auto cursors = scope_->read(chatCursorRepositoryProvider)) watermark = co_await cursors->readWatermark(chat);
    }
    if (disposedHub_) co_return;
    const bool notify =
        shouldNotifyIncomingMessage(alreadyStored, blocked, replay, own, emittedAt, muted, watermark, sender);
    if (notify) {
        if (auto alerts = scope_->read(incomingAlertsProvider)) {
            // The open conversation gets no sound, but showIncoming is called for it all the same.
            if (scope_->read(hubActiveChatProvider) != chat) alerts->playIncomingMessageSound();
            alerts->showIncoming(preview, chat, list ? list->conversationTitle(chat) : QString());
        }
    }
    noteAgentAskMarkers(chat, emittedAt, askFragments, ownEcho, fromAgent);
    const QString senderText = sender.value_or(QString());
    co_await updateChatListFor(chat, chatType, emittedAt, preview, std::move(mentions), senderText);
}

// Follows onChatSend up to the store but raises no alert and looks for no echo. It has an extra
// rule for replies marked as merged from a stream, which are stored only if the message is not
// there yet.
Task<void> WsNotifier::onChatReply(Envelope e, QString chat)
{
    QString messageId = payloadText(e.payload, "message_id");
    const std::optional<bool> recalledNow = tombstonedNow(messageId);
    bool dropped = false;
    if (!recalledNow || *recalledNow) dropped = co_await dropIfTombstoned(e, chat);
    if (dropped) co_return;
    auto sink = sinkFor(chat);
    co_await sink->onReply(e);
    startDeliveryReceipt(e, messageId);
    bool stamped = false;
    Message message = messageFromFrame(e, stamped);
    if (!stamped) message = co_await stampAfterSwitch(e, std::move(message));
    const auto merged = e.payload.find("stream_merged");
    // Only a boolean true counts as the mark, and without a message id there is nothing to look
    // up.
    if (merged != e.payload.end() && merged->is_boolean() && merged->get<bool>() && !message.id.isEmpty()) {
        auto repo = scope_->read(wsMessagePersistenceProvider);
        // A provisional merged reply never overwrites a stored message.
        bool known = false;
        if (repo) known = co_await repo->existsById(message.id);
        if (known) {
            co_await recordAfterItsStep(std::move(e));
            co_return;
        }
    }
    // Named first: GCC 12 resumes a condition that co_awaits a temporary on a dead frame.
    const bool unopened = co_await unopenedCopyOfStored(e, message.id);
    if (unopened) {
        recordDelivered(e);
        co_return;
    }
    // What is read after the store: the message and the frame move into it.
    const QString preview = previewForMessage(message.fragments, message.metadata ? &*message.metadata : nullptr);
    const QString sender = e.sender && e.sender->id ? *e.sender->id : QString();
    const std::optional<QString> chatType = chatTypeOf(e);
    const int64_t emittedAt = e.emittedAt;
    std::vector<MentionFragment> mentions = message.mentions;
    co_await persistFinalizedThenRecord(std::move(message), std::move(e), std::move(messageId));
    co_await updateChatListFor(chat, chatType, emittedAt, preview, std::move(mentions), sender);
}

// The in-memory registry is asked first, and the journal of pending sends only when it does not
// know the trace. None means neither can name the conversation.
Task<std::optional<QString>> WsNotifier::chatForTrace(QString traceId)
{
    if (auto chat = scope_->read(recallTraceRegistryProvider)->chatFor(traceId)) co_return chat;
    auto journal = scope_->read(pendingSendStoreProvider);
    if (!journal) co_return std::nullopt;
    const std::optional<QString> chat = co_await journal->chatIdForTrace(traceId);
    co_return chat;
}

// Ties a server id to the send it answers. A send still in trackedOutbound_ is stored first and
// shown as sent after; one that has left the table is acknowledged first and then stored from what
// the conversation shows. The AckInHand object lives until this coroutine ends, so an echo stays
// parked through the retries as well.
Task<void> WsNotifier::onChatAck(Envelope e)
{
    const std::optional<QString> trace = nonEmpty(e.traceId);
    if (trace) dropInflight(*trace);
    const QString serverId = payloadText(e.payload, "message_id");
    // Its echo waits for this handler to store the message (or to find nothing to store).
    AckInHand inHand(*this, serverId);
    // An ack's own chat id is not trusted for routing: the trace says whose send it answers.
    std::optional<QString> chat;
    if (trace) chat = co_await chatForTrace(*trace);
    if (!chat) chat = scope_->read(hubActiveChatProvider);
    if (!chat) co_return;
    auto sink = sinkFor(*chat);
    // Read before onAck: the sink forgets the trace there.
    const std::optional<QString> clientId = trace ? sink->pendingClientIdForTrace(*trace) : std::nullopt;
    // Without a client id or a server id the lookup is skipped and the acknowledgement takes the
    // second way.
    const auto tracked = clientId && !serverId.isEmpty() ? trackedOutbound_.find(*clientId) : trackedOutbound_.end();
    if (tracked != trackedOutbound_.end()) {
        // Shown sent only once stored: until then it stays pending, and a failed store is tried again.
        const Message sent = tracked->second.message.copyWith({.id = serverId, .localStatus = LocalStatus::sent});
        sink->onAckAwaitingStore(*trace);
        const bool stored = co_await storeAcknowledgedSend(sent);
        if (!stored) co_return;
        // Looked up again: the table may have changed during the store's retries, so the iterator
        // from before the wait can no longer be used.
        if (const auto still = trackedOutbound_.find(*clientId); still != trackedOutbound_.end()) {
            trackedOutbound_.erase(still);
            std::erase(trackedOrder_, *clientId);
        }
        co_await sink->onAck(e);
        co_return;
    }
    co_await sink->onAck(e);
    if (!clientId || serverId.isEmpty()) co_return;
    // Left the bounded table while its send was no longer being replayed: the conversation
    // still shows it, marked sent by its onAck just now.
    std::optional<Message> shown = sink->sealedMessageById(serverId);
    // The message under the server id must be the one this trace sent; otherwise another message
    // would be written as acknowledged.
    if (!shown || shown->clientMsgId != clientId) co_return;
    Message acknowledged = shown->copyWith({.id = serverId, .localStatus = LocalStatus::sent});
    co_await storeAcknowledgedSend(std::move(acknowledged));
}

// Keeps trying until the message is on disk. False therefore means the hub has gone, not that the
// disk refused. The wait doubles up to the quarantine's maximum and is cut short by
// diskTakesWrites.
Task<bool> WsNotifier::storeAcknowledgedSend(Message message)
{
    std::weak_ptr<bool> alive = alive_;
    int64_t waitMs = quarantineRetryFirstMs;
    for (;;) {
        const bool stored = co_await persistFinalized(message);
        if (alive.expired() || disposedHub_) co_return false;
        if (stored) {
            diskTakesWrites();
            co_return true;
        }
        logger.w("acknowledged send not stored, trying again in " + QString::number(waitMs) + " ms id=" + message.id);
        // Woken early by the next store that succeeds: the disk is back.
        Completer<void> wake;
        // The list and the timer hold copies of one completer, so whichever comes first ends the
        // wait.
        storeWaiters_.push_back(wake);
        TimerHandle timer = Clock::current().schedule(waitMs, [wake]() mutable { wake.complete(); });
        co_await wake.future();
        if (alive.expired() || disposedHub_) co_return false;
        // When the timer ended the wait, the completed entry is still in the list and is removed
        // here. After diskTakesWrites the list has already been emptied.
        std::erase_if(storeWaiters_, [&](const Completer<void>& w) { return w.isCompleted(); });
        waitMs = std::min(waitMs * 2, quarantineRetryMaxMs);
    }
}

// Called after a store that went through, to restart at once what was waiting on a timer for the
// disk to recover.
void WsNotifier::diskTakesWrites()
{
    // The list is emptied before the waiters are completed. One that fails again and registers
    // anew lands in the fresh list, not in the one being walked.
    for (Completer<void>& waiter : std::exchange(storeWaiters_, {})) waiter.complete();
    if (disposedHub_) return;
    // The seq position held by a failed write is on the same disk.
    if (v1HwRetryTimer_.active()) {
        v1HwRetryTimer_.cancel();
        retryV1HighWater();
    }
}

// Arranges one later attempt to store a frame that failed. Calls made while a probe is scheduled
// or running add no second timer.
void WsNotifier::probeDiskWith(const Envelope& frame)
{
    if (disposedHub_) return;
    // The first failed frame is kept until a probe succeeds; frames failing meanwhile do not
    // replace it.
    if (!diskProbe_) diskProbe_ = frame;
    if (diskProbeTimer_.active() || diskProbeRunning_) return;
    diskProbeTimer_ = Clock::current().schedule(diskProbeIntervalMs, [this] {
        fireAndForget("ws.disk_probe", runDiskProbe());
    });
}

// Tries the kept frame's message again at a fixed interval. Success ends the probing, wakes what
// waits for the disk and shortens a pending reconnect. The frame is not recorded as delivered
// here; that is left to its redelivery.
Task<void> WsNotifier::runDiskProbe()
{
    std::weak_ptr<bool> alive = alive_;
    if (!diskProbe_ || disposedHub_ || diskProbeRunning_) co_return;
    diskProbeRunning_ = true;
    // A copy, as the coroutine suspends several times and the member may be reset meanwhile.
    const Envelope frame = *diskProbe_;
    bool stored = false;
    try {
        // The frame's own message, as its redelivery would store it; a recalled one proves nothing.
        bool dropped = isDeletedChat(frame.chatId);
        if (!dropped) dropped = co_await isTombstoned(frame);
        if (!alive.expired() && !dropped) {
            bool stamped = false;
            Message message = messageFromFrame(frame, stamped);
            if (!stamped) message = co_await stampAfterSwitch(frame, std::move(message));
            if (!alive.expired()) stored = co_await storeQueue_.store(std::move(message));
        }
    } catch (...) {
        logger.w("disk probe failed", std::current_exception());
    }
    if (alive.expired() || disposedHub_) co_return;
    // Cleared before probeDiskWith is called again; its guard would otherwise refuse to arm the
    // next timer.
    diskProbeRunning_ = false;
    if (!stored) {
        if (diskProbe_) probeDiskWith(*diskProbe_);
        co_return;
    }
    // Emptied so that the next frame that fails becomes the new probe.
    diskProbe_.reset();
    diskTakesWrites();
    // The very frame that failed is taken now: what waits for its redelivery need not wait out
    // the reconnect's backoff. (Any other store succeeding says nothing of a frame that fails
    // every time, which must keep its backoff.)
    client_->reconnectNowIfWaiting(QStringLiteral("the disk takes writes again"));
}

// Counts the handlers at work on one server id, since two acks for it can overlap. The count goes
// from 2 to 1 when the first ends, and the echo stays parked; at 0 it is released. An empty id is
// not counted.
WsNotifier::AckInHand::AckInHand(WsNotifier& hub, QString messageId)
    : hub_(hub), alive_(hub.alive_), messageId_(std::move(messageId))
{
    if (!messageId_.isEmpty()) ++hub_.acksInHand_[messageId_];
}

WsNotifier::AckInHand::~AckInHand()
{
    // The token is tested before the hub reference is used, as the object may be destroyed with a
    // coroutine that outlived the hub.
    if (messageId_.isEmpty() || alive_.expired() || hub_.disposedHub_) return;
    const auto it = hub_.acksInHand_.find(messageId_);
    if (it == hub_.acksInHand_.end() || --it->second > 0) return;
    // Removed before the release, so that an echo arriving from now on is recorded directly rather
    // than parked with nobody left to free it.
    hub_.acksInHand_.erase(it);
    hub_.releaseParkedEcho(messageId_);
}

// Holds an echo back only while an ack for the same id is being handled. False tells the caller to
// record it now. The connection number is kept with the frame for the check at release.
bool WsNotifier::parkOwnEcho(const Envelope& echo, const QString& messageId)
{
    if (messageId.isEmpty() || !acksInHand_.contains(messageId)) return false;
    parkedEchoes_[messageId].push_back(HeldFrame{client_->connectionNumber(), echo});
    return true;
}

void WsNotifier::releaseParkedEcho(const QString& messageId)
{
    const auto it = parkedEchoes_.find(messageId);
    if (it == parkedEchoes_.end()) return;
    // Taken out of the map before recording, so the loop does not depend on an entry that could
    // change underneath it.
    std::vector<HeldFrame> echoes = std::move(it->second);
    parkedEchoes_.erase(it);
    // An earlier connection's echo is not recorded: it comes again, and finds the message stored.
    for (const HeldFrame& echo : echoes)
        if (echo.connection == client_->connectionNumber()) recordDelivered(echo.frame);
}

// Finds the conversation an error belongs to, in this order: the frame's chat id, its trace, then
// the open chat. The error is logged even when no conversation is found.
Task<void> WsNotifier::onChatError(Envelope e)
{
    const std::optional<QString> trace = nonEmpty(e.traceId);
    if (trace) {
        dropInflight(*trace);
    } else {
        untrackInflightByErrorIdentity(e);
    }
    std::optional<QString> chat = nonEmpty(e.chatId);
    if (!chat && trace) chat = co_await chatForTrace(*trace);
    // An empty chat id without a trace names no conversation, not the open one.
    const bool emptyWithoutTrace = e.chatId && !trace;
    // A frame with neither chat id nor trace falls back to the open chat, whereas one with chat id
    // "" and no trace does not.
    if (!chat && !emptyWithoutTrace) chat = scope_->read(hubActiveChatProvider);
    const QString code = payloadText(e.payload, "code");
    const QString reason = payloadText(e.payload, "reason");
    logger.w("route message.error trace=" + trace.value_or(QString()) + " chat=" + chat.value_or(QString()) +
             " code=" + code + " reason=" + reason);
    if (!chat || chat->isEmpty()) co_return;
    auto sink = sinkFor(*chat);
    co_await sink->onMessageError(e);
    // After the sink has shown the error, the chat is marked deleted, so that later frames for it
    // are caught by isDeletedChat.
    if (code == QLatin1String("chat_not_found")) {
        if (auto list = scope_->read(chatListPortProvider)) list->markChatDeleted(*chat);
    }
}

// The text of a finished stream is taken from the sink's merged message, not from this frame. The
// sink therefore has to process the event before the sealed message is asked for, and without one
// there is nothing to store.
Task<void> WsNotifier::onChatStreamDone(Envelope e, QString chat)
{
    auto sink = sinkFor(chat);
    co_await sink->onStreamDone(e);
    const QString messageId = payloadText(e.payload, "message_id");
    if (messageId.isEmpty()) co_return;
    const std::optional<Message> sealed = sink->sealedMessageById(messageId);
    if (!sealed) {
        logger.w("message.done id=" + messageId + " no merged bubble found; skipping persist");
        co_return;
    }
    const Message done =
        sealed->copyWith({.localStatus = LocalStatus::sent, .streaming = StreamingState::defaults()});
    co_await persistFinalized(done);
    const QString preview = previewForMessage(done.fragments, done.metadata ? &*done.metadata : nullptr);
    // A frame without a sender falls back to the sender of the merged message.
    const QString sender = e.sender && e.sender->id ? *e.sender->id : done.senderId;
    co_await updateChatListFor(chat, chatTypeOf(e), e.emittedAt, preview, done.mentions, sender);
}

// Takes its arguments by value because it suspends between its two calls to the list.
Task<void> WsNotifier::updateChatListFor(QString chatId, std::optional<QString> chatType, int64_t emittedAt,
                                         QString preview, std::vector<MentionFragment> mentions, QString senderId)
{
    auto list = scope_->read(chatListPortProvider);
    if (!list) co_return;
    // Marked read only if the chat is open and the app is in the foreground; an open chat in a
    // suspended app still counts the message as unread.
    if (scope_->read(hubActiveChatProvider) == chatId && scope_->read(hubAppResumedProvider))
        co_await list->markChatRead(chatId);
    co_await list->onIncomingMessage(chatId, emittedAt, preview, senderId, std::move(mentions), chatType, replaying());
}

// Reloads the conversations touched by a history sync. The receiver is held by a local pointer, so
// it survives the wait even if the member is replaced or cleared.
Task<void> WsNotifier::refreshSyncedChats()
{
    std::shared_ptr<HistorySyncReceiver> receiver = historyReceiver_;
    if (!receiver) co_return;
    // The messages that came before the done record are stored first.
    co_await receiver->settled();
    // Taken after settled(), so chats touched by messages that were still being stored are
    // included.
    const std::vector<QString> touched = receiver->takeTouchedChatIds();
    for (const QString& chatId : touched) {
        auto sink = sinkFor(chatId);
        co_await sink->refreshFromDb();
    }
}

// Passes question and answer markers in a message to the ask sink. Answers count only from the
// signed-in user, questions only from an agent, whatever the text says.
void WsNotifier::noteAgentAskMarkers(const QString& chatId, int64_t emittedAt, const std::vector<Fragment>& fragments,
                                     bool fromSignedInUser, bool fromAgent)
{
    if (fragments.empty()) return;
    auto sink = scope_->read(agentAskSinkProvider);
    if (!sink || chatId.isEmpty()) return;
    for (const Fragment& fragment : fragments) {
        const auto* text = fragment.as<TextFragment>();
        // A cheap text test ahead of the two parsers; the list can hold fragments without a
        // marker, since withAskMarkers copies it whole.
        if (!text || !text->text.contains(QLatin1String("[halvorn:ask"))) continue;
        // Only the owner answers their agents' questions; another member's marker clears nothing.
        if (auto reply = parseAskReplyMarker(text->text); reply && fromSignedInUser) sink->resolveAsk(reply->id);
        // Questions are asked by agents; a member who types a marker plants nothing.
        if (!fromAgent) continue;
        // The deadline is reckoned from the time the message was emitted, so a question delivered
        // late is not given extra time.
        if (auto ask = parseAskMarker(text->text)) sink->noteAsk(ask->id, chatId, ask->deadlineMs(emittedAt));
    }
}
