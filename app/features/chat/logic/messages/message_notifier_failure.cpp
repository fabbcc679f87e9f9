// Failed own sends: the service's error frame, the failed bubble with its reason, and resend
// with new ids.
#include "app/features/chat/logic/messages/message_notifier.h"

#include "app/core/crypto/crypto_errors.h"
#include "app/core/crypto/providers/crypto_providers.h"
#include "app/core/e2ee_policy/providers/e2ee_providers.h"
#include "app/core/network/hub/ws_send_api.h"
#include "app/core/providers/ws_provider.h"
#include "app/features/chat/logic/messages/message_notifier_log.h"
#include "app/features/chat/logic/outbound/outbound_orchestrator.h"
#include "platform/ids/ids.h"
#include "platform/log/logger.h"

namespace {

using messagenotifier::logger;

// A refused or unanswered own send becomes a failed row in the state's items, and this code moves
// it there and out again. An error frame is first offered to the open recalls; otherwise its trace
// is turned into a client id and passed to markOptimisticFailed, which fills failedReasons_.
// Delete and resend find the row through findFailed and clean up what was kept for it. Resend has
// two paths: a row without missing uploads goes out again from its own fragments, any other needs
// its draft from keptDrafts_. After a wait the shared alive flag is tested before members are
// touched.
QString payloadText(const Json& payload, const char* key)
{
    const Json* v = json::find(payload, key);
    return v && v->is_string() ? json::toQString(v->get<std::string>()) : QString();
}

// One media fragment among several others is enough: resendUploaded then leaves out the policy and
// builder step for the whole message.
bool hasMedia(const Message& message)
{
    for (const Fragment& f : message.fragments) {
        if (f.as<MediaFragment>()) return true;
    }
    return false;
}

} // namespace

// Without a trace id the frame cannot be matched to a recall or a send, so it is dropped before
// anything is logged.
Task<void> MessageNotifier::onMessageError(Envelope envelope)
{
    if (!envelope.traceId || envelope.traceId->isEmpty()) co_return;
    const QString traceId = *envelope.traceId;
    const QString code = payloadText(envelope.payload, "code");
    const QString reason = payloadText(envelope.payload, "reason");
    logger.w("message.error trace=" + traceId + " chat=" + envelope.chatId.value_or(QString()) + " code=" + code +
             " reason=" + reason);
    if (!live()) co_return;

    // Computed for every error frame, but used only if the trace belongs to a recall. A code other
    // than the two named ones, an empty one included, becomes notAllowed.
    const RecallOutcome outcome = code == QLatin1String("recall_window_expired") ? RecallOutcome::windowExpired
                                  : code == QLatin1String("recall_rate_limited") ? RecallOutcome::rateLimited
                                                                                 : RecallOutcome::notAllowed;
    if (completeRecallIfTracked(traceId, outcome)) co_return;

    // The copy lives in the coroutine frame, so it can still be read after the wait when the
    // notifier itself is gone.
    auto alive = alive_;
    std::optional<QString> clientId;
    try {
        clientId = co_await clientIdForTrace(traceId);
    } catch (...) {
        if (*alive) logger.w(("message.error: journal lookup failed trace=" + traceId).toStdString(), std::current_exception());
        co_return;
    }
    // The flag comes first because live() is a member call and needs an existing notifier.
    if (!*alive || !live() || !clientId) co_return;
    markOptimisticFailed(*clientId, traceId);
}

// A media fragment with an empty url has no uploaded file to refer to, so one of them blocks the
// whole message: text plus an image without url gives false, text alone gives true.
bool MessageNotifier::isMessageResendable(const Message& message)
{
    for (const Fragment& f : message.fragments) {
        if (const auto* media = f.as<MediaFragment>(); media && media->url.isEmpty()) return false;
    }
    return true;
}

// The status is part of the match: a row that is still sending gives -1, which makes delete and
// resend do nothing. The index holds only until items change.
int MessageNotifier::findFailed(const QString& clientMsgId) const
{
    const QList<Message>& items = state().items;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items.at(i).clientMsgId == clientMsgId && items.at(i).localStatus == LocalStatus::failed)
            return static_cast<int>(i);
    }
    return -1;
}

void MessageNotifier::markOptimisticFailed(const QString& clientMsgId, const QString& traceId, bool byWatchdog,
                                           std::optional<FailedSendReason> reason)
{
    // The send has its outcome, so its acknowledgement timer must not stay behind.
    ackTimers_.erase(clientMsgId);
    if (!byWatchdog) dropInflight(traceId);
    const int at = indexOfClientId(clientMsgId);
    // A reason is kept only for a row that exists. One given by the caller wins; otherwise a row
    // with a missing upload gets uploadFailed and the rest notDelivered.
    if (at >= 0) {
        if (!reason)
            reason = isMessageResendable(state().items.at(at)) ? FailedSendReason::notDelivered
                                                               : FailedSendReason::uploadFailed;
        failedReasons_.insert(clientMsgId, *reason);
    }
    QList<Message> items = state().items;
    for (Message& m : items) {
        if (m.clientMsgId == clientMsgId) m = m.copyWith({.localStatus = LocalStatus::failed});
    }
    auto pending = state().pendingTraceToClient;
    // The trace stops being pending in both cases. After a timeout the link to the client id moves
    // to failedTraceToClient_, where resendUploaded looks for it.
    pending.remove(traceId);
    setState(state().copyWith({.items = std::move(items), .pendingTraceToClient = std::move(pending)}));
    if (byWatchdog) {
        // No answer is not a refusal: the service may have the message. The journal row and
        // the hub's replay entry stay so a late acknowledgement still lands here.
        failedTraceToClient_.insert(traceId, clientMsgId);
        return;
    }
    failedTraceToClient_.remove(traceId);
    fireAndForget("pending_send_delete_fail", deletePendingSend(traceId));
}

// Rethrowing lets the catch clauses sort the error by type. The pointer must hold an exception, as
// rethrowing a null one is undefined. An empty result leaves the choice of reason to
// markOptimisticFailed.
std::optional<FailedSendReason> MessageNotifier::failedReasonOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const EncryptionUnavailable&) {
        return FailedSendReason::notEncrypted;
    } catch (const PeerKeyChanged&) {
        return FailedSendReason::peerKeyChanged;
    } catch (...) {
    }
    return std::nullopt;
}

// Matches the two paths of resendFailedMessage: fragments that can go out as they are, or a kept
// draft. If neither holds, a resend would return without effect.
bool MessageNotifier::canResendFailed(const QString& clientMsgId) const
{
    const int at = findFailed(clientMsgId);
    if (at < 0) return false;
    return isMessageResendable(state().items.at(at)) || keptDrafts_.contains(clientMsgId);
}

std::optional<FailedSendReason> MessageNotifier::failedReasonFor(const QString& clientMsgId) const
{
    auto it = failedReasons_.constFind(clientMsgId);
    if (it == failedReasons_.cend()) return std::nullopt;
    return it.value();
}

void MessageNotifier::deleteFailedMessage(const QString& clientMsgId)
{
    const int at = findFailed(clientMsgId);
    if (at < 0) return;
    QList<Message> items = state().items;
    items.removeAt(at);
    keptDrafts_.remove(clientMsgId);
    failedReasons_.remove(clientMsgId);
    forgetFailedTraces([&](const QString& client) { return client == clientMsgId; });
    setState(state().copyWith({.items = std::move(items)}));
}

// The predicate is given the client id, not the trace. Entries it rejects stay as they are.
void MessageNotifier::forgetFailedTraces(const std::function<bool(const QString&)>& ofClient)
{
    // A late acknowledgement must not bring back what the user removed, nor a replay send it.
    for (auto it = failedTraceToClient_.begin(); it != failedTraceToClient_.end();) {
        if (!ofClient(it.value())) {
            ++it;
            continue;
        }
        // Copied before the erase, which destroys the entry the key lives in.
        const QString traceId = it.key();
        it = failedTraceToClient_.erase(it);
        dropInflight(traceId);
        fireAndForget("pending_send_delete_removed", deletePendingSend(traceId));
    }
}

// Does nothing unless the row is still failed and a peer is given. The arguments are taken by
// value because they are used across waits.
Task<void> MessageNotifier::resendFailedMessage(QString chatType, QString clientMsgId, QString peerId)
{
    const int at = findFailed(clientMsgId);
    if (at < 0 || peerId.isEmpty() || !live()) co_return;
    // A copy, because the state changes below replace the list this row comes from.
    const Message failed = state().items.at(at);
    auto withoutOld = [&] {
        QList<Message> items = state().items;
        items.removeIf([&](const Message& m) { return m.clientMsgId == clientMsgId; });
        return items;
    };

    if (isMessageResendable(failed)) {
        keptDrafts_.remove(clientMsgId);
        failedReasons_.remove(clientMsgId);
        co_await resendUploaded(failed, chatType, peerId);
        co_return;
    }
    // take() also removes the draft from the map, so it can be used for one resend only. Without a
    // draft the failed row and its reason stay untouched.
    auto kept = keptDrafts_.take(clientMsgId);
    if (!kept) co_return;
    failedReasons_.remove(clientMsgId);
    auto again = kept->reissue(newUuidV4(), Clock::current().nowMs(), newUuidV4());
    setState(state().copyWith({.items = withoutOld()}));
    co_await send(std::move(again));
}

// Puts a new sending row in place of the failed one, then encrypts if the policy asks for it,
// journals, sends and arms the timer. Nothing is uploaded again: the fragments are reused with
// their urls.
Task<void> MessageNotifier::resendUploaded(Message failed, QString chatType, QString peerId)
{
    auto alive = alive_;
    // The caller found the row by this id, so the optional holds a value.
    const QString oldClientId = *failed.clientMsgId;
    // The service may have the unanswered send: the same trace lets it answer with the stored
    // message instead of taking a second one.
    QString traceId = failedTraceToClient_.key(oldClientId);
    // key() searches the map by value and gives an empty string if nothing matches. A send that
    // timed out under trace T goes out under T again; a refused one has no entry and gets a new
    // trace.
    if (traceId.isEmpty()) {
        traceId = newUuidV4();
    } else {
        // From here the trace belongs to the new client id; a leftover entry would lead to the row
        // removed below.
        failedTraceToClient_.remove(traceId);
    }
    const QString clientId = newUuidV4();
    const int64_t now = Clock::current().nowMs();

    Message next;
    next.clientMsgId = clientId;
    next.chatId = failed.chatId;
    next.senderId = failed.senderId;
    next.senderDisplayName = failed.senderDisplayName;
    next.fragments = failed.fragments;
    next.mentions = failed.mentions;
    next.replyTo = failed.replyTo;
    next.mode = failed.mode;
    next.emittedAt = now;
    next.localStatus = LocalStatus::sending;

    // Removal and append share one setState, so no state shows both rows or neither.
    QList<Message> items = state().items;
    items.removeIf([&](const Message& m) { return m.clientMsgId == oldClientId; });
    items.append(next);
    auto pending = state().pendingTraceToClient;
    pending.insert(traceId, clientId);
    setState(state().copyWith({.items = std::move(items), .pendingTraceToClient = std::move(pending)}));
    moveChatRow(now, next.fragments, next.senderId, std::nullopt);

    const Json payload = next.toUplinkPayload(next.mode);
    Envelope envelope;
    envelope.event = QStringLiteral("message.send");
    envelope.traceId = traceId;
    envelope.emittedAt = now;
    envelope.chatId = chatId_;
    envelope.to = ChatRef{.id = peerId, .type = chatType};
    envelope.payload = payload;

    std::optional<Json> mark;
    if (!hasMedia(next)) {
        std::shared_ptr<E2EEPolicy> policy = ref_.read(e2eePolicyProvider);
        // The provider can give null, and the call below needs an object.
        if (!policy) policy = std::make_shared<AlwaysOffPolicy>();
        // The lambda captures the container and not this, because the wait for the builder can
        // outlast the notifier.
        ProviderContainer* scope = &ref_.container();
        try {
            const bool encrypt = co_await policy->shouldEncryptFor(chatType);
            if (!*alive || !live()) co_return;
            if (encrypt) {
                auto builder = co_await waitForEncryptedBuilder(
                    [scope] { return scope->read(encryptedEnvelopeBuilderAsyncProvider); });
                if (!*alive || !live()) co_return;
                // Stays empty in two cases that are told apart below: no builder is an error and
                // stops the send, while a builder that returns nothing lets the plain envelope go
                // out with a mark.
                std::optional<Envelope> sealed;
                if (builder) sealed = co_await builder->build(chatId_, now, payload, peerId, traceId);
                if (!*alive || !live()) co_return;
                if (!builder) throw EncryptionUnavailable("no encrypted envelope builder for this session");
                if (sealed) {
                    envelope = *sealed;
                    mark = Json{{"e2ee_encrypted", true}};
                } else {
                    mark = Json{{"degraded_plaintext", true}}; // the peer has published no device
                }
            }
        } catch (...) {
            if (!*alive || !live()) co_return;
            logger.w("resend: encrypted envelope failed chat=" + chatId_.toStdString(), std::current_exception());
            // The frame is not sent. An error failedReasonOf does not know ends as notDelivered
            // here, because a row without media has no upload that could be missing.
            markOptimisticFailed(clientId, traceId, false, failedReasonOf(std::current_exception()));
            co_return;
        }
    }
    // The row has been in the state since before the waits, so it is looked up by id in the
    // current list, which may have changed meanwhile.
    if (mark) {
        next = next.copyWith({.metadata = *mark});
        QList<Message> marked = state().items;
        for (Message& m : marked) {
            if (m.clientMsgId == clientId) m = next;
        }
        setState(state().copyWith({.items = std::move(marked)}));
    }
    fireAndForget("pending_send_insert_resend", persistPendingSend(clientId, traceId));
    ws_ = ref_.read(wsSendApiProvider);
    ws_->trackOutbound(next);
    try {
        ws_->sendUplink(envelope);
    } catch (...) {
        // The row is not failed here. It stays sending, and the timer armed below decides if no
        // acknowledgement comes.
        logger.w("resend uplink threw chat=" + chatId_.toStdString(), std::current_exception());
    }
    armAckTimeout(clientId, traceId);
}
