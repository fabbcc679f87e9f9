// Acknowledgement of handled frames: the seq scheme's cursor with its stored high water, and
// the dseq scheme's coalesced position per connection epoch.
#include "app/core/network/hub/ws_notifier.h"

#include "app/core/network/hub/payload_text.h"
#include "app/core/network/hub/ws_notifier_log.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"
#include "platform/prefs/preference_store.h"

#include <algorithm>
#include <string>

namespace {
using wsnotifier::logger;

Envelope ackFrame(const char* event, const char* traceId, Json payload)
{
    Envelope e;
    e.event = QString::fromLatin1(event);
    e.traceId = QString::fromLatin1(traceId);
    e.emittedAt = Clock::current().nowMs();
    e.payload = std::move(payload);
    return e;
}
} // namespace

void WsNotifier::onAckTrackerLifecycle(const std::optional<QString>& epoch, const std::optional<QString>& mode)
{
    if (dseqTracker_) dseqTracker_->dispose();
    dseqTracker_.reset();
    v1ResendTimer_.cancel();
    if (mode == QStringLiteral("dseq") && epoch && !epoch->isEmpty()) {
        dseqTracker_ = std::make_unique<DseqAckTracker>(
            *epoch, [this](int64_t dseq, const QString& e) { emitSyncAck(dseq, e); });
        return;
    }
    v1Tracker_ = std::make_shared<CursorAckTracker>();
    fireAndForget("ws.v1_seed", seedV1Tracker(v1Tracker_));
    v1ResendTimer_ = Clock::current().periodic(v1ResendIntervalMs, [this] { resendV1Ack(); });
}

void WsNotifier::followConnectionForAcks()
{
    // A tracker made only at the status would miss what its connection's first frames showed:
    // a backlog held before it, whose lowest number the baseline must not pass.
    const uint64_t connection = client_->connectionNumber();
    if (ackTrackersOf_ == connection) return;
    ackTrackersOf_ = connection;
    onAckTrackerLifecycle(client_->ackEpoch(), client_->ackMode());
}

void WsNotifier::resetV1Ack()
{
    v1ResendTimer_.cancel();
    v1Tracker_ = std::make_shared<CursorAckTracker>();
}

void WsNotifier::recordDelivered(const Envelope& envelope)
{
    if (disposedHub_) return;
    recordDelivered(envelope, offlineSync_ ? payloadText(envelope.payload, "message_id") : QString());
}

void WsNotifier::recordDelivered(const Envelope& envelope, const QString& messageId)
{
    // A hub kept alive by a late holder after its scope went must not reach that scope.
    if (disposedHub_) return;
    if (offlineSync_) offlineSync_->noteRecorded(envelope, messageId);
    if (!dseqTracker_) {
        if (!envelope.seq) return;
        v1Tracker_->record(*envelope.seq);
        maybeEmitCursorAck();
        return;
    }
    if (!envelope.dseq) return;
    dseqTracker_->record(*envelope.dseq, envelope.connectionEpoch.value_or(dseqTracker_->epoch));
}

void WsNotifier::flushAck()
{
    if (dseqTracker_) {
        dseqTracker_->flushNow();
    } else {
        maybeEmitCursorAck();
    }
}

void WsNotifier::maybeEmitCursorAck()
{
    if (auto seq = v1Tracker_->flush()) sendCursorAck(*seq);
}

void WsNotifier::sendCursorAck(int64_t seq)
{
    // Stored before the service hears it: acknowledged past what is stored, the next connection
    // (or start) would begin behind the service and wait for numbers it never sends again.
    if (!persistV1HighWater(seq)) {
        scheduleV1HighWaterRetry();
        return;
    }
    v1HwRetryTimer_.cancel();
    v1HwRetryDelayMs_ = v1HwRetryFirstMs;
    client_->send(ackFrame("message.cursor_ack", "cursor-ack", Json{{"seq", seq}}));
}

bool WsNotifier::persistV1HighWater(int64_t seq)
{
    const QString userId = env_.currentUserId ? env_.currentUserId() : QString();
    if (userId.isEmpty()) return true;
    auto store = ensureV1HwStore();
    if (!store) return true; // nothing to keep it in: acknowledged all the same
    try {
        store->writeIfHigher(userId, ensureMyDeviceId(), seq);
        return true;
    } catch (...) {
        logger.w("v1 high-water write failed, acknowledgement held seq=" + std::to_string(seq),
                 std::current_exception());
        return false;
    }
}

void WsNotifier::scheduleV1HighWaterRetry()
{
    if (disposedHub_ || v1HwRetryTimer_.active()) return;
    v1HwRetryTimer_ = Clock::current().schedule(v1HwRetryDelayMs_, [this] { retryV1HighWater(); });
    v1HwRetryDelayMs_ = std::min(v1HwRetryDelayMs_ * 2, v1ResendIntervalMs);
}

void WsNotifier::retryV1HighWater()
{
    if (disposedHub_ || dseqTracker_) return;
    if (v1Tracker_->highWater() >= 1) sendCursorAck(v1Tracker_->highWater());
}

Task<void> WsNotifier::seedV1Tracker(std::shared_ptr<CursorAckTracker> tracker)
{
    // Every way out settles the baseline: a tracker left waiting would never acknowledge.
    const QString userId = env_.currentUserId ? env_.currentUserId() : QString();
    auto store = userId.isEmpty() ? nullptr : ensureV1HwStore();
    std::optional<int64_t> stored;
    if (store) {
        try {
            stored = store->read(userId, ensureMyDeviceId());
        } catch (...) {
            logger.w("v1 high-water read failed", std::current_exception());
        }
    }
    if (stored && *stored > 0) {
        tracker->seed(*stored);
    } else {
        tracker->markSeedless();
    }
    if (tracker == v1Tracker_) maybeEmitCursorAck();
    co_return;
}

void WsNotifier::resendV1Ack()
{
    if (dseqTracker_) return;
    if (v1Tracker_->highWater() >= 1) sendCursorAck(v1Tracker_->highWater());
}

void WsNotifier::emitSyncAck(int64_t dseq, const QString& epoch)
{
    client_->send(ackFrame("message.sync_ack", "sync-ack", Json{{"dseq", dseq}, {"epoch", json::toStd(epoch)}}));
}

QString WsNotifier::ensureMyDeviceId() const
{
    if (!myDeviceId_) myDeviceId_ = env_.deviceId ? env_.deviceId() : QString();
    return *myDeviceId_;
}

std::shared_ptr<V1AckHighWaterStore> WsNotifier::ensureV1HwStore()
{
    if (v1HwStore_) return v1HwStore_;
    try {
        auto prefs = env_.preferences ? env_.preferences() : nullptr;
        if (!prefs) throw std::runtime_error("no preference store");
        v1HwStore_ = std::make_shared<V1AckHighWaterStore>(std::move(prefs));
    } catch (...) {
        logger.w("v1 high-water store unavailable: " + errorText(std::current_exception()));
    }
    return v1HwStore_;
}
