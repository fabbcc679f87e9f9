// Read marks: the local mark, the throttled "message.read" uplink with its re-send after a
// reconnect, and marks made on the user's other devices.
#include "app/features/chat/logic/chat_list/chat_list_notifier.h"
#include "app/features/chat/logic/chat_list/chat_list_support.h"

using chat_list_detail::bestEffort;
using chat_list_detail::logFailure;

// Stores the read mark first, then clears the row and its cached copy, and last tells the service
// through emitReadUplink. The state can change during every wait, so liveness and the row are
// checked again after each one.
Task<void> ChatListNotifier::markChatRead(QString chatId)
{
    // Keeps the object in memory across the waits; it can still be disposed meanwhile, which is
    // what live() tests.
    auto self = shared_from_this();
    auto cursors = deps_.cursors;
    if (!state().find(chatId) || !cursors || ownUserId().isEmpty()) co_return;
    std::optional<int64_t> latest;
    try {
        latest = co_await cursors->latestEmittedAt(chatId);
    } catch (...) {
        logFailure("[chats] markChatRead latestEmittedAt failed: ", std::current_exception());
    }
    if (!live()) co_return;
    // Looked up afresh: the pointer leads into the state's index and must not be carried over a
    // wait.
    const Chat* row = state().find(chatId);
    if (!row) co_return;
    // The newest stored message decides, and the row's own time stands in when there is none or
    // the lookup failed: stored 1700 and row 1500 give 1700, no stored message gives 1500.
    const int64_t mark = latest.value_or(row->lastMessageEmittedAt);
    if (mark <= 0) co_return;
    try {
        co_await cursors->markRead(chatId, mark);
    } catch (...) {
        logFailure("[chats] markChatRead markRead failed: ", std::current_exception());
        // Without a stored mark the row keeps its count and nothing is sent, so the chat can be
        // marked again.
        co_return;
    }
    if (!live()) co_return;
    row = state().find(chatId);
    if (!row) co_return;
    replaceRow(row->copyWith({.mentionedMe = false, .unreadCount = 0}), false);
    if (deps_.cache)
        bestEffort(deps_.cache, deps_.cache->applyMarkRead(chatId), "[chats] cache applyMarkRead failed: ");
    emitReadUplink(chatId, mark);
}

Task<void> ChatListNotifier::markAllRead()
{
    auto self = shared_from_this();
    auto cursors = deps_.cursors;
    if (!cursors || ownUserId().isEmpty()) co_return;
    // The ids are collected before the first wait, because the state's items may be replaced while
    // the loop runs.
    QList<QString> ids;
    for (const Chat& chat : state().items) {
        if (chat.unreadCount > 0) ids.push_back(chat.id);
    }
    if (ids.isEmpty()) co_return;
    for (const QString& id : ids) {
        if (!live()) co_return;
        const Chat* row = state().find(id);
        if (!row) continue;
        // Copied out now, since row may dangle once latestEmittedAt has been awaited.
        const int64_t rowTime = row->lastMessageEmittedAt;
        std::optional<int64_t> latest;
        try {
            latest = co_await cursors->latestEmittedAt(id);
        } catch (...) {
            logFailure("[chats] markAllRead latestEmittedAt failed (" + id.toStdString() + "): ",
                       std::current_exception());
        }
        const int64_t mark = latest.value_or(rowTime);
        if (mark < 1) continue;
        try {
            co_await cursors->markRead(id, mark);
        } catch (...) {
            logFailure("[chats] markAllRead markRead failed (" + id.toStdString() + "): ", std::current_exception());
        }
        if (!live()) co_return;
        emitReadUplink(id, mark);
    }
    if (!live()) co_return;
    // The rows are cleared in one state change after the loop, not one per chat.
    QList<Chat> items = state().items;
    for (Chat& chat : items) {
        if (chat.unreadCount > 0) chat = chat.copyWith({.mentionedMe = false, .unreadCount = 0});
    }
    setState(state().copyWith({.items = std::move(items)}));
    if (!deps_.cache) co_return;
    for (const QString& id : ids) {
        bestEffort(deps_.cache, deps_.cache->applyMarkRead(id),
                   ("[chats] cache applyMarkRead failed (" + id.toStdString() + "): ").c_str());
    }
}

// Sends the first mark at once and opens a window of kReadThrottleMs; later marks inside it only
// raise the pending one. With 100 sent at 0 ms, then 120 at 500 ms and 110 at 900 ms, the pending
// mark is 120 and goes out when the window closes at 2000 ms.
void ChatListNotifier::emitReadUplink(const QString& chatId, int64_t mark)
{
    if (mark <= 0) return;
    if (readTimers_.count(chatId)) {
        if (mark > pendingMarks_.value(chatId, 0)) {
            // A chat is queued once, at its first pending mark; raising the mark keeps its place
            // in the re-send order.
            if (!pendingMarks_.contains(chatId)) pendingOrder_.push_back(chatId);
            pendingMarks_.insert(chatId, mark);
        }
        return;
    }
    // An unsent mark opens no window, so the next one is tried without delay.
    if (!sendReadFrame(chatId, mark)) return;
    std::weak_ptr<ChatListNotifier> weak = weak_from_this();
    readTimers_[chatId] = Clock::current().schedule(kReadThrottleMs, [weak, chatId] {
        if (auto self = weak.lock()) self->readWindowClosed(chatId);
    });
}

void ChatListNotifier::readWindowClosed(const QString& chatId)
{
    // Moved out first: erasing the running timer's own handle from inside its callback.
    auto it = readTimers_.find(chatId);
    if (it != readTimers_.end()) {
        TimerHandle finished = std::move(it->second);
        readTimers_.erase(it);
        (void)finished;
    }
    if (!live()) return;
    // A pending mark no higher than the one sent is simply dropped. One that should go out but
    // cannot stays pending for resyncReadsOnReconnect.
    if (pendingMarks_.contains(chatId)) {
        const int64_t pending = pendingMarks_.value(chatId);
        if (pending > sentMarks_.value(chatId, 0) && !sendReadFrame(chatId, pending)) return;
    }
    pendingMarks_.remove(chatId);
    pendingOrder_.removeAll(chatId);
}

bool ChatListNotifier::sendReadFrame(const QString& chatId, int64_t mark)
{
    // Marks sent on one connection only rise: after 120, both 120 and 110 are refused.
    if (sentMarks_.value(chatId, 0) >= mark) return false;
    auto ws = deps_.ws;
    if (!ws || !ws->isConnected()) return false;
    try {
        Envelope frame;
        frame.event = QStringLiteral("message.read");
        frame.emittedAt = Clock::current().nowMs();
        frame.chatId = chatId;
        frame.payload = Json{{"last_read_emitted_at", mark}};
        ws->sendUplink(frame);
    } catch (...) {
        logFailure("[chats] emit message.read failed (" + chatId.toStdString() + "): ", std::current_exception());
        return false;
    }
    // Recorded only once sendUplink has returned, so a throwing send does not block another try
    // with the same mark.
    sentMarks_.insert(chatId, mark);
    return true;
}

void ChatListNotifier::resyncReadsOnReconnect()
{
    // What was sent before the reconnect no longer counts; otherwise a pending mark not above it
    // would be refused below.
    sentMarks_.clear();
    if (pendingMarks_.isEmpty()) return;
    // Iterates over a copy, because sent chats are removed from pendingOrder_ inside the loop.
    // Those that fail again keep their marks.
    const QList<QString> order = pendingOrder_;
    for (const QString& chatId : order) {
        if (!pendingMarks_.contains(chatId)) continue;
        if (sendReadFrame(chatId, pendingMarks_.value(chatId))) {
            pendingMarks_.remove(chatId);
            pendingOrder_.removeAll(chatId);
        }
    }
}

// Takes over a mark made elsewhere and counts again what is still unread after it. The mark is
// stored even if the chat has no row here, and it is not sent back to the service.
Task<void> ChatListNotifier::applyRemoteRead(QString chatId, int64_t lastReadMs)
{
    auto self = shared_from_this();
    auto cursors = deps_.cursors;
    const QString me = ownUserId();
    if (lastReadMs <= 0 || !cursors || me.isEmpty()) co_return;
    try {
        co_await cursors->markRead(chatId, lastReadMs);
    } catch (...) {
        logFailure("[chats] applyRemoteRead markRead failed: ", std::current_exception());
        co_return;
    }
    if (!live()) co_return;
    int64_t unread = 0;
    const std::vector<QString> one{chatId};
    try {
        const QMap<QString, int64_t> counts = co_await cursors->unreadCounts(one, me);
        unread = counts.value(chatId, 0);
    } catch (...) {
        logFailure("[chats] applyRemoteRead unread recompute failed: ", std::current_exception());
    }
    if (!live()) co_return;
    // The mention flag survives only while messages remain unread: with 2 left it stays as it was,
    // with 0 it is cleared.
    if (const Chat* row = state().find(chatId))
        replaceRow(row->copyWith({.mentionedMe = unread != 0 && row->mentionedMe, .unreadCount = unread}), false);
}
