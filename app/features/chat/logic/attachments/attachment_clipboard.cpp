/*
 * Finds a file for an attachment and hands its path to the platform's clipboard writer. copy()
 * queues copyNow() on the serial chain, which calls resolvePath() and then the writer. A shared
 * flag tells the delayed "preparing" callback whether the file has been found. The object must
 * outlive its running copies, since they use its members after each wait.
 */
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

// A copy already on disk wins over the cache, which is asked only when there is a non-empty URL. A
// failed fetch is logged and treated as no file, but an exception from the staging step below goes
// on to the caller.
Task<std::optional<QString>> AttachmentClipboard::resolvePath(ClipboardCopyRequest request)
{
    std::optional<QString> source = existingAttachmentPath(request.downloadedCopy, request.localPath);
    if (!source && request.url && !request.url->isEmpty() && cache_) {
        try {
            // Tasks named before awaiting: GCC 12 may destroy a temporary of a co_await operand twice.
            auto fetching = cache_->getOrFetch(*request.url, request.fileName);
            source = co_await std::move(fetching);
        } catch (const std::exception& e) {
            kAttachmentClipboardLog.w("cannot fetch the attachment", e);
        }
    }
    if (!source) co_return std::nullopt;
    co_return clipboardPathFor(tempDir_, request.fileName, *source);
}

// The flag is set before the write and even when no file was found, so onPreparing reports only
// waiting for the file, not a slow clipboard.
Task<bool> AttachmentClipboard::copyNow(ClipboardCopyRequest request, std::shared_ptr<bool> resolved)
{
    auto resolving = resolvePath(request);
    const std::optional<QString> path = co_await std::move(resolving);
    *resolved = true;
    if (!path) co_return false;
    QStringList paths{*path};
    auto writing = writer_(std::move(paths));
    co_return co_await std::move(writing);
}

Task<bool> AttachmentClipboard::copy(ClipboardCopyRequest request, std::function<void()> onPreparing)
{
    auto resolved = std::make_shared<bool>(false);
    // Started before the copy joins the chain, so the 450 ms include time spent behind earlier
    // copies: a small local file can still trigger the callback while a long download is ahead of
    // it.
    TimerHandle preparing = Clock::current().schedule(kPreparingDelayMs, [resolved, onPreparing] {
        if (!*resolved && onPreparing) onPreparing();
    });
    auto step = [this, request, resolved] { return copyNow(request, resolved); };
    try {
        auto running = chain_.run(step);
        co_return co_await std::move(running);
    } catch (const std::exception& e) {
        // Failures from staging or the writer end here and become false, so callers need only
        // check the result.
        kAttachmentClipboardLog.w("cannot copy the attachment", e);
        co_return false;
    }
}
