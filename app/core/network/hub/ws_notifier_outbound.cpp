// What this client sends: the unanswered "message.send" envelopes kept for replay after a
// reconnect, and the outgoing messages kept until their acknowledgement names the stored id.
#include "app/core/network/hub/ws_notifier.h"

#include "app/core/network/hub/payload_text.h"
#include "app/core/network/hub/ws_notifier_log.h"
#include "platform/log/logger.h"
#include "platform/time/clock.h"

namespace {
using wsnotifier::logger;
} // namespace

void WsNotifier::sendUplink(const Envelope& envelope)
{
    followSignedInUser();
    if (envelope.event == QLatin1String("message.send") && envelope.traceId && !envelope.traceId->isEmpty()) {
        inflight_.put(*envelope.traceId, envelope);
        pairTrackedWithSend(envelope);
        client_->send(envelope);
        noteHanded(*envelope.traceId);
        return;
    }
    client_->send(envelope);
}

void WsNotifier::sendUplinkText(const std::string& text, const QString& event)
{
    followSignedInUser();
    client_->sendText(text, event, QString());
}

void WsNotifier::noteHanded(const QString& traceId)
{
    if (isConnected()) inflight_.noteHanded(traceId, client_->connectionNumber(), Clock::current().nowMs());
}

bool WsNotifier::answerMayStillCome(const QString& traceId) const
{
    return inflight_.answerMayStillCome(traceId, isConnected() ? client_->connectionNumber() : 0,
                                        Clock::current().nowMs(), replayAnswerWindowMs);
}

void WsNotifier::pairTrackedWithSend(const Envelope& envelope)
{
    const std::optional<QString> clientId = std::exchange(trackedAwaitingSend_, std::nullopt);
    if (!clientId) return;
    const auto tracked = trackedOutbound_.find(*clientId);
    if (tracked == trackedOutbound_.end() || tracked->second.message.chatId != envelope.chatId.value_or(QString()))
        return;
    tracked->second.traceId = *envelope.traceId;
}

void WsNotifier::trackOutbound(const Message& message)
{
    if (!message.clientMsgId || message.clientMsgId->isEmpty()) return;
    followSignedInUser();
    const QString id = *message.clientMsgId;
    if (trackedOutbound_.erase(id) > 0) std::erase(trackedOrder_, id);
    trackedOutbound_.emplace(id, TrackedSend{message, QString()});
    trackedOrder_.push_back(id);
    trackedAwaitingSend_ = id;
    // The oldest whose send is over or gone from the replay queue; a message whose send may
    // still be acknowledged stays, so at most the replay queue's cap more are kept.
    for (auto it = trackedOrder_.begin(); trackedOutbound_.size() > trackedOutboundCap && it != trackedOrder_.end();) {
        const auto tracked = trackedOutbound_.find(*it);
        const bool newest = std::next(it) == trackedOrder_.end(); // its send comes next
        if (tracked != trackedOutbound_.end() && (newest || inflight_.contains(tracked->second.traceId))) {
            ++it;
            continue;
        }
        if (tracked != trackedOutbound_.end()) trackedOutbound_.erase(tracked);
        it = trackedOrder_.erase(it);
    }
}

void WsNotifier::dropInflight(const QString& traceId)
{
    inflight_.drop(traceId);
    // A send that waited aside for this place goes out again at once, so its answer comes.
    for (const QString& waiting : inflight_.refill()) {
        if (!isConnected()) break; // the next connection's replay takes it
        if (const std::optional<Envelope> envelope = inflight_.envelopeFor(waiting)) {
            client_->send(*envelope);
            noteHanded(waiting);
        }
    }
}

void WsNotifier::replayInflightSends()
{
    for (const QString& traceId : inflight_.traceIds()) {
        const std::optional<Envelope> envelope = inflight_.envelopeFor(traceId);
        if (!envelope) continue;
        // A send its connection cut too soon to be answered is replayed without counting.
        const int attempts = inflight_.replayAttempts(traceId) + (inflight_.takeFairChance(traceId) ? 1 : 0);
        if (attempts > maxInflightReplays) {
            logger.w("giving up on message.send trace=" + traceId + " chat=" + envelope->chatId.value_or(QString()) +
                     " after " + QString::number(maxInflightReplays) +
                     " replays with no ack or error — dropping from the replay queue");
            dropInflight(traceId);
            continue;
        }
        inflight_.setReplayAttempts(traceId, attempts);
        client_->send(*envelope);
        noteHanded(traceId);
    }
}

void WsNotifier::untrackInflightByErrorIdentity(const Envelope& envelope)
{
    const QString chatId = envelope.chatId.value_or(QString());
    const QString messageId = payloadText(envelope.payload, "message_id");
    if (!chatId.isEmpty() && !messageId.isEmpty()) {
        if (const auto traceId = inflight_.traceFor(chatId, messageId)) {
            dropInflight(*traceId);
            logger.w("message.error without trace_id — untracked inflight send by (chat_id, message_id) trace=" +
                     *traceId + " chat=" + chatId + " message_id=" + messageId);
            return;
        }
    }
    logger.w("message.error without trace_id and no (chat_id, message_id) match — inflight envelope may be replayed "
             "until the give-up counter trips (chat=" +
             chatId + " message_id=" + messageId + " inflight=" + QString::number(inflight_.size()) + ")");
}

void WsNotifier::followSignedInUser()
{
    const QString user = env_.currentUserId ? env_.currentUserId() : QString();
    if (user.isEmpty()) return; // signed out: the tables wait for the same account to return
    if (tablesUserId_ && *tablesUserId_ != user) {
        inflight_.clear();
        trackedOutbound_.clear();
        trackedOrder_.clear();
        trackedAwaitingSend_.reset();
        if (offlineSync_) offlineSync_->forgetSeen();
        resetV1Ack();
    }
    tablesUserId_ = user;
}
