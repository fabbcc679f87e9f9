// Own sends: the optimistic bubble, the envelope from the orchestrator, the journal row, the
// hand-off to the realtime hub, the acknowledgement watchdog and the acknowledgement itself.
#include "app/features/chat/logic/messages/message_notifier.h"

#include "app/core/crypto/providers/crypto_providers.h"
#include "app/core/db/caches/pending_send_store.h"
#include "app/core/e2ee_policy/providers/e2ee_providers.h"
#include "app/core/network/hub/ws_send_api.h"
#include "app/core/providers/file_upload_provider.h"
#include "app/core/providers/ws_provider.h"
#include "app/core/stickers/sticker_catalog.h"
#include "app/core/text/message_preview.h"
#include "app/features/chat/logic/chat_list/chat_encryption_providers.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/chat/logic/chat_list/chat_room_state_providers.h"
#include "app/features/chat/logic/messages/message_notifier_log.h"
#include "app/features/chat/logic/outbound/outbound_orchestrator.h"
#include "platform/ids/ids.h"
#include "platform/log/logger.h"

namespace {

using messagenotifier::logger;

} // namespace

// Gives every draft its own new client id and trace id. The client id finds the bubble, its timer
// and its kept draft again, while the trace id ties the service's answer to that client id. Both
// are fixed here, before anything is awaited, and emittedAt is the millisecond time the transcript
// sorts by.
OutboundDraftFields MessageNotifier::draftFields(const QString& chatType, const QString& peerId) const
{
    return OutboundDraftFields{.chatId = chatId_,
                               .senderId = ownUserId(),
                               .peerId = peerId,
                               .chatType = chatType,
                               .clientMsgId = newUuidV4(),
                               .traceId = newUuidV4(),
                               .emittedAt = Clock::current().nowMs()};
}

// Reads the reply draft and clears it in one step, so one quote goes out with one message. The
// value is copied out before the state is reset. A notifier that is no longer live returns nothing
// and leaves the draft as it is.
std::optional<ReplyRef> MessageNotifier::takeReplyDraft()
{
    if (!live()) return std::nullopt;
    auto draft = ref_.read(chatReplyDraftProvider(chatId_).notifier);
    std::optional<ReplyRef> taken = draft->state();
    if (taken) draft->setState(std::nullopt);
    return taken;
}

// Each entry names its draft before awaiting: GCC 12 may destroy a braced temporary inside a
// co_await expression twice.
Task<void> MessageNotifier::sendText(QString text, QString chatType, QString peerId, std::optional<ReplyRef> replyTo)
{
    // A reply passed in by the caller wins, and the stored reply draft then stays untouched.
    if (!replyTo) replyTo = takeReplyDraft();
    // Named first: GCC 12 may destroy a braced temporary inside co_await twice.
    auto draft = std::make_shared<const OutboundText>(draftFields(chatType, peerId),
                                                       OutboundTextFields{.text = text, .replyTo = replyTo});
    co_await send(std::move(draft));
}

Task<void> MessageNotifier::sendComposed(QString chatType, std::vector<Fragment> fragments,
                                         std::vector<MentionFragment> mentions, QString peerId,
                                         std::optional<SharedLinkPreview> linkPreview)
{
    // The quote is taken while the draft is built, before the first suspension, so a reply chosen
    // during the upload cannot slip into this message.
    auto draft = std::make_shared<const OutboundComposed>(
        draftFields(chatType, peerId), OutboundComposedFields{.fragments = std::move(fragments),
                                                              .mentions = std::move(mentions),
                                                              .replyTo = takeReplyDraft(),
                                                              .linkPreview = std::move(linkPreview)});
    co_await send(std::move(draft));
}

Task<void> MessageNotifier::sendImage(QByteArray bytes, CaptionContent caption, QString chatType,
                                      std::optional<int64_t> height, QString localPath, QString mime, QString peerId,
                                      std::optional<int64_t> width)
{
    // Must be read before the draft is built: the initializer moves bytes out ahead of sizeBytes,
    // and a size taken there would be that of the moved-from array.
    const int64_t size = bytes.size();
    auto draft = std::make_shared<const OutboundImage>(draftFields(chatType, peerId),
                                                        OutboundImageFields{.localPath = localPath,
                                                                            .bytes = std::move(bytes),
                                                                            .mime = mime,
                                                                            .width = width,
                                                                            .height = height,
                                                                            .sizeBytes = size,
                                                                            .caption = std::move(caption)});
    co_await send(std::move(draft));
}

Task<void> MessageNotifier::sendFile(CaptionContent caption, QString chatType, QString fileName, QString mime,
                                     QString localPath, int64_t sizeBytes, QString peerId)
{
    auto draft = std::make_shared<const OutboundFile>(draftFields(chatType, peerId),
                                                       OutboundFileFields{.fileName = fileName,
                                                                          .localPath = localPath,
                                                                          .mime = mime,
                                                                          .sizeBytes = sizeBytes,
                                                                          .caption = std::move(caption)});
    co_await send(std::move(draft));
}

Task<void> MessageNotifier::sendVoice(QByteArray bytes, QString chatType, int64_t durationSeconds, QString mime,
                                      QString peerId)
{
    auto draft = std::make_shared<const OutboundVoice>(
        draftFields(chatType, peerId),
        OutboundVoiceFields{.bytes = std::move(bytes), .mime = mime, .durationSeconds = durationSeconds});
    co_await send(std::move(draft));
}

Task<void> MessageNotifier::sendAttachments(CaptionContent caption, QString chatType,
                                            std::vector<std::shared_ptr<const OutboundAttachmentItem>> items,
                                            QString peerId)
{
    auto draft = std::make_shared<const OutboundAttachments>(
        draftFields(chatType, peerId), OutboundAttachmentsFields{.items = std::move(items), .caption = std::move(caption)});
    co_await send(std::move(draft));
}

Task<void> MessageNotifier::sendSticker(QString chatType, QString packId, QString stickerId, QString peerId)
{
    // A sticker travels as an ordinary text message whose text is the encoded token. No reply is
    // set here, so a pending reply draft stays for the next message that takes one.
    auto draft = std::make_shared<const OutboundText>(
        draftFields(chatType, peerId), OutboundTextFields{.text = StickerCatalog::encodeToken(packId, stickerId)});
    co_await send(std::move(draft));
}

// Runs detached, so a slow chat list does not hold up the send, and a failure there does not reach
// the message. The preview comes from the fragments shown in the bubble, not from the encrypted
// envelope.
void MessageNotifier::moveChatRow(int64_t emittedAt, const std::vector<Fragment>& fragments, const QString& senderId,
                                  std::optional<QString> chatType)
{
    if (!live()) return;
    auto list = ref_.read(chatListProvider.notifier);
    fireAndForget("chat_list_row", list->onIncomingMessage(chatId_, emittedAt, previewFromFragments(fragments), senderId,
                                                           {}, std::move(chatType), false));
}

// Shared path of the send methods above. The orchestrator returns the optimistic message at once
// and a future for the finished envelope. The bubble is shown first, then the future is awaited.
// On failure the draft is kept and the bubble marked failed; on success the final message replaces
// the bubble, the send is journaled, the envelope goes to the hub and the acknowledgement timer
// starts.
Task<void> MessageNotifier::send(std::shared_ptr<const OutboundDraft> draft)
{
    // A local copy of the shared flag stays readable even if the notifier is destroyed while this
    // coroutine is suspended. After each await it has to be tested before any member is touched.
    auto alive = alive_;
    if (!live()) co_return;
    const QString clientId = draft->clientMsgId;
    const QString traceId = draft->traceId;

    // The builder callback captures the container instead of this, so waiting for the encrypted
    // builder does not depend on the notifier's lifetime. The container itself has to outlive the
    // send.
    ProviderContainer* scope = &ref_.container();
    auto policy = ref_.read(e2eePolicyProvider);
    // With no policy available the orchestrator gets AlwaysOffPolicy, so it has a policy object in
    // either case.
    OutboundOrchestrator orchestrator(
        ref_.read(fileUploadProvider.notifier),
        [scope]() { return waitForEncryptedBuilder([scope] { return scope->read(encryptedEnvelopeBuilderAsyncProvider); }); },
        policy ? std::shared_ptr<E2EEPolicy>(policy) : std::make_shared<AlwaysOffPolicy>());
    auto progress = ref_.read(uploadProgressProvider.notifier);
    // Progress is reported under two kinds of key: one per attachment, made from the client id and
    // index, and the bare client id for the message as a whole. clearUploadProgress has to clear
    // both. The progress callbacks hold only the progress notifier, while the uploaded callback
    // uses this and therefore checks the flag first.
    OutboundBuild built = orchestrator.build(
        draft,
        [progress, clientId](int index, int64_t sent, int64_t total) {
            progress->report(attachmentUploadKey(clientId, index), sent, total);
        },
        [this, alive, clientId](int index, const MediaFragment& media) {
            if (*alive && live()) applyAttachmentUploaded(clientId, index, media);
        },
        [progress, clientId](int64_t sent, int64_t total) { progress->report(clientId, sent, total); });

    // The trace mapping and the bubble are published in one state change, so there is no moment
    // when one exists without the other.
    auto pending = state().pendingTraceToClient;
    pending.insert(traceId, clientId);
    const Message optimistic = built.optimisticDraft;
    setState(state().copyWith({.items = state().items + QList<Message>{optimistic}, .pendingTraceToClient = pending}));
    moveChatRow(draft->emittedAt, optimistic.fragments, draft->senderId, draft->chatType);

    // The exception is stored, not handled in the catch block, so that the liveness check and the
    // progress cleanup below run once for both outcomes.
    std::optional<OutboundResult> result;
    std::exception_ptr failure;
    try {
        result.emplace(co_await std::move(built.future));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive || !live()) co_return;
    clearUploadProgress(*draft);

    if (failure) {
        std::shared_ptr<const OutboundDraft> kept = draft;
        try {
            std::rethrow_exception(failure);
        } catch (const OutboundAttachmentsUploadException& e) {
            // The exception carries the attachments that did upload. For a batch, the kept draft
            // is a copy that includes them; any other draft is kept unchanged.
            if (auto batch = std::dynamic_pointer_cast<const OutboundAttachments>(draft)) kept = batch->withUploaded(e.uploaded());
            logger.w("send failed chat=" + chatId_.toStdString(), e.what());
        } catch (...) {
            logger.w("send failed chat=" + chatId_.toStdString(), std::current_exception());
        }
        // Stored before the bubble turns failed, so the draft is already there when the failure
        // becomes visible.
        keptDrafts_.insert(clientId, kept);
        markOptimisticFailed(clientId, traceId, false, failedReasonOf(failure));
        co_return;
    }

    const Message finalDraft = result->finalDraft;
    // The list is read again because it may have changed during the await: other messages can have
    // arrived and uploaded fragments may have been applied. The bubble is therefore found by
    // client id, not by a remembered position.
    QList<Message> items = state().items;
    for (Message& m : items) {
        if (m.clientMsgId == clientId) m = finalDraft;
    }
    setState(state().copyWith({.items = std::move(items)}));
    // The journal row lets clientIdForTrace resolve an acknowledgement when the mapping is no
    // longer in memory. It is written detached, so the hand-off to the hub does not wait for the
    // database.
    fireAndForget("pending_send_insert", persistPendingSend(clientId, traceId));

    // Kept as a member because the timer callback asks the same object later whether an answer may
    // still come. The message is registered with it before the envelope goes out.
    ws_ = ref_.read(wsSendApiProvider);
    ws_->trackOutbound(finalDraft);
    try {
        ws_->sendUplink(result->envelope);
    } catch (...) {
        // The watchdog below turns this into a failed bubble.
        logger.w("send uplink threw chat=" + chatId_.toStdString(), std::current_exception());
    }
    // Armed after a throw as well, since the timer is what ends a send that gets no answer.
    armAckTimeout(clientId, traceId);
}

// Keeps at most one timer per message: the old handle for the client id is dropped before the new
// one is stored. Erasing the map entry is also how onAck and onAckAwaitingStore call the timer
// off.
void MessageNotifier::armAckTimeout(const QString& clientMsgId, const QString& traceId, int64_t delayMs)
{
    ackTimers_.erase(clientMsgId);
    // A weak reference, so a waiting timer does not keep the flag alive. If the flag is gone or
    // false, the callback returns before it touches this.
    std::weak_ptr<bool> alive = alive_;
    ackTimers_[clientMsgId] = Clock::current().schedule(delayMs, [this, alive, clientMsgId, traceId] {
        auto held = alive.lock();
        if (!held || !*held) return;
        // Kept aside, not destroyed: this callback belongs to the handle.
        if (auto it = ackTimers_.find(clientMsgId); it != ackTimers_.end()) {
            firedAckTimer_ = std::move(it->second);
            ackTimers_.erase(it);
        }
        if (!live()) return;
        // The service may have it: shown failed, it would be sent twice by a user who retries.
        if (ws_ && ws_->answerMayStillCome(traceId)) {
            // Asks again after kAckRecheckMs, for as long as the hub still expects an answer;
            // until then the bubble keeps its status. The entry was moved out above, so the erase
            // at the start of armAckTimeout finds no running callback to destroy.
            armAckTimeout(clientMsgId, traceId, kAckRecheckMs);
            return;
        }
        markOptimisticFailed(clientMsgId, traceId, true);
    });
}

// Removes the progress entries of a send that has ended, well or badly. For a batch of three items
// that is the entry under the client id plus the keys for indexes 0, 1 and 2.
void MessageNotifier::clearUploadProgress(const OutboundDraft& draft)
{
    if (!live()) return;
    auto progress = ref_.read(uploadProgressProvider.notifier);
    progress->clear(draft.clientMsgId);
    if (const auto* batch = dynamic_cast<const OutboundAttachments*>(&draft)) {
        for (size_t i = 0; i < batch->items.size(); ++i)
            progress->clear(attachmentUploadKey(draft.clientMsgId, static_cast<int>(i)));
    }
}

// Swaps one attachment's fragment for the uploaded one while the rest of the batch is still going.
// The index names both the progress key and the fragment's position, so the media fragments must
// stand in the message at the same positions as the items in the batch.
void MessageNotifier::applyAttachmentUploaded(const QString& clientMsgId, int index, const MediaFragment& uploaded)
{
    ref_.read(uploadProgressProvider.notifier)->clear(attachmentUploadKey(clientMsgId, index));
    const int at = indexOfClientId(clientMsgId);
    if (at < 0) return;
    // Refers into the current state, so it must not be used after setState replaces that state.
    const Message& m = state().items.at(at);
    // An index outside the list, or one that points at a fragment of another kind, leaves the
    // message as it is.
    if (index < 0 || static_cast<size_t>(index) >= m.fragments.size() || !m.fragments[index].as<MediaFragment>()) return;
    std::vector<Fragment> fragments = m.fragments;
    fragments[index] = uploaded;
    QList<Message> items = state().items;
    items[at] = m.copyWith({.fragments = std::move(fragments)});
    setState(state().copyWith({.items = std::move(items)}));
}

// The ids are taken by value because the coroutine runs detached and outlives the caller's
// arguments. The flag is tested after the wait for the store, since chatId_ is a member. Without a
// store nothing is journaled.
Task<void> MessageNotifier::persistPendingSend(QString clientMsgId, QString traceId)
{
    auto alive = alive_;
    auto store = co_await awaitPendingStore();
    if (!*alive || !store) co_return;
    co_await store->insert(chatId_, clientMsgId, traceId);
}

Task<void> MessageNotifier::deletePendingSend(QString traceId)
{
    auto alive = alive_;
    auto store = co_await awaitPendingStore();
    if (!*alive || !store) co_return;
    co_await store->deleteByTrace(traceId);
}

// Looks in memory first, which needs no suspension, and then in the journal. An empty result means
// the trace is unknown, the store is missing or the notifier has gone. No member is used after the
// last await, so callers have to check the flag themselves.
Task<std::optional<QString>> MessageNotifier::clientIdForTrace(QString traceId)
{
    if (auto pending = pendingClientIdForTrace(traceId)) co_return pending;
    auto alive = alive_;
    auto store = co_await awaitPendingStore();
    if (!*alive || !store) co_return std::nullopt;
    const std::optional<QString> journaled = co_await store->lookupByTrace(traceId);
    co_return journaled;
}

// Turns the bubble into a sent message under the service's id. Answers to recalls are taken out
// first, because they arrive here too but have no bubble to settle.
Task<void> MessageNotifier::onAck(Envelope envelope)
{
    if (!envelope.traceId || envelope.traceId->isEmpty() || !live()) co_return;
    const QString traceId = *envelope.traceId;
    if (completeRecallIfTracked(traceId, RecallOutcome::ok)) co_return;
    const Json* id = json::find(envelope.payload, "message_id");
    const QString serverId = id && id->is_string() ? json::toQString(id->get<std::string>()) : QString();
    // Stops before an id with this prefix could be written to a bubble as its message id.
    if (serverId.startsWith(QLatin1String("rcl:"))) co_return;

    auto alive = alive_;
    std::optional<QString> clientId;
    try {
        clientId = co_await clientIdForTrace(traceId);
    } catch (...) {
        if (*alive) logger.w("ack: journal lookup failed trace=" + traceId.toStdString(), std::current_exception());
        co_return;
    }
    if (!*alive || !live() || !clientId) co_return;
    // The acknowledgement can come after the timer has already failed the message. The failure
    // records and the kept draft are therefore dropped along with the timer, and a failed bubble
    // ends as sent.
    ackTimers_.erase(*clientId);
    failedTraceToClient_.remove(traceId);
    failedReasons_.remove(*clientId);
    keptDrafts_.remove(*clientId);

    QList<Message> items = state().items;
    for (Message& m : items) {
        // The new id takes part in the duplicate check of copyWith: if the list already holds an
        // item with this server id, one of the two is removed.
        if (m.clientMsgId == *clientId) m = m.copyWith({.id = serverId, .localStatus = LocalStatus::sent});
    }
    auto pending = state().pendingTraceToClient;
    pending.remove(traceId);
    setState(state().copyWith({.items = std::move(items), .pendingTraceToClient = std::move(pending)}));
    fireAndForget("pending_send_delete_ack", deletePendingSend(traceId));
    refreshEncryptionStatus();
}

// Handles the step before the final acknowledgement. It stops the timer and, if the message was
// already shown as failed, puts it back to sending. It uses only the in-memory lookup, so it
// finishes without suspending.
void MessageNotifier::onAckAwaitingStore(const QString& traceId)
{
    if (!live()) return;
    const std::optional<QString> clientId = pendingClientIdForTrace(traceId);
    if (!clientId) return;
    // The service has it: neither the watchdog nor a retry may send it again.
    ackTimers_.erase(*clientId);
    // A message not marked failed needs nothing beyond the stopped timer.
    if (!failedTraceToClient_.contains(traceId)) return;
    failedTraceToClient_.remove(traceId);
    failedReasons_.remove(*clientId);
    keptDrafts_.remove(*clientId);
    QList<Message> items = state().items;
    for (Message& m : items) {
        // Only a failed bubble goes back to sending; one in another state keeps it.
        if (m.clientMsgId == *clientId && m.localStatus == LocalStatus::failed)
            m = m.copyWith({.localStatus = LocalStatus::sending});
    }
    // The mapping is put back so that onAck can find the client id in memory when the final answer
    // arrives.
    auto pending = state().pendingTraceToClient;
    pending.insert(traceId, *clientId);
    setState(state().copyWith({.items = std::move(items), .pendingTraceToClient = std::move(pending)}));
}

// Drops the fetched bundles before invalidating the status, so the status is not worked out again
// from the old ones. Errors are only logged, because the acknowledgement has already been applied.
void MessageNotifier::refreshEncryptionStatus()
{
    try {
        if (auto fetcher = ref_.read(bundleFetcherProvider)) fetcher->invalidateAll();
        ref_.container().invalidate(chatEncryptionStatusProvider);
    } catch (...) {
        debugPrint("[chat] encryption status refresh failed: " + errorText(std::current_exception()));
    }
}
