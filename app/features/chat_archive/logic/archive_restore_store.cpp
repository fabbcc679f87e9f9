/*
 * Builds messages from archive records and inserts those whose id is not stored yet. Both ways of
 * adding share one conversion, then note the chat of each message that was really inserted. That
 * list gathers over any number of calls until it is taken, which empties it.
 */
#include "app/features/chat_archive/logic/archive_restore_store.h"

#include "app/features/history_sync/logic/history_sync_receiver.h"

#include <algorithm>
#include <exception>

namespace {

Message restoredMessage(const HistorySyncMessage& record)
{
    Message message = historyMessageFromRecord(record);
    // Its paths name the files this restore extracted and placed: kept whatever the reading of a
    // record from elsewhere leaves out.
    const Json& payload = record.payload;
    if (const auto meta = payload.find("metadata"); meta != payload.end() && meta->is_object())
        if (const auto media = meta->find("archived_media"); media != meta->end() && media->is_object() && !media->empty()) {
            // Merged into the metadata the reading kept, so its other keys survive and only this
            // one is replaced.
            Json metadata = message.metadata.value_or(Json::object());
            metadata["archived_media"] = *media;
            message.metadata = std::move(metadata);
        }
    return message;
}

} // namespace

Task<ChatMessageRepository::Added> ArchiveRestoreStore::add(HistorySyncMessage record)
{
    const Message message = restoredMessage(record);
    const ChatMessageRepository::Added added = co_await messages_->insertIfAbsent(message);
    if (added == ChatMessageRepository::Added::added) touch(message.chatId);
    co_return added;
}

Task<ChatMessageRepository::AddedMany> ArchiveRestoreStore::addMany(std::vector<HistorySyncMessage> records)
{
    std::vector<Message> messages;
    messages.reserve(records.size());
    std::exception_ptr error;
    try {
        for (const HistorySyncMessage& record : records) messages.push_back(restoredMessage(record));
    } catch (...) {
        // Kept rather than rethrown: the messages converted before the failing record are still
        // stored.
        error = std::current_exception();
    }
    // Copied out by index before the messages are moved into the insert.
    std::vector<QString> chats;
    chats.reserve(messages.size());
    for (const Message& m : messages) chats.push_back(m.chatId);
    ChatMessageRepository::AddedMany stored = co_await messages_->insertIfAbsentMany(std::move(messages));
    for (size_t i = 0; i < stored.added.size(); ++i)
        if (stored.added[i] == ChatMessageRepository::Added::added) touch(chats[i]);
    // An error of the insert itself concerns an earlier record, so it takes precedence over the
    // conversion error.
    if (!stored.stoppedBy) stored.stoppedBy = error;
    co_return stored;
}

void ArchiveRestoreStore::touch(const QString& chatId)
{
    if (std::find(touched_.begin(), touched_.end(), chatId) == touched_.end()) touched_.push_back(chatId);
}
