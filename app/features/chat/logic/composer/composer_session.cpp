#include "app/features/chat/logic/composer/composer_session.h"

#include "app/core/markdown/markdown_syntaxes.h"
#include "app/core/models/envelope.h"
#include "app/core/network/hub/ws_send_api.h"
#include "app/core/providers/ws_provider.h"
#include "app/features/chat/logic/composer/composer_attachments.h"
#include "app/features/chat/logic/messages/message_notifier.h"
#include "app/features/chat/logic/outbound/outbound_attachment_item.h"
#include "platform/async/fire_and_forget.h"
#include "platform/async/worker.h"
#include "platform/ids/ids.h"
#include "platform/log/logger.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPointer>
#include <QSaveFile>

#include <algorithm>

namespace {

constexpr Logger kComposerSessionLog("composer");

bool composerTextIsBlank(const Fragment& f)
{
    const auto* text = f.as<TextFragment>();
    return text && text->text.trimmed().isEmpty();
}

// Width and height of encoded image bytes; none when they do not decode.
std::optional<QSize> composerDecodedSize(const QByteArray& bytes)
{
    QImage image;
    if (!image.loadFromData(bytes)) return std::nullopt;
    return image.size();
}

} // namespace

ComposerNoticeKind composerNoticeKind(ComposerNotice notice)
{
    switch (notice) {
    case ComposerNotice::folderDropUnsupported: return ComposerNoticeKind::warning;
    case ComposerNotice::attachmentCapNotice:
    case ComposerNotice::clipboardNoImage: return ComposerNoticeKind::info;
    default: return ComposerNoticeKind::error;
    }
}

std::pair<QByteArray, QString> compressImageForUpload(QByteArray bytes, QString mime)
{
    if (mime == QLatin1String("image/gif")) return {std::move(bytes), std::move(mime)};
    QImage image;
    if (!image.loadFromData(bytes)) return {std::move(bytes), std::move(mime)};
    const int longEdge = std::max(image.width(), image.height());
    if (longEdge <= 1920 && bytes.size() <= 512'000) return {std::move(bytes), std::move(mime)};
    if (longEdge > 1920) image = image.scaled(QSize(1920, 1920), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const bool alpha = image.hasAlphaChannel();
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, alpha ? "PNG" : "JPEG", alpha ? -1 : 85) || out.size() >= bytes.size())
        return {std::move(bytes), std::move(mime)};
    return {std::move(out), alpha ? QStringLiteral("image/png") : QStringLiteral("image/jpeg")};
}

CaptionContent captionFromText(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return {};
    return CaptionContent{{TextFragment{trimmed}}, {}};
}

std::vector<Fragment> composerFragmentsForSend(std::vector<Fragment> fragments)
{
    if (!fragments.empty() && composerTextIsBlank(fragments.back())) fragments.pop_back();
    return fragments;
}

CaptionContent captionFromComposed(std::vector<Fragment> fragments, std::vector<MentionFragment> mentions)
{
    while (!fragments.empty() && composerTextIsBlank(fragments.back())) fragments.pop_back();
    if (fragments.empty()) return {};
    return CaptionContent{std::move(fragments), std::move(mentions)};
}

struct ComposerSession::PreparedItem {
    std::shared_ptr<const OutboundAttachmentItem> item;
    PickedFile source;
};

ComposerSession::ComposerSession(ProviderContainer& scope, ComposerTarget target, QObject* parent)
    : QObject(parent), scope_(scope), target_(std::move(target))
{
}

ComposerSession::~ComposerSession() = default;

std::shared_ptr<MessageNotifier> ComposerSession::chat() const
{
    return scope_.read(messageProvider(target_.chatId).notifier);
}

void ComposerSession::notice(ComposerNotice n, int arg) const
{
    if (onNotice) onNotice(n, arg);
}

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
        const QList<PickedFile> files = staged();
        const bool original = sendOriginal_;
        scope_.read(chatComposerAttachmentDraftProvider(target_.chatId).notifier)->setState({});
        sendOriginal_ = false;
        emit stagedChanged();
        fireAndForget("composer.sendStaged", handleDroppedFiles(files, caption, original));
        return ComposerSendOutcome::sentStaged;
    }
    const bool hasUrl = UrlAutolinkSyntax::firstUrlIn(draft.text).has_value();
    if (!draft.mentions.empty()) {
        std::vector<Fragment> fragments = composerFragmentsForSend(draft.fragments);
        if (fragments.empty()) return ComposerSendOutcome::nothing;
        if (onSlashUse) onSlashUse(draft.text);
        fireAndForget("composer.sendComposed",
                      chat()->sendComposed(target_.chatType(), std::move(fragments), draft.mentions, to));
    } else {
        const QString body = draft.text.trimmed();
        if (body.isEmpty()) return ComposerSendOutcome::nothing;
        if (onSlashUse) onSlashUse(draft.text);
        if (hasUrl)
            fireAndForget("composer.sendComposed",
                          chat()->sendComposed(target_.chatType(), {TextFragment{body}}, {}, to));
        else
            fireAndForget("composer.sendText", chat()->sendText(body, target_.chatType(), to));
    }
    scope_.read(chatComposerTextDraftProvider(target_.chatId).notifier)->setState(QString());
    if (onScrollToBottom) onScrollToBottom();
    return ComposerSendOutcome::sent;
}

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

bool ComposerSession::sendTyping()
{
    const int64_t now = Clock::current().nowMs();
    if (lastTypingMs_ && now - *lastTypingMs_ < kTypingIntervalMs) return false;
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

void ComposerSession::stageAttachments(const QList<PickedFile>& files)
{
    if (files.isEmpty()) return;
    const StagedResult result = stageWithinLimit(staged(), files);
    scope_.read(chatComposerAttachmentDraftProvider(target_.chatId).notifier)->setState(result.staged);
    emit stagedChanged();
    if (result.cutOff) notice(ComposerNotice::attachmentCapNotice, kComposerMaxAttachments);
}

void ComposerSession::removeStaged(int index)
{
    QList<PickedFile> list = staged();
    if (index < 0 || index >= list.size()) return;
    list.removeAt(index);
    scope_.read(chatComposerAttachmentDraftProvider(target_.chatId).notifier)->setState(list);
    if (list.isEmpty()) sendOriginal_ = false;
    emit stagedChanged();
}

void ComposerSession::setSendOriginal(bool on)
{
    if (sendOriginal_ == on) return;
    sendOriginal_ = on;
    emit stagedChanged();
}

void ComposerSession::stageDropped(const QList<PickedFile>& entries)
{
    if (entries.isEmpty()) return;
    const auto [folders, files] = partitionDroppedEntries(entries);
    stageAttachments(files);
    // Zipping folders into archives belongs to the media work; until it is bound they are refused.
    if (!folders.isEmpty()) notice(ComposerNotice::folderDropUnsupported);
}

Task<bool> ComposerSession::pasteFrom(QStringList copiedFiles, std::optional<std::pair<QByteArray, QString>> image)
{
    if (!copiedFiles.isEmpty()) {
        QList<PickedFile> files;
        for (const QString& path : copiedFiles) files.push_back(pickedFileForPath(path));
        if (isMounted()) stageAttachments(files);
        co_return true;
    }
    if (!image) co_return false;
    const QString path = pastedImagePath(QDir::tempPath(), Clock::current().nowMs(), image->second);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(image->first) != image->first.size() || !file.commit())
        co_return false;
    QList<PickedFile> pasted;
    pasted.push_back(pickedFileForPath(path));
    if (isMounted()) stageAttachments(pasted);
    co_return true;
}

void ComposerSession::stagePicked(const std::optional<QString>& path)
{
    if (!path || path->isEmpty()) return;
    stageAttachments({pickedFileForPath(*path)});
}

Task<void> ComposerSession::handleDroppedFiles(QList<PickedFile> entries, CaptionContent caption, bool original)
{
    if (target_.destinationId().isEmpty()) {
        notice(ComposerNotice::peerInfoMissing);
        co_return;
    }
    auto [folders, files] = partitionDroppedEntries(entries);
    if (!folders.isEmpty() && isMounted()) notice(ComposerNotice::folderDropUnsupported);
    co_await sendConfirmed(std::move(files), std::move(caption), original);
}

Task<void> ComposerSession::sendConfirmed(QList<PickedFile> files, CaptionContent caption, bool original)
{
    if (files.isEmpty()) co_return;
    QPointer<ComposerSession> self(this);
    if (files.size() == 1) {
        const PickedFile file = files.front();
        if (isImageAttachmentName(file.name)) {
            co_await sendImageFromFile(file, original, std::move(caption));
            co_return;
        }
        const QFileInfo info(file.path);
        if (!info.isFile()) co_return;
        co_await sendFileFromPath(std::move(caption), file.name, file.path, info.size());
        co_return;
    }
    std::vector<Task<std::optional<PreparedItem>>> pending;
    for (const PickedFile& file : files) pending.push_back(prepareItem(file, original));
    std::vector<std::optional<PreparedItem>> results;
    for (auto& task : pending) results.push_back(co_await std::move(task));
    if (!self || !isMounted()) co_return;
    std::vector<std::shared_ptr<const OutboundAttachmentItem>> items;
    std::optional<PickedFile> lastSource;
    for (const auto& r : results)
        if (r && r->item->kind() == OutboundAttachmentKind::image) items.push_back(r->item);
    for (const auto& r : results)
        if (r && r->item->kind() == OutboundAttachmentKind::file) items.push_back(r->item);
    for (const auto& r : results)
        if (r) lastSource = r->source;
    if (items.empty()) co_return;
    if (items.size() == 1) {
        QList<PickedFile> single;
        single.push_back(*lastSource);
        co_await sendConfirmed(std::move(single), std::move(caption), original);
        co_return;
    }
    const QString to = target_.destinationId();
    if (to.isEmpty()) co_return;
    Task<void> send = chat()->sendAttachments(std::move(caption), target_.chatType(), std::move(items), to);
    if (onScrollToBottom) onScrollToBottom();
    try {
        co_await std::move(send);
    } catch (const std::exception& e) {
        kComposerSessionLog.w("attachments send failed", e);
        if (self && isMounted()) notice(ComposerNotice::attachmentsSendFailed);
    }
}

Task<std::optional<ComposerSession::PreparedItem>> ComposerSession::prepareItem(PickedFile file, bool original)
{
    QPointer<ComposerSession> self(this);
    const QFileInfo info(file.path);
    if (isImageAttachmentName(file.name)) {
        if (info.size() > kComposerMaxAttachmentBytes) {
            if (isMounted()) notice(ComposerNotice::imageTooLarge);
            co_return std::nullopt;
        }
        const QString mime = mimeForImageExt(file.name);
        const ComposerImageCompressor compress = compressor;
        const QString path = file.path;
        auto prepared = co_await runOnWorker([path, mime, original, compress]() -> std::optional<std::pair<QByteArray, QString>> {
            QFile in(path);
            if (!in.open(QIODevice::ReadOnly)) return std::nullopt;
            QByteArray bytes = in.readAll();
            if (original || !compress) return std::make_pair(std::move(bytes), mime);
            return compress(std::move(bytes), mime);
        });
        if (!self) co_return std::nullopt;
        if (!prepared) co_return std::nullopt;
        const auto size = composerDecodedSize(prepared->first);
        if (!size) {
            if (isMounted()) notice(ComposerNotice::imageReadFailed);
            co_return std::nullopt;
        }
        const int64_t bytes = prepared->first.size();
        co_return PreparedItem{std::make_shared<OutboundImageItem>(file.path, std::move(prepared->first), prepared->second,
                                                                   size->width(), size->height(), bytes),
                               file};
    }
    if (!info.isFile()) co_return std::nullopt;
    if (info.size() > kComposerMaxAttachmentBytes) {
        if (isMounted()) notice(ComposerNotice::fileTooLarge);
        co_return std::nullopt;
    }
    co_return PreparedItem{std::make_shared<OutboundFileItem>(file.name, file.path, mimeForFileExt(file.name), info.size()), file};
}

Task<void> ComposerSession::sendImageFromFile(PickedFile file, bool original, CaptionContent caption)
{
    QPointer<ComposerSession> self(this);
    const QString to = target_.destinationId();
    if (to.isEmpty()) co_return;
    if (QFileInfo(file.path).size() > kComposerMaxAttachmentBytes) {
        if (isMounted()) notice(ComposerNotice::imageTooLarge);
        co_return;
    }
    auto prepared = co_await prepareItem(file, original);
    if (!self || !prepared || !isMounted()) co_return;
    const auto* image = static_cast<const OutboundImageItem*>(prepared->item.get());
    Task<void> send = chat()->sendImage(image->bytes, std::move(caption), target_.chatType(), image->height, file.path,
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
    if (size > kComposerMaxAttachmentBytes) {
        if (isMounted()) notice(ComposerNotice::fileTooLarge);
        co_return;
    }
    if (onScrollToBottom) onScrollToBottom();
    try {
        co_await chat()->sendFile(std::move(caption), target_.chatType(), name, mimeForFileExt(name), path, size, to);
    } catch (const std::exception& e) {
        kComposerSessionLog.w("file send failed", e);
        if (self && isMounted()) notice(ComposerNotice::fileSendFailed);
    }
}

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
    if (onScrollToBottom) onScrollToBottom();
    try {
        co_await chat()->sendVoice(std::move(bytes), target_.chatType(), durationSeconds, QStringLiteral("audio/mp4"), to);
    } catch (const std::exception& e) {
        kComposerSessionLog.w("voice send failed", e);
        if (self && isMounted()) notice(ComposerNotice::voiceSendFailed);
    }
}
