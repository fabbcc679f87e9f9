#pragma once
// Older history for the chat room: one page at a time (the scroll trigger and every locate
// share the flag), paging back until a message is in the list, and paging back to a read
// watermark for the first unread message. Owned through a shared pointer so a page load
// that outlives the screen finishes harmlessly.
//
//   auto pager = RoomHistoryPager::create([chat] { return chat->loadOlder(); }, [chat] { return chat->state().items; });
//   std::optional<qsizetype> at = co_await pager->findLoading(messageId);

#include "app/core/models/message.h"
#include "platform/async/task.h"

#include <QList>

#include <functional>
#include <memory>
#include <optional>

class RoomHistoryPager : public std::enable_shared_from_this<RoomHistoryPager> {
public:
    using LoadOlder = std::function<Task<void>()>;
    using Messages = std::function<QList<Message>()>;

    static std::shared_ptr<RoomHistoryPager> create(LoadOlder loadOlder, Messages messages);

    bool loading() const { return loading_; }
    // One page unless one is loading already; the flag clears also when the load fails.
    Task<void> loadOlderNow();
    // The position of the message with that server id, loading up to 12 older pages while it
    // is missing and the history still grows; none when it stays missing.
    Task<std::optional<qsizetype>> findLoading(QString messageId);
    // Loads older pages (up to 12, while they add messages) until a loaded message was sent at
    // or before the watermark.
    Task<void> loadBackTo(int64_t watermarkMs);
    // Pages requested by findLoading and loadBackTo so far (tests).
    int pagesRequested() const { return pagesRequested_; }

private:
    RoomHistoryPager(LoadOlder loadOlder, Messages messages) : loadOlder_(std::move(loadOlder)), messages_(std::move(messages)) {}
    static std::optional<qsizetype> indexOfId(const QList<Message>& messages, const QString& id);

    LoadOlder loadOlder_;
    Messages messages_;
    bool loading_ = false;
    int pagesRequested_ = 0;
};
