/*
 * Pages older messages into a list that this class does not own: one callback loads a page, the
 * other returns the current list. Both searches go through loadOlderNow, request pages one after
 * another and read the list again after each. They stop on success, at the page limit or when a
 * page adds nothing.
 */
#include "app/features/chat/logic/room/room_history_pager.h"

#include "app/features/chat/logic/room/transcript_follow.h"
#include "platform/log/logger.h"

std::shared_ptr<RoomHistoryPager> RoomHistoryPager::create(LoadOlder loadOlder, Messages messages)
{
    return std::shared_ptr<RoomHistoryPager>(new RoomHistoryPager(std::move(loadOlder), std::move(messages)));
}

Task<void> RoomHistoryPager::loadOlderNow()
{
    // Holds the pager until the coroutine ends, since its owner may let go while the page is
    // loading and loading_ is written afterwards.
    auto keep = shared_from_this();
    if (loading_) co_return;
    loading_ = true;
    try {
        co_await loadOlder_();
    } catch (const std::exception& e) {
        // A failed page is logged and not rethrown, so callers notice it only by the list not
        // growing.
        debugPrint(std::string("[chat_room] older page failed: ") + e.what());
    }
    loading_ = false;
}

std::optional<qsizetype> RoomHistoryPager::indexOfId(const QList<Message>& messages, const QString& id)
{
    // Messages without an id hold an empty string, so searching for an empty id would match one of
    // them.
    if (id.isEmpty()) return std::nullopt;
    for (qsizetype i = 0; i < messages.size(); ++i)
        if (messages.at(i).id == id) return i;
    return std::nullopt;
}

Task<std::optional<qsizetype>> RoomHistoryPager::findLoading(QString messageId)
{
    auto keep = shared_from_this();
    std::optional<qsizetype> at = indexOfId(messages_(), messageId);
    for (int pages = 0; !at && pages < TranscriptFollow::kMaxLocatePages; ++pages) {
        const qsizetype before = messages_().size();
        ++pagesRequested_;
        co_await loadOlderNow();
        const QList<Message> now = messages_();
        // An unchanged size means no progress, be it the start of the history or a failed load,
        // and ends the search before the limit.
        if (now.size() == before) break;
        at = indexOfId(now, messageId);
    }
    co_return at;
}

Task<void> RoomHistoryPager::loadBackTo(int64_t watermarkMs)
{
    auto keep = shared_from_this();
    // Looks through the whole list for a message at or before the watermark, so it does not depend
    // on the list's order. An empty list counts as not reached.
    auto reached = [&] {
        for (const Message& m : messages_())
            if (m.emittedAt <= watermarkMs) return true;
        return false;
    };
    for (int pages = 0; !reached() && pages < TranscriptFollow::kMaxLocatePages; ++pages) {
        const qsizetype before = messages_().size();
        ++pagesRequested_;
        co_await loadOlderNow();
        if (messages_().size() == before) break;
    }
}
