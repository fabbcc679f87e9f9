#pragma once
// The local store of finalized messages (those the service has given an id), in the
// `messages` table. The realtime hub writes every received and acknowledged message through
// it; conversations seed and page their transcript from it; search and the files page read it.
//
//   co_await repo.upsertFinalized(message);
//   auto page = co_await repo.loadPage(chatId, {.beforeEmittedAt = t, .beforeId = id}); // oldest first

#include "app/core/db/caches/repository_provider.h"
#include "app/core/models/message.h"
#include "platform/sqlite/sql_write_plan.h"

#include <QSet>
#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

struct PageCursor {
    std::optional<int64_t> beforeEmittedAt;
    std::optional<QString> beforeId;
};

class ChatMessageRepository {
public:
    static constexpr int kPageSize = 50;
    static constexpr int kSearchLimit = 60;
    static constexpr int kMediaLimit = 1000;

    // The database or a transaction. Database errors reach the caller; a stored message that
    // cannot be read is left out of the result and logged.
    explicit ChatMessageRepository(SqlExecutor& db) : db_(&db) {}

    // Writes the row of a message with a server id (nothing otherwise). On an existing id the
    // written columns are updated: `revoked` keeps its value, and so does the client id when
    // the message has none. A message whose chat or sender differs from the stored row of its
    // id is refused (logged, nothing written).
    Task<void> upsertFinalized(Message message);
    // upsertFinalized for each message, all in one transaction (one disk flush). When that
    // transaction fails, each message is stored in a transaction of its own, so one bad row
    // costs only itself. Element i tells whether messages[i] is stored. A message whose id has
    // a recall tombstone by the time of the write is not kept.
    // What another store must write in the transaction of messages[i], for the given i.
    using SaveAlongside = std::function<Task<SqlWritePlan>(std::vector<size_t> indexes)>;
    // `alongside` is asked for each transaction's messages, and its plan settled after it.
    Task<std::vector<bool>> upsertFinalizedMany(std::vector<Message> messages, SaveAlongside alongside = {});
    // Adds the message's row when its id has none, in one transaction: a stored row is never
    // changed, whatever the message holds, and an id with a recall tombstone is not stored.
    enum class Added { added, alreadyStored, recalled };
    Task<Added> insertIfAbsent(Message message);
    // insertIfAbsent for each message, all in one transaction; added[i] is messages[i]'s. A
    // repeated id is added once. When messages[k] cannot form a row, only the ones before it
    // are handled (added has k elements) and `stoppedBy` holds the error. Database errors
    // reach the caller, with nothing of the batch written.
    struct AddedMany {
        std::vector<Added> added;
        std::exception_ptr stoppedBy;
    };
    Task<AddedMany> insertIfAbsentMany(std::vector<Message> messages);
    Task<bool> existsById(QString messageId);
    // The ids among these that have a row, one read per slice of ids; empty ids never do.
    Task<QSet<QString>> storedAmong(std::vector<QString> messageIds);
    // Up to 50 messages strictly before the cursor (both parts needed, else the newest page),
    // oldest first.
    Task<std::vector<Message>> loadPage(QString chatId, PageCursor cursor = {});
    Task<std::optional<Message>> latestMessage(QString chatId);
    // Up to 1000 messages whose body names a url, newest first.
    Task<std::vector<Message>> loadMediaMessages(QString chatId);
    // Up to 60 messages, newest first, whose text fragments or file names contain the query
    // (ASCII case-insensitive, literally: "%" and "_" are plain characters).
    Task<std::vector<Message>> searchMessages(QString query, std::optional<QString> chatId = std::nullopt);
    Task<int64_t> deleteByIds(QString chatId, QSet<QString> messageIds);
    Task<int64_t> deleteByChatId(QString chatId);

    static MessagesCompanion toCompanion(const Message& message);

private:
    Task<std::vector<Message>> selectMessages(QString where, std::vector<SqlValue> args, int limit);

    SqlExecutor* db_;
};

// The store over the open per-user database; nullptr while none is open.
inline const Provider<std::shared_ptr<ChatMessageRepository>> chatMessageRepositoryProvider{
    "chatMessageRepository", [](Ref& ref) { return repositoryOverOpenDatabase<ChatMessageRepository>(ref); }};
