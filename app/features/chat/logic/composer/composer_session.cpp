/*
 * Turns what the composer holds (a text draft, staged files, a sticker, a command or a recording)
 * into sends on the chat's MessageNotifier. With no files staged, sendMessage sends the text
 * itself; otherwise the text becomes a caption and the files pass through handleDroppedFiles to
 * sendConfirmed, which picks between a single image, a single file and a batch. The staged files
 * live in a provider keyed by chat id, so staged() reads them afresh, while the send-as-original
 * flag is a member. The attachment and voice coroutines can outlive the session, so after a wait a
 * QPointer tells whether members may still be touched. Their failed sends are logged and, while
 * the composer is shown, reported through onNotice.
 */
#include "app/features/chat/logic/composer/composer_session.h"

#include "app/core/markdown/markdown_syntaxes.h"
#include "app/core/models/envelope.h"
#include "app/core/network/hub/ws_send_api.h"
#include "app/core/providers/ws_provider.h"
#include "app/features/chat/logic/attachments/attachment_preparation.h"
#include "app/features/chat/logic/attachments/composer_staged_files.h"
#include "app/features/chat/logic/attachments/folder_zip.h"
#include "app/features/chat/logic/composer/composer_attachments.h"
#include "app/features/chat/logic/composer/pasted_files.h"
#include "app/features/chat/logic/messages/message_notifier.h"
#include "app/features/chat/logic/outbound/outbound_attachment_item.h"
#include "platform/async/fire_and_forget.h"
#include "platform/async/worker.h"
#include "platform/ids/ids.h"
#include "platform/log/logger.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPointer>

#include <algorithm>

namespace {

constexpr Logger kComposerSessionLog("composer");

// True only for a text fragment of nothing but white space; any other kind of fragment makes
// as<TextFragment>() null and counts as content.
bool composerTextIsBlank(const Fragment& f)
{
    const auto* text = f.as<TextFragment>();
    return text && text->text.trimmed().isEmpty();
}

// Width and height of encoded image bytes, from the header when the format gives them there
// (an image of up to 100 MiB is not decoded on the UI thread for two numbers); none when they
// do not decode.
std::optional<QSize> composerDecodedSize(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (buffer.open(QIODevice::ReadOnly)) {
        QImageReader reader(&buffer);
        if (reader.canRead()) {
            if (const QSize size = reader.size(); size.isValid() && !size.isEmpty()) return size;
        }
    }
    // The fallback decodes the whole image. It starts again from the bytes, so whatever the reader
    // already consumed from the buffer does not matter.
    QImage image;
    if (!image.loadFromData(bytes)) return std::nullopt;
    return image.size();
}

} // namespace

// The default branch makes an error of any notice not listed here, so a new value that should look
// milder needs its own case.
ComposerNoticeKind composerNoticeKind(ComposerNotice notice)
{
    switch (notice) {
    case ComposerNotice::folderDropUnsupported: return ComposerNoticeKind::warning;
    case ComposerNotice::attachmentCapNotice:
    case ComposerNotice::clipboardNoImage: return ComposerNoticeKind::info;
    default: return ComposerNoticeKind::error;
    }
}

std::pair<QByteArray, QString> composerCompressImage(QByteArray bytes, QString mime)
{
    // GIF bytes pass through unchanged, so an animation keeps all its frames.
    if (mime == QLatin1String("image/gif")) return {std::move(bytes), std::move(mime)};
    // Compression may change the format, so the returned MIME type has to travel with the returned
    // bytes instead of the one passed in.
    CompressedImage out = compressImageBytes(bytes, mime);
    return {std::move(out.bytes), std::move(out.mime)};
}

// The caption for a draft without mentions: the trimmed text as one fragment, or an empty caption
// for blank text, so that files can go out without one.
CaptionContent captionFromText(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return {};
    return CaptionContent{{TextFragment{trimmed}}, {}};
}

// Drops at most one blank text fragment from the end, unlike captionFromComposed, which drops all
// of them. For a mention followed by two blank texts, this keeps the mention and one blank, while
// the caption keeps the mention alone.
std::vector<Fragment> composerFragmentsForSend(std::vector<Fragment> fragments)
{
    if (!fragments.empty() && composerTextIsBlank(fragments.back())) fragments.pop_back();
    return fragments;
}

CaptionContent captionFromComposed(std::vector<Fragment> fragments, std::vector<MentionFragment> mentions)
{
    while (!fragments.empty() && composerTextIsBlank(fragments.back())) fragments.pop_back();
    // When nothing but blanks was there, the mentions are discarded together with the fragments.
    if (fragments.empty()) return {};
    return CaptionContent{std::move(fragments), std::move(mentions)};
}

// A prepared attachment together with the path and name it came from. sendConfirmed needs the
// source to send a sole survivor again through sendOne, which works from a path and not from a
// prepared item.
struct ComposerSession::PreparedItem {
    std::shared_ptr<const OutboundAttachmentItem> item;
    PickedFile source;
};

ComposerSession::ComposerSession(ProviderContainer& scope, ComposerTarget target, QObject* parent)
    : QObject(parent), scope_(scope), target_(std::move(target))
{
}

ComposerSession::~ComposerSession() = default;

// The notifier is looked up on each call. Coroutines that wait on a send keep the returned pointer
// in a local, so the notifier stays alive until the send has ended.
std::shared_ptr<MessageNotifier> ComposerSession::chat() const
{
    return scope_.read(messageProvider(target_.chatId).notifier);
}

void ComposerSession::notice(ComposerNotice n, int arg) const
{
    if (onNotice) onNotice(n, arg);
}

// Starts the send and returns without waiting for it; the outcome says which path was taken, not
// whether anything was delivered. Staged files take precedence over a plain text send, and that
// path leaves the text draft provider, onSlashUse and the link preview alone.
ComposerSendOutcome ComposerSession::sendMessage(const ComposerDraft& draft)
{
    const QString to = target_.destinationId();
    if (to.isEmpty()) {
        notice(ComposerNotice::peerInfoMissing);
        return ComposerSendOutcome::blocked;
    }
    if (!staged().isEmpty()) {
        const CaptionContent caption = draft.mentions.empty() ? captionFromText(draft.text)
                                                              : captionFromComposed(draft.fragments, draft.mentions);
        // The list and the flag are copied before the tray is emptied below; read after that,
        // staged() would be empty and the flag false.
        const QList<PickedFile> files = staged();
        const bool original = sendOriginal_;
        // The hold is taken before the tray lets go of the files, so there is no moment at which
        // neither the tray nor this send claims them.
        std::shared_ptr<void> held = holdComposerFiles(scope_, files);
        // Weak: the scope may go before the send ends, and the files with it.
        std::weak_ptr<PastedFiles> pasted = scope_.read(pastedFilesProvider);
        setComposerAttachments(scope_, target_.chatId, {});
        sendOriginal_ = false;
        emit stagedChanged();
        // The lambda captures nothing and takes its values as parameters because it is a
        // coroutine: parameters are moved into its frame, whereas captures would die with the
        // temporary closure at the end of this statement. The hold is dropped before settle(), so
        // that settle() runs when this send no longer claims the files.
        fireAndForget("composer.sendStaged",
                      [](Task<void> sending, std::shared_ptr<void> held, std::weak_ptr<PastedFiles> pasted) -> Task<void> {
                          co_await std::move(sending);
                          held.reset();
                          if (std::shared_ptr<PastedFiles> files = pasted.lock()) files->settle();
                      }(handleDroppedFiles(files, caption, original), std::move(held), std::move(pasted)));
        return ComposerSendOutcome::sentStaged;
    }
    // Decides whether the draft's link preview goes along: a preview still in the draft after its
    // URL was deleted from the text is not sent.
    const bool hasUrl = UrlAutolinkSyntax::firstUrlIn(draft.text).has_value();
    if (!draft.mentions.empty()) {
        std::vector<Fragment> fragments = composerFragmentsForSend(draft.fragments);
        if (fragments.empty()) return ComposerSendOutcome::nothing;
        // Reported only after the emptiness test, so a draft that sends nothing does not count as
        // a use. It gets the text as typed, not the trimmed body.
        if (onSlashUse) onSlashUse(draft.text);
        fireAndForget("composer.sendComposed",
                      chat()->sendComposed(target_.chatType(), std::move(fragments), draft.mentions, to,
                                           hasUrl ? draft.linkPreview : std::nullopt));
    } else {
        const QString body = draft.text.trimmed();
        if (body.isEmpty()) return ComposerSendOutcome::nothing;
        if (onSlashUse) onSlashUse(draft.text);
        // Text with a URL goes through sendComposed even without mentions, as a single fragment,
        // because that call carries the preview; plain text takes sendText.
        if (hasUrl)
            fireAndForget("composer.sendComposed",
                          chat()->sendComposed(target_.chatType(), {TextFragment{body}}, {}, to, draft.linkPreview));
        else
            fireAndForget("composer.sendText", chat()->sendText(body, target_.chatType(), to));
    }
    // Both text paths end here, and the stored draft is cleared at once, without waiting for the
    // send to finish.
    scope_.read(chatComposerTextDraftProvider(target_.chatId).notifier)->setState(QString());
    if (onScrollToBottom) onScrollToBottom();
    return ComposerSendOutcome::sent;
}

// Sends the text exactly as given, with no trimming or test for blank text, and leaves the draft
// and the staged files as they are. True means the send was started.
bool ComposerSession::sendCommandText(const QString& text)
{
    const QString to = target_.destinationId();
    if (to.isEmpty()) {
        notice(ComposerNotice::peerInfoMissing);
        return false;
    }
    if (onSlashUse) onSlashUse(text);
    fireAndForget("composer.sendCommand", chat()->sendText(text, target_.chatType(), to));
    if (onScrollToBottom) onScrollToBottom();
    return true;
}

bool ComposerSession::sendSticker(const QString& packId, const QString& stickerId)
{
    const QString to = target_.destinationId();
    if (to.isEmpty()) {
        notice(ComposerNotice::peerInfoMissing);
        return false;
    }
    fireAndForget("composer.sendSticker", chat()->sendSticker(target_.chatType(), packId, stickerId, to));
    if (onScrollToBottom) onScrollToBottom();
    return true;
}

// Sends a typing signal at most once per kTypingIntervalMs. True means a signal was attempted,
// also when sendUplink threw: a lost signal is only logged, since nothing in the composer depends
// on it.
bool ComposerSession::sendTyping()
{
    const int64_t now = Clock::current().nowMs();
    // The first call passes because no time is stored yet; a later one passes again once exactly
    // one interval has gone by.
    if (lastTypingMs_ && now - *lastTypingMs_ < kTypingIntervalMs) return false;
    // Stored before the destination is checked, so a call without a destination also starts a new
    // interval.
    lastTypingMs_ = now;
    const QString to = target_.destinationId();
    if (to.isEmpty()) return false;
    Envelope envelope;
    envelope.event = QStringLiteral("typing.update");
    envelope.traceId = newUuidV4();
    envelope.emittedAt = now;
    envelope.chatId = target_.chatId;
    envelope.to = ChatRef{to, target_.chatType()};
    envelope.payload = Json{{"is_typing", true}};
    try {
        scope_.read(wsSendApiProvider)->sendUplink(envelope);
    } catch (const std::exception& e) {
        kComposerSessionLog.w("typing signal failed", e);
    }
    return true;
}

QList<PickedFile> ComposerSession::staged() const
{
    return scope_.read(chatComposerAttachmentDraftProvider(target_.chatId));
}

// Replaces the chat's staged list with the old and new files as far as they fit. The signal is
// sent even when none fitted; the notice then carries the limit, 10, as its number.
void ComposerSession::stageAttachments(const QList<PickedFile>& files)
{
    if (files.isEmpty()) return;
    const StagedResult result = stageWithinLimit(staged(), files);
    setComposerAttachments(scope_, target_.chatId, result.staged);
    emit stagedChanged();
    if (result.cutOff) notice(ComposerNotice::attachmentCapNotice, kComposerMaxAttachments);
}

void ComposerSession::removeStaged(int index)
{
    QList<PickedFile> list = staged();
    // The index comes from a view that may lag behind the list, so one out of range is ignored.
    if (index < 0 || index >= list.size()) return;
    list.removeAt(index);
    setComposerAttachments(scope_, target_.chatId, list);
    // Emptying the tray also ends the choice to send originals, so it does not carry over to the
    // next files staged.
    if (list.isEmpty()) sendOriginal_ = false;
    emit stagedChanged();
}

void ComposerSession::setSendOriginal(bool on)
{
    // An unchanged value sends no signal, so a view that writes the flag back while handling
    // stagedChanged does not loop.
    if (sendOriginal_ == on) return;
    sendOriginal_ = on;
    emit stagedChanged();
}

// Plain files are staged first and at once, so they take their places in the tray before any
// archive made from the dropped folders. The folders are zipped in the background.
void ComposerSession::stageDropped(const QList<PickedFile>& entries)
{
    if (entries.isEmpty()) return;
    const auto [folders, files] = partitionDroppedEntries(entries);
    stageAttachments(files);
    if (folders.isEmpty()) return;
    QStringList paths;
    for (const PickedFile& folder : folders) paths << folder.path;
    // The batch outlives nothing of the session: it asks whether the composer is still shown.
    QPointer<ComposerSession> self(this);
    ZipBatchHost host;
    // Both callbacks can be called after the session is gone; the QPointer is null by then, so the
    // batch sees an unmounted composer and its notices go nowhere.
    host.mounted = [self] { return self && self->isMounted(); };
    host.notify = [self](const ZipNotice& n) {
        if (self && self->onZipNotice) self->onZipNotice(n);
    };
    fireAndForget("composer.zipFolders", zipAndStageFolders(scope_, target_.chatId, paths, std::move(host)));
}

// Copied files win over image data when the clipboard offers both. The result tells whether the
// paste was taken, so it is true for copied files even if the composer is no longer shown, and
// false when there is no image or it could not be written.
Task<bool> ComposerSession::pasteFrom(QStringList copiedFiles, std::optional<std::pair<QByteArray, QString>> image)
{
    if (!copiedFiles.isEmpty()) {
        QList<PickedFile> files;
        // The paths are staged without sorting out folders, so a copied folder can reach the tray;
        // handleDroppedFiles leaves it out at send time.
        for (const QString& path : copiedFiles) files.push_back(pickedFileForPath(path));
        if (isMounted()) stageAttachments(files);
        co_return true;
    }
    if (!image) co_return false;
    const std::shared_ptr<PastedFiles> files = scope_.read(pastedFilesProvider);
    // Image data has no path, while the tray and the send work with paths, so it is written to a
    // file first.
    const std::optional<QString> path = files->write(target_.chatId, image->first, image->second, Clock::current().nowMs());
    if (!path) co_return false;
    QList<PickedFile> pasted;
    pasted.push_back(pickedFileForPath(*path));
    if (isMounted()) stageAttachments(pasted);
    // Not staged (the composer went meanwhile, or the tray was full): nothing needs it.
    files->settle();
    co_return true;
}

void ComposerSession::stagePicked(const std::optional<QString>& path)
{
    if (!path || path->isEmpty()) return;
    stageAttachments({pickedFileForPath(*path)});
}

// Sorts the entries once more at send time, since a staged path can be a folder. Folders are left
// out with a notice, and the remaining files still go out with the caption.
Task<void> ComposerSession::handleDroppedFiles(QList<PickedFile> entries, CaptionContent caption, bool original)
{
    if (target_.destinationId().isEmpty()) {
        notice(ComposerNotice::peerInfoMissing);
        co_return;
    }
    // No structured binding here: GCC 12 miscompiles them in coroutine frames.
    std::pair<QList<PickedFile>, QList<PickedFile>> parts = partitionDroppedEntries(entries);
    if (!parts.first.isEmpty() && isMounted()) notice(ComposerNotice::folderDropUnsupported);
    co_await sendConfirmed(std::move(parts.second), std::move(caption), original);
}

// GCC 12 may destroy a temporary of a coroutine's statement twice: the coroutines below keep
// every value in a named local at their top scope.
Task<void> ComposerSession::sendOne(QString path, QString name, CaptionContent caption, bool original)
{
    const bool image = isImageAttachmentName(name);
    const QFileInfo info(path);
    // -1 marks a path that is not a regular file, and nothing is sent for it. An empty file has
    // length 0 and is sent.
    const int64_t length = info.isFile() ? int64_t(info.size()) : -1;
    if (image) co_await sendImageAt(path, name, original, std::move(caption));
    else if (length >= 0) co_await sendFileFromPath(std::move(caption), name, path, length);
}

// One file goes straight to sendOne; several are prepared first and sent as one batch. Entries
// that could not be prepared are empty results, so one oversized file does not stop the rest.
Task<void> ComposerSession::sendConfirmed(QList<PickedFile> files, CaptionContent caption, bool original)
{
    QPointer<ComposerSession> self(this);
    std::vector<Task<std::optional<PreparedItem>>> pending;
    std::vector<std::optional<PreparedItem>> results;
    std::vector<std::shared_ptr<const OutboundAttachmentItem>> items;
    std::optional<PickedFile> lastSource;
    const QString to = target_.destinationId();
    if (files.isEmpty()) co_return;
    if (files.size() == 1) {
        co_await sendOne(files.front().path, files.front().name, std::move(caption), original);
        co_return;
    }
    for (const PickedFile& file : files) pending.push_back(prepareItem(file.path, file.name, original));
    // Awaiting in list order keeps the results in the order of the files, whatever time each one
    // takes.
    for (auto& task : pending) results.push_back(co_await std::move(task));
    if (!self || !isMounted()) co_return;
    // Two passes put images before files and keep the order within each kind: a.pdf, b.png, c.txt,
    // d.jpg become b.png, d.jpg, a.pdf, c.txt.
    for (const auto& r : results)
        if (r && r->item->kind() == OutboundAttachmentKind::image) items.push_back(r->item);
    for (const auto& r : results)
        if (r && r->item->kind() == OutboundAttachmentKind::file) items.push_back(r->item);
    // Matters only when one item is left, where the last source is also the only one. With three
    // files of which two failed, it is the source of the third.
    for (const auto& r : results)
        if (r) lastSource = r->source;
    if (items.empty()) co_return;
    // A sole survivor is sent as a single image or file message and not as a batch of one. sendOne
    // reads and prepares it again from its path.
    if (items.size() == 1) {
        co_await sendOne(lastSource->path, lastSource->name, std::move(caption), original);
        co_return;
    }
    if (to.isEmpty()) co_return;
    co_await sendBatch(std::move(items), std::move(caption));
}

// Takes items that are already prepared and ordered. Everything needed from the session is read
// before the wait; afterwards the session is used only if it still exists and is shown, while the
// log entry is written in either case.
Task<void> ComposerSession::sendBatch(std::vector<std::shared_ptr<const OutboundAttachmentItem>> items, CaptionContent caption)
{
    QPointer<ComposerSession> self(this);
    const std::shared_ptr<MessageNotifier> notifier = chat();
    const QString chatType = target_.chatType();
    const QString to = target_.destinationId();
    Task<void> send = notifier->sendAttachments(std::move(caption), chatType, std::move(items), to);
    if (onScrollToBottom) onScrollToBottom();
    try {
        co_await std::move(send);
    } catch (const std::exception& e) {
        kComposerSessionLog.w("attachments send failed", e);
        if (self && isMounted()) notice(ComposerNotice::attachmentsSendFailed);
    }
}

// The bytes to upload for an image: read whole, then compressed unless sent as the original.
static std::optional<std::pair<QByteArray, QString>> composerReadImage(const QString& path, const QString& mime, bool original,
                                                                const ComposerImageCompressor& compress)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray bytes = in.readAll();
    // Without a compressor set, the bytes go out as read, just as for an original.
    if (original || !compress) return std::make_pair(std::move(bytes), mime);
    return compress(std::move(bytes), mime);
}

std::optional<ComposerSession::PreparedItem> ComposerSession::prepareFileItem(const QString& path, const QString& name)
{
    const PickedFile file{path, name, 0};
    const QFileInfo info(file.path);
    if (!info.isFile()) return std::nullopt;
    // The limit is inclusive: 104857600 bytes pass, one more is refused.
    if (info.size() > kComposerMaxAttachmentBytes) {
        if (isMounted()) notice(ComposerNotice::fileTooLarge);
        return std::nullopt;
    }
    // The file is not read here; the item carries its path and length. The source keeps size 0,
    // which does no harm because sendConfirmed uses only its path and name.
    return PreparedItem{std::make_shared<OutboundFileItem>(file.name, file.path, mimeForFileExt(file.name), info.size()), file};
}

// Prepares one attachment, or gives none when it has to be left out. Names that are not images go
// to prepareFileItem; images are read and compressed on a worker, then measured.
Task<std::optional<ComposerSession::PreparedItem>> ComposerSession::prepareItem(QString path, QString name, bool original)
{
    QPointer<ComposerSession> self(this);
    const QString imagePath = path;
    const bool asOriginal = original;
    const QString mime = mimeForImageExt(name);
    // Copied so that the worker's closure holds no pointer to the session, which may be destroyed
    // while the image is being read.
    const ComposerImageCompressor compress = compressor;
    std::optional<std::pair<QByteArray, QString>> prepared;
    std::optional<QSize> size;
    const QFileInfo info(path);
    if (!isImageAttachmentName(name)) co_return prepareFileItem(path, name);
    // Measured on disk, before compression, so an image over the limit is refused even if
    // compressing would bring it below. This also keeps such a file from being read into memory.
    if (info.size() > kComposerMaxAttachmentBytes) {
        if (isMounted()) notice(ComposerNotice::imageTooLarge);
        co_return std::nullopt;
    }
    auto readImage = [imagePath, mime, asOriginal, compress] { return composerReadImage(imagePath, mime, asOriginal, compress); };
    Task<std::optional<std::pair<QByteArray, QString>>> reading = runOnWorker(std::move(readImage));
    prepared = co_await std::move(reading);
    if (!self || !prepared) co_return std::nullopt;
    // Width, height and byte count are taken from the prepared bytes, because compression may have
    // changed them from those of the file on disk.
    size = composerDecodedSize(prepared->first);
    const int64_t byteCount = prepared->first.size();
    if (!size) {
        if (isMounted()) notice(ComposerNotice::imageReadFailed);
        co_return std::nullopt;
    }
    PreparedItem item;
    item.item = std::make_shared<OutboundImageItem>(imagePath, prepared->first, prepared->second, size->width(), size->height(), byteCount);
    item.source = PickedFile{imagePath, name, byteCount};
    co_return item;
}

Task<void> ComposerSession::sendImageFromFile(PickedFile file, bool original, CaptionContent caption)
{
    return sendImageAt(file.path, file.name, original, std::move(caption));
}

Task<void> ComposerSession::sendImageAt(QString path, QString name, bool original, CaptionContent caption)
{
    QPointer<ComposerSession> self(this);
    const QString to = target_.destinationId();
    std::optional<PreparedItem> prepared;
    std::shared_ptr<const OutboundImageItem> image;
    if (to.isEmpty()) co_return;
    prepared = co_await prepareItem(path, name, original);
    if (!self || !prepared || !isMounted()) co_return;
    // The cast relies on the name passing isImageAttachmentName, which sendOne tests before it
    // comes here; for any other name prepareItem returns an OutboundFileItem.
    image = std::static_pointer_cast<const OutboundImageItem>(prepared->item);
    co_await sendPreparedImage(image, std::move(caption));
}

Task<void> ComposerSession::sendPreparedImage(std::shared_ptr<const OutboundImageItem> image, CaptionContent caption)
{
    QPointer<ComposerSession> self(this);
    const std::shared_ptr<MessageNotifier> notifier = chat();
    const QString chatType = target_.chatType();
    const QString to = target_.destinationId();
    // Height and width stand apart in this argument list, height before the path and width last,
    // so take care when editing it.
    Task<void> send = notifier->sendImage(image->bytes, std::move(caption), chatType, image->height, image->localPath,
                                          image->mime, to, image->width);
    if (onScrollToBottom) onScrollToBottom();
    try {
        co_await std::move(send);
    } catch (const std::exception& e) {
        kComposerSessionLog.w("image send failed", e);
        if (self && isMounted()) notice(ComposerNotice::imageSendFailed);
    }
}

Task<void> ComposerSession::sendFileFromPath(CaptionContent caption, QString name, QString path, int64_t size)
{
    QPointer<ComposerSession> self(this);
    const QString to = target_.destinationId();
    if (to.isEmpty()) co_return;
    // Checked here as well because a single file comes from sendOne without passing through
    // prepareFileItem.
    if (size > kComposerMaxAttachmentBytes) {
        if (isMounted()) notice(ComposerNotice::fileTooLarge);
        co_return;
    }
    const std::shared_ptr<MessageNotifier> notifier = chat();
    const QString chatType = target_.chatType();
    const QString mime = mimeForFileExt(name);
    if (onScrollToBottom) onScrollToBottom();
    try {
        // Called inside the try, so an exception thrown while starting the send gets the same log
        // entry and notice as one thrown while waiting.
        Task<void> send = notifier->sendFile(std::move(caption), chatType, name, mime, path, size, to);
        co_await std::move(send);
    } catch (const std::exception& e) {
        kComposerSessionLog.w("file send failed", e);
        if (self && isMounted()) notice(ComposerNotice::fileSendFailed);
    }
}

// Sends a finished recording. No bytes means the recording failed and gives its own notice; the
// duration is passed on unchecked, in seconds.
Task<void> ComposerSession::sendVoice(QByteArray bytes, int64_t durationSeconds)
{
    QPointer<ComposerSession> self(this);
    const QString to = target_.destinationId();
    if (to.isEmpty()) {
        if (isMounted()) notice(ComposerNotice::peerInfoMissing);
        co_return;
    }
    if (bytes.isEmpty()) {
        if (isMounted()) notice(ComposerNotice::recordFailed);
        co_return;
    }
    const std::shared_ptr<MessageNotifier> notifier = chat();
    const QString chatType = target_.chatType();
    // The type is fixed and not detected from the bytes, so the recorder has to deliver MP4 audio.
    const QString mime = QStringLiteral("audio/mp4");
    if (onScrollToBottom) onScrollToBottom();
    try {
        Task<void> send = notifier->sendVoice(std::move(bytes), chatType, durationSeconds, mime, to);
        co_await std::move(send);
    } catch (const std::exception& e) {
        kComposerSessionLog.w("voice send failed", e);
        if (self && isMounted()) notice(ComposerNotice::voiceSendFailed);
    }
}
