#pragma once
// Where a restore stores its messages: each record becomes the message another of the user's
// devices would have sent (history_sync's reading of a record), added only when its id is not
// stored yet; a stored message is never replaced and a recalled one never comes back. The
// chats it added to are kept for their open views to reload.
//
//   ArchiveRestoreStore store(repositoryOver<ChatMessageRepository>(db));
//   ChatMessageRepository::Added a = co_await store.add(record);

#include "app/core/network/hub/history_sync_ports.h"
#include "app/features/chat/data/chat_message_repository.h"
#ifndef Q_MOC_RUN
#include "platform/async/task.h"
#endif

#include <QString>

#include <memory>
#include <vector>

class ArchiveRestoreStore {
public:
    explicit ArchiveRestoreStore(std::shared_ptr<ChatMessageRepository> messages) : messages_(std::move(messages)) {}

    // Throws for a record that forms no message (a body element that is no object).
    Task<ChatMessageRepository::Added> add(HistorySyncMessage record);
    // add for each record, in one transaction; added[i] is records[i]'s. A record that forms no
    // message ends the batch there: the ones before it are handled and `stoppedBy` holds the
    // error.
    Task<ChatMessageRepository::AddedMany> addMany(std::vector<HistorySyncMessage> records);
    std::vector<QString> takeTouchedChatIds() { return std::exchange(touched_, {}); }

private:
    void touch(const QString& chatId);

    std::shared_ptr<ChatMessageRepository> messages_;
    std::vector<QString> touched_;
};
