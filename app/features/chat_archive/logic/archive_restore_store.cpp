#include "app/features/chat_archive/logic/archive_restore_store.h"

#include "app/features/history_sync/logic/history_sync_receiver.h"

#include <algorithm>

Task<ChatMessageRepository::Added> ArchiveRestoreStore::add(HistorySyncMessage record)
{
    Message message = historyMessageFromRecord(record);
    // Its paths name the files this restore extracted and placed: kept whatever the reading of a
    // record from elsewhere leaves out.
    const Json& payload = record.payload;
    if (const auto meta = payload.find("metadata"); meta != payload.end() && meta->is_object())
        if (const auto media = meta->find("archived_media"); media != meta->end() && media->is_object() && !media->empty()) {
            Json metadata = message.metadata.value_or(Json::object());
            metadata["archived_media"] = *media;
            message.metadata = std::move(metadata);
        }
    const ChatMessageRepository::Added added = co_await messages_->insertIfAbsent(message);
    if (added == ChatMessageRepository::Added::added && std::find(touched_.begin(), touched_.end(), message.chatId) == touched_.end())
        touched_.push_back(message.chatId);
    co_return added;
}
