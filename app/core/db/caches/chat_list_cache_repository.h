#pragma once
// The conversation list mirrored in `chats`, so that it shows at start-up before the service
// answers. Stores what the list notifier computed; decides nothing.
//
//   auto chats = co_await repo.loadAll();               // newest last message first
//   co_await repo.applyIncoming(chatId, at, preview, unread);

#include "app/core/db/caches/repository_provider.h"
#include "app/core/models/chat.h"

#include <vector>

class ChatListCacheRepository {
public:
    // The database or a transaction.
    explicit ChatListCacheRepository(SqlExecutor& db) : db_(&db) {}

    // By last-message time, then chat id, both descending; mentionedMe is always false.
    Task<std::vector<Chat>> loadAll();
    // The rows become exactly the given chats, atomically. An empty list comes from a service
    // answer with no conversations, so it empties the table.
    Task<void> replaceAll(std::vector<Chat> chats);
    Task<void> upsertOne(Chat chat);
    Task<void> deleteByIds(std::vector<QString> chatIds);
    // Sets time, preview and unread count (absolute values); creates a placeholder row when
    // the conversation has none.
    Task<void> applyIncoming(QString chatId, int64_t emittedAtMs, QString preview, int64_t unreadCount);
    Task<void> applyMarkRead(QString chatId);

    // Compact {"id","nickname","avatar_url","type"}.
    static QString peerJson(const ChatPeer& peer);

private:
    static ChatsCompanion chatToCompanion(const Chat& chat, int64_t writtenAtMs);
    static Chat rowToChat(const ChatRow& row);

    SqlExecutor* db_;
};

inline const Provider<std::shared_ptr<ChatListCacheRepository>> chatListCacheRepositoryProvider{
    "chatListCacheRepository", [](Ref& ref) { return repositoryOverOpenDatabase<ChatListCacheRepository>(ref); }};
