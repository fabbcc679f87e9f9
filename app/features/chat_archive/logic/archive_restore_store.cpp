#include "app/features/chat_archive/logic/archive_restore_store.h"

#include "app/features/history_sync/logic/history_sync_receiver.h"

#include <algorithm>

Task<ChatMessageRepository::Added> ArchiveRestoreStore::add(HistorySyncMessage record)
{
    const Message message = historyMessageFromRecord(record);
    const ChatMessageRepository::Added added = co_await messages_->insertIfAbsent(message);
    if (added == ChatMessageRepository::Added::added && std::find(touched_.begin(), touched_.end(), message.chatId) == touched_.end())
        touched_.push_back(message.chatId);
    co_return added;
}
