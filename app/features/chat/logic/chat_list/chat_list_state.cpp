/*
 * Makes changed copies of the list state and answers lookups on it. Both the constructor and
 * copyWith set the rows through one path, which rebuilds the id index that find relies on.
 */
#include "app/features/chat/logic/chat_list/chat_list_state.h"

ChatListState::ChatListState(Changes fields)
{
    ChatListState base;
    *this = base.copyWith(std::move(fields));
}

QHash<QString, Chat> ChatListState::indexOf(const QList<Chat>& items)
{
    QHash<QString, Chat> index;
    index.reserve(items.size());
    for (const Chat& chat : items) index.insert(chat.id, chat);
    return index;
}

ChatListState ChatListState::copyWith(Changes c) const
{
    ChatListState next = *this;
    // Rows and index must change together, or find would return rows that are no longer listed.
    if (c.items) {
        next.items = std::move(*c.items);
        next.itemsById = indexOf(next.items);
    }
    if (c.loading) next.loading = *c.loading;
    if (c.loadingMore) next.loadingMore = *c.loadingMore;
    // Two levels of optional: an empty outer value keeps the cursor, while a set outer value with
    // nothing inside clears it.
    if (c.nextBefore) next.nextBefore = std::move(*c.nextBefore);
    if (c.hasMore) next.hasMore = *c.hasMore;
    next.error = std::move(c.error);
    if (c.pinnedIds) next.pinnedIds = std::move(*c.pinnedIds);
    if (c.hiddenIds) next.hiddenIds = std::move(*c.hiddenIds);
    if (c.mutedIds) next.mutedIds = std::move(*c.mutedIds);
    if (c.deletedChatIds) next.deletedChatIds = std::move(*c.deletedChatIds);
    if (c.purgedIds) next.purgedIds = std::move(*c.purgedIds);
    return next;
}

QList<Chat> ChatListState::deletedChats() const
{
    QList<Chat> rows;
    if (hiddenIds.isEmpty()) return rows;
    for (const Chat& chat : items) {
        if (hiddenIds.contains(chat.id) && !purgedIds.contains(chat.id)) rows.push_back(chat);
    }
    return rows;
}

// The pointer leads into this state's index, so it must not be used after the state is replaced.
const Chat* ChatListState::find(const QString& chatId) const
{
    auto it = itemsById.constFind(chatId);
    return it == itemsById.constEnd() ? nullptr : &*it;
}
