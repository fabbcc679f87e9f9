/*
 * Turns an outbound draft into a message to show at once and a task that yields the finished
 * message with its envelope. build() picks the path by the draft's kind. Text and composed drafts
 * pass through decideEncryption; image, voice, file and batch drafts yield to the event loop,
 * upload, and have their provisional fragments replaced in finishedMedia. The tasks hold their own
 * shared pointers to the draft and the services, so they never refer back to the orchestrator. A
 * failed upload surfaces through the task, and for a batch it carries the slots filled so far.
 */
#include "app/features/chat/logic/outbound/outbound_orchestrator.h"

#include "app/core/crypto/crypto_errors.h"
#include "app/core/providers/file_upload_provider.h"
#include "platform/async/next_turn.h"
#include "platform/log/logger.h"
#include "platform/time/clock.h"

namespace {

using Resolver = OutboundOrchestrator::BuilderResolver;

// Media comes first, then the caption: an image with a text and a mention gives image, text,
// mention. The shown and the finished message both go through here, so the order does not change
// when the upload ends.
std::vector<Fragment> withCaption(std::vector<Fragment> media, const CaptionContent& caption)
{
    media.insert(media.end(), caption.fragments.begin(), caption.fragments.end());
    return media;
}

// The message takes its client id and time from the draft, so every later version derived from it
// with copyWith still belongs to the same send attempt.
Message optimisticMessage(const OutboundDraft& draft, std::vector<Fragment> body,
                          std::vector<MentionFragment> mentions = {}, std::optional<ReplyRef> replyTo = std::nullopt)
{
    return Message::draft({.chatId = draft.chatId,
                           .clientMsgId = draft.clientMsgId,
                           .emittedAt = draft.emittedAt,
                           .fragments = std::move(body),
                           .senderId = draft.senderId,
                           .mentions = std::move(mentions),
                           .replyTo = std::move(replyTo)});
}

// Passes a fresh metadata object that holds just this mark; nothing is merged in from the
// message's earlier metadata.
Message marked(const Message& message, const char* mark)
{
    Json metadata = Json::object();
    metadata[mark] = true;
    return message.copyWith({.metadata = std::move(metadata)});
}

// Only text and composed messages reach this; media is always sent plain.
Task<OutboundResult> decideEncryption(std::shared_ptr<const OutboundDraft> draft, std::shared_ptr<E2EEPolicy> policy,
                                      Resolver resolver, Envelope plain, Message message)
{
    // The policy is asked first, so with encryption off no builder is resolved and the message
    // leaves without a mark.
    const bool encrypt = co_await policy->shouldEncryptFor(draft->chatType);
    if (!encrypt) co_return OutboundResult{std::move(plain), std::move(message)};

    std::shared_ptr<EncryptedEnvelopeBuilder> builder;
    // An empty resolver is allowed and ends in the same failure as one that returns no builder.
    if (resolver) builder = co_await resolver();
    // With encryption on, plaintext never leaves as a fallback: the send fails and can be resent.
    if (!builder) throw EncryptionUnavailable("no encrypted envelope builder for this session");

    // An error of the builder itself (a failed bundle fetch, no device of a peer with keys
    // could be encrypted for, a key change) fails the send.
    std::optional<Envelope> encrypted =
        co_await builder->build(draft->chatId, draft->emittedAt, plain.payload, draft->peerId, draft->traceId);
    // No envelope: the peer has published no device, the conversation is not encrypted.
    if (!encrypted) co_return OutboundResult{std::move(plain), marked(message, "degraded_plaintext")};
    // Only the envelope is encrypted; the message returned beside it keeps its readable fragments
    // for the transcript.
    co_return OutboundResult{std::move(*encrypted), marked(message, "e2ee_encrypted")};
}

// The bubble is already built without the preview, and the finished message gains it here. The
// envelope has to be made after that step, because its payload is taken from the message and would
// otherwise lack the preview.
Task<OutboundResult> composedFuture(std::shared_ptr<const OutboundComposed> draft, std::shared_ptr<E2EEPolicy> policy,
                                    Resolver resolver, Message message)
{
    std::optional<LinkPreviewFragment> preview;
    if (draft->linkPreview) {
        try {
            preview = co_await draft->linkPreview->value();
        } catch (...) {
            preview.reset(); // a preview that cannot be had is left out
        }
    }
    if (preview) {
        std::vector<Fragment> body = message.fragments;
        // Appended last, so the typed text and mentions keep their reading order.
        body.emplace_back(std::move(*preview));
        message = message.copyWith({.fragments = std::move(body)});
    }
    Envelope plain = plainOutboundEnvelope(*draft, message, draft->emittedAt);
    co_return co_await decideEncryption(draft, std::move(policy), std::move(resolver), std::move(plain),
                                        std::move(message));
}

// Swaps in the uploaded fragments and keeps the rest of the optimistic message. The message keeps
// the draft's time while the envelope is stamped after the upload: a draft made at 1000 whose
// upload ends at 9000 stays at 1000 in the transcript and goes out with 9000.
OutboundResult finishedMedia(const OutboundDraft& draft, const Message& optimistic, std::vector<Fragment> body)
{
    Message finalDraft = optimistic.copyWith({.fragments = std::move(body)});
    Envelope envelope = plainOutboundEnvelope(draft, finalDraft, Clock::current().nowMs());
    return OutboundResult{std::move(envelope), std::move(finalDraft)};
}

// The kind and url come from the upload's answer. Its name, type and size win when present, with
// the local values filling gaps; width and height are always the local ones. The local path is
// kept alongside the new url.
MediaFragment finalImageFragment(const MediaFragment& uploaded, const QString& localPath, const QString& name,
                                 const QString& mime, int64_t sizeBytes, std::optional<int64_t> width,
                                 std::optional<int64_t> height)
{
    return MediaFragment{.kind = uploaded.kind,
                         .url = uploaded.url,
                         .localPath = localPath,
                         .name = uploaded.name.value_or(name),
                         .mime = uploaded.mime.value_or(mime),
                         .size = uploaded.size.value_or(sizeBytes),
                         .width = width,
                         .height = height};
}

// Same precedence as for images, but without a local path or dimensions.
MediaFragment finalFileFragment(const MediaFragment& uploaded, const QString& name, const QString& mime,
                                int64_t sizeBytes)
{
    return MediaFragment{.kind = uploaded.kind,
                         .url = uploaded.url,
                         .name = uploaded.name.value_or(name),
                         .mime = uploaded.mime.value_or(mime),
                         .size = uploaded.size.value_or(sizeBytes)};
}

Task<OutboundResult> imageFuture(std::shared_ptr<const OutboundImage> draft, std::shared_ptr<FileUploadNotifier> uploads,
                                 OutboundOrchestrator::Progress onProgress, Message optimistic)
{
    // Media sends upload after build() has returned and the caller has shown the bubble.
    co_await nextEventLoopTurn();
    const QString name = fileNameOfLocalPath(draft->localPath);
    // The draft is held by value in the coroutine, so its bytes stay valid while the upload is
    // suspended.
    const MediaFragment uploaded =
        co_await uploads->uploadMedia(draft->bytes, QStringLiteral("image"), name, draft->mime, std::move(onProgress));
    MediaFragment media = finalImageFragment(uploaded, draft->localPath, name, draft->mime, draft->sizeBytes,
                                             draft->width, draft->height);
    co_return finishedMedia(*draft, optimistic, withCaption({std::move(media)}, draft->caption));
}

// Matches parts of the type, case-sensitively: "audio/mp4" gives m4a, "audio/webm;codecs=opus"
// gives webm, and anything else, an empty type included, gives wav.
QString voiceExtension(const QString& mime)
{
    if (mime.contains(QLatin1String("m4a")) || mime.contains(QLatin1String("mp4"))) return QStringLiteral("m4a");
    if (mime.contains(QLatin1String("webm"))) return QStringLiteral("webm");
    return QStringLiteral("wav");
}

// Needs `shown` to have its name and size set, since both are dereferenced unchecked; build()
// fills them in. Reusing that fragment uploads the recording under the name the bubble already
// shows.
Task<OutboundResult> voiceFuture(std::shared_ptr<const OutboundVoice> draft, std::shared_ptr<FileUploadNotifier> uploads,
                                 OutboundOrchestrator::Progress onProgress, Message optimistic, MediaFragment shown)
{
    co_await nextEventLoopTurn();
    const MediaFragment uploaded = co_await uploads->uploadMedia(draft->bytes, QStringLiteral("audio"), *shown.name,
                                                                 draft->mime, std::move(onProgress));
    MediaFragment media{.kind = uploaded.kind,
                        .url = uploaded.url,
                        .name = uploaded.name.value_or(*shown.name),
                        .mime = uploaded.mime.value_or(draft->mime),
                        .size = uploaded.size.value_or(*shown.size),
                        .duration = shown.duration};
    co_return finishedMedia(*draft, optimistic, {std::move(media)});
}

Task<OutboundResult> fileFuture(std::shared_ptr<const OutboundFile> draft, std::shared_ptr<FileUploadNotifier> uploads,
                                OutboundOrchestrator::Progress onProgress, Message optimistic)
{
    co_await nextEventLoopTurn();
    // The draft holds only a path, not the content, so the file must still be there when the
    // upload runs.
    const MediaFragment uploaded =
        co_await uploads->uploadMediaFile(draft->localPath, draft->fileName, draft->mime, std::move(onProgress));
    MediaFragment media = finalFileFragment(uploaded, draft->fileName, draft->mime, draft->sizeBytes);
    co_return finishedMedia(*draft, optimistic, withCaption({std::move(media)}, draft->caption));
}

// Takes plain references, so the caller must keep the item and the notifier alive until the task
// finishes; attachmentsFuture does so by awaiting it while holding both. An item that is no image
// has to be an OutboundFileItem, otherwise the reference cast throws std::bad_cast.
Task<MediaFragment> uploadItem(const OutboundAttachmentItem& item, FileUploadNotifier& uploads, HttpProgress onProgress)
{
    if (const auto* image = dynamic_cast<const OutboundImageItem*>(&item)) {
        const QString name = fileNameOfLocalPath(image->localPath);
        const MediaFragment uploaded =
            co_await uploads.uploadMedia(image->bytes, QStringLiteral("image"), name, image->mime, std::move(onProgress));
        co_return finalImageFragment(uploaded, image->localPath, name, image->mime, image->sizeBytes, image->width,
                                     image->height);
    }
    const auto& file = dynamic_cast<const OutboundFileItem&>(item);
    const MediaFragment uploaded =
        co_await uploads.uploadMediaFile(file.localPath, file.fileName, file.mime, std::move(onProgress));
    co_return finalFileFragment(uploaded, file.fileName, file.mime, file.sizeBytes);
}

// Uploads what the batch still lacks and returns one message with all its media. Slots start from
// the items' recorded media, so with item 0 of three already uploaded only 1 and 2 are sent, and
// item 0 triggers neither callback.
Task<OutboundResult> attachmentsFuture(std::shared_ptr<const OutboundAttachments> draft,
                                       std::shared_ptr<FileUploadNotifier> uploads,
                                       OutboundOrchestrator::AttachmentProgress onItemProgress,
                                       OutboundOrchestrator::AttachmentUploaded onItemUploaded, Message optimistic)
{
    co_await nextEventLoopTurn();
    UploadSlots filled;
    for (const auto& item : draft->items) filled.push_back(item->uploaded);

    // One upload at a time, in display order; the first failure ends the walk.
    for (size_t i = 0; i < draft->items.size(); ++i) {
        if (filled[i]) continue;
        const int index = static_cast<int>(i);
        HttpProgress progress;
        if (onItemProgress) {
            // Captures the callback and index by copy, so each item's progress is reported under
            // its own position.
            progress = [onItemProgress, index](int64_t sent, int64_t total) { onItemProgress(index, sent, total); };
        }
        std::exception_ptr failure;
        try {
            filled[i] = co_await uploadItem(*draft->items[i], *uploads, std::move(progress));
        } catch (...) {
            failure = std::current_exception();
        }
        // The exception takes a copy of the slots, including any filled for later items. If item 1
        // of three fails after item 0 succeeded, the slots are filled, empty, empty, and
        // OutboundAttachments::withUploaded can carry them into a resend.
        if (failure) throw OutboundAttachmentsUploadException(index, filled, failure);
        // Called outside the try block, so an error thrown by the callback is not reported as a
        // failed upload.
        if (onItemUploaded) onItemUploaded(index, *filled[i]);
    }

    std::vector<Fragment> media;
    // Every slot is filled by now, since the loop either skipped a filled one, filled it or threw.
    // An empty batch leaves just the caption.
    for (const auto& one : filled) media.emplace_back(*one);
    co_return finishedMedia(*draft, optimistic, withCaption(std::move(media), draft->caption));
}

} // namespace

// The base class is initialised before the members, so the text is read from `cause` before cause_
// takes it over.
OutboundAttachmentsUploadException::OutboundAttachmentsUploadException(int failedIndex, UploadSlots uploaded,
                                                                       std::exception_ptr cause)
    : std::runtime_error("OutboundAttachmentsUploadException(item " + std::to_string(failedIndex) + ": " +
                         errorText(cause) + ")"),
      failedIndex_(failedIndex), uploaded_(std::move(uploaded)), cause_(std::move(cause))
{
}

QString OutboundAttachmentsUploadException::toString() const
{
    return QString::fromStdString(what());
}

OutboundOrchestrator::OutboundOrchestrator(std::shared_ptr<FileUploadNotifier> uploads, BuilderResolver builderResolver,
                                           std::shared_ptr<E2EEPolicy> policy)
    : uploads_(std::move(uploads)), builderResolver_(std::move(builderResolver)),
      policy_(policy ? std::move(policy) : std::make_shared<AlwaysOffPolicy>())
{
}

// The draft must not be null. Each cast relies on kind() naming the concrete class, which
// DraftKind fixes at compile time; a new kind needs its own case here. onProgress serves single
// image, voice and file sends, while a batch reports through the two attachment callbacks.
OutboundBuild OutboundOrchestrator::build(std::shared_ptr<const OutboundDraft> draft,
                                          AttachmentProgress onAttachmentProgress,
                                          AttachmentUploaded onAttachmentUploaded, Progress onProgress) const
{
    switch (draft->kind()) {
    case OutboundKind::text: {
        auto text = std::static_pointer_cast<const OutboundText>(draft);
        Message optimistic = optimisticMessage(*text, {TextFragment{text->text}}, {}, text->replyTo);
        // Text needs no upload or preview, so its envelope is complete at once and carries the
        // draft's own time.
        Envelope plain = plainOutboundEnvelope(*text, optimistic, text->emittedAt);
        return {optimistic, decideEncryption(text, policy_, builderResolver_, std::move(plain), optimistic)};
    }
    case OutboundKind::composed: {
        auto composed = std::static_pointer_cast<const OutboundComposed>(draft);
        // The link preview is left out here because it may still be loading; composedFuture adds
        // it.
        Message optimistic = optimisticMessage(*composed, composed->fragments, composed->mentions, composed->replyTo);
        return {optimistic, composedFuture(composed, policy_, builderResolver_, optimistic)};
    }
    case OutboundKind::image: {
        auto image = std::static_pointer_cast<const OutboundImage>(draft);
        MediaFragment shown{.kind = QStringLiteral("image"),
                            .url = QString(),
                            .localPath = image->localPath,
                            .name = fileNameOfLocalPath(image->localPath),
                            .mime = image->mime,
                            .size = image->sizeBytes,
                            .width = image->width,
                            .height = image->height};
        Message optimistic =
            optimisticMessage(*image, withCaption({std::move(shown)}, image->caption), image->caption.mentions);
        return {optimistic, imageFuture(image, uploads_, std::move(onProgress), optimistic)};
    }
    case OutboundKind::voice: {
        auto voice = std::static_pointer_cast<const OutboundVoice>(draft);
        MediaFragment shown{.kind = QStringLiteral("audio"),
                            .url = QString(),
                            .name = QStringLiteral("voice_") + QString::number(voice->emittedAt) + QLatin1Char('.') +
                                    voiceExtension(voice->mime),
                            .mime = voice->mime,
                            .size = voice->bytes.size(),
                            .duration = voice->durationSeconds * 1000};
        Message optimistic = optimisticMessage(*voice, {shown});
        return {optimistic, voiceFuture(voice, uploads_, std::move(onProgress), optimistic, shown)};
    }
    case OutboundKind::file: {
        auto file = std::static_pointer_cast<const OutboundFile>(draft);
        MediaFragment shown{.kind = QStringLiteral("file"),
                            .url = QString(),
                            .name = file->fileName,
                            .mime = file->mime,
                            .size = file->sizeBytes};
        Message optimistic =
            optimisticMessage(*file, withCaption({std::move(shown)}, file->caption), file->caption.mentions);
        return {optimistic, fileFuture(file, uploads_, std::move(onProgress), optimistic)};
    }
    case OutboundKind::attachments: {
        auto batch = std::static_pointer_cast<const OutboundAttachments>(draft);
        std::vector<Fragment> shown;
        // On a resend, items uploaded earlier show their real media and only the others fall back
        // to the provisional fragment.
        for (const auto& item : batch->items) shown.emplace_back(item->uploaded.value_or(item->optimisticFragment()));
        Message optimistic = optimisticMessage(*batch, withCaption(std::move(shown), batch->caption),
                                               batch->caption.mentions);
        return {optimistic, attachmentsFuture(batch, uploads_, std::move(onAttachmentProgress),
                                              std::move(onAttachmentUploaded), optimistic)};
    }
    }
    // Reached only when kind() returns a value outside the enumerators handled above.
    throw std::logic_error("unknown outbound draft kind");
}

// The payload is a snapshot of the message, so the message needs its final fragments before this
// call. The time is a separate argument because media sends stamp the envelope later than the
// draft.
Envelope plainOutboundEnvelope(const OutboundDraft& draft, const Message& message, int64_t emittedAt)
{
    Envelope envelope;
    envelope.version = QStringLiteral("2");
    envelope.event = QStringLiteral("message.send");
    envelope.traceId = draft.traceId;
    envelope.emittedAt = emittedAt;
    envelope.chatId = draft.chatId;
    // The peer id already holds the right target for either chat type: the other user in a direct
    // chat, the conversation in a group.
    envelope.to = ChatRef{draft.peerId, draft.chatType};
    envelope.payload = message.toUplinkPayload(MessageMode::normal);
    return envelope;
}
