/*
 * Drains a one-shot preview task into a completer, so that its single outcome, value or failure,
 * can be awaited repeatedly.
 */
#include "app/features/chat/logic/outbound/shared_link_preview.h"

#include "platform/async/fire_and_forget.h"

namespace {

Task<void> settle(Task<std::optional<LinkPreviewFragment>> task, Completer<std::optional<LinkPreviewFragment>> done)
{
    try {
        done.complete(co_await std::move(task));
    } catch (...) {
        // Handing the exception to the completer makes it surface at whoever awaits value(), not
        // in the detached coroutine.
        done.completeError(std::current_exception());
    }
}

} // namespace

SharedLinkPreview SharedLinkPreview::from(Task<std::optional<LinkPreviewFragment>> task)
{
    SharedLinkPreview shared;
    fireAndForget("outbound.linkPreview", settle(std::move(task), shared.done_));
    return shared;
}

SharedLinkPreview SharedLinkPreview::ready(std::optional<LinkPreviewFragment> value)
{
    SharedLinkPreview shared;
    shared.done_.complete(std::move(value));
    return shared;
}
