#pragma once
// The database side of the chat archive: conversations with stored messages (busiest first),
// and one conversation's rows in order.
//
//   std::vector<ArchivableChat> chats = co_await loadArchivableChats(db);

#include "app/core/db/app_database.h"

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
