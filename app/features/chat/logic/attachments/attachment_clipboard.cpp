#include "app/features/chat/logic/attachments/attachment_clipboard.h"

#include "app/features/chat/logic/attachments/attachment_files.h"
#include "platform/log/logger.h"
#include "platform/time/clock.h"

namespace {

constexpr Logger kAttachmentClipboardLog{"attachments.clipboard"};

} // namespace

AttachmentClipboard::AttachmentClipboard(std::shared_ptr<OpenFileCache> cache, QString tempDir, FilesWriter writer)
    : cache_(std::move(cache)), tempDir_(std::move(tempDir)), writer_(std::move(writer))
{
}

Task<std::optional<QString>> AttachmentClipboard::resolvePath(ClipboardCopyRequest request)
{
    std::optional<QString> source = existingAttachmentPath(request.downloadedCopy, request.localPath);
    if (!source && request.url && !request.url->isEmpty() && cache_) {
        try {
            source = co_await cache_->getOrFetch(*request.url, request.fileName);
        } catch (const std::exception& e) {
            kAttachmentClipboardLog.w("cannot fetch the attachment", e);
        }
    }
    if (!source) co_return std::nullopt;
    co_return clipboardPathFor(tempDir_, request.fileName, *source);
}

Task<bool> AttachmentClipboard::copyNow(ClipboardCopyRequest request, std::shared_ptr<bool> resolved)
{
    const std::optional<QString> path = co_await resolvePath(request);
    *resolved = true;
    if (!path) co_return false;
    QStringList paths{*path};
    co_return co_await writer_(std::move(paths));
}

Task<bool> AttachmentClipboard::copy(ClipboardCopyRequest request, std::function<void()> onPreparing)
{
    auto resolved = std::make_shared<bool>(false);
    TimerHandle preparing = Clock::current().schedule(kPreparingDelayMs, [resolved, onPreparing] {
        if (!*resolved && onPreparing) onPreparing();
    });
    auto step = [this, request, resolved] { return copyNow(request, resolved); };
    try {
        co_return co_await chain_.run(step);
    } catch (const std::exception& e) {
        kAttachmentClipboardLog.w("cannot copy the attachment", e);
        co_return false;
    }
}
