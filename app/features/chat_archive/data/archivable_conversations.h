#pragma once
// The database side of the chat archive: conversations with stored messages (busiest first),
// one conversation's rows in order, and a store for restored messages that writes each one by
// its id, skips recalled ids and remembers the conversations it touched.
//
//   std::vector<ArchivableChat> chats = co_await loadArchivableChats(db);

#include "app/core/db/app_database.h"
#include "app/core/db/caches/recall_tombstone_repository.h"
#include "app/core/network/hub/history_sync_ports.h"

#include <QString>

#include <memory>
#include <vector>

struct ArchivableChat {
    QString chatId;
    QString type;
    QString title;
    QString avatarUrl;
    bool isAgent = false;
    int64_t messageCount = 0;
    bool isGroup() const { return type == u"group"; }
    bool operator==(const ArchivableChat&) const = default;
};

// One result row (chat_id, type, title, avatar_url, peer_json, n) as a listed conversation.
ArchivableChat archivableChatFrom(const QString& chatId, const QString& type, const QString& title, const QString& avatarUrl,
                                  const std::optional<QString>& peerJson, int64_t count);
Task<std::vector<ArchivableChat>> loadArchivableChats(AppDatabase& db);
// Every row of the chat, by emission time, then id.
Task<std::vector<MessageRow>> loadArchiveRows(AppDatabase& db, QString chatId);

// Restored messages into the database, as a message from another device is stored.
class ArchiveMessageStore : public HistorySyncReceiver {
public:
    explicit ArchiveMessageStore(std::shared_ptr<AppDatabase> db) : db_(std::move(db)), tombstones_(*db_) {}
    // Throws for a record whose body holds an element that is no object.
    Task<void> onMessage(HistorySyncMessage message) override;
    std::vector<QString> takeTouchedChatIds() override;

private:
    std::shared_ptr<AppDatabase> db_;
    RecallTombstoneRepository tombstones_;
    std::vector<QString> touched_;
};
