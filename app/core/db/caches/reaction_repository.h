#pragma once
// Every reaction this client has seen, one slot per reactor per message in
// `message_reactions`; the newest reaction by emitted time wins, a withdrawal is a slot
// with `removed` set.

#include "app/core/db/caches/repository_provider.h"
#include "app/core/models/message_reaction.h"

#include <vector>

class ReactionRepository {
public:
    // The database or a caller's transaction (the recall purge).
    explicit ReactionRepository(SqlExecutor& db) : db_(&db) {}

    // Replaces the slot unless it holds a newer reaction; at equal times the later write wins.
    Task<int64_t> upsert(MessageReaction reaction);
    // Withdrawn slots included, in no defined order.
    Task<std::vector<MessageReaction>> forChat(QString chatId);
    // Rows deleted; 0 at once for an empty id.
    Task<int64_t> deleteForMessage(QString targetMessageId);

private:
    static MessageReaction toModel(const MessageReactionRow& row);

    SqlExecutor* db_;
};

inline const Provider<std::shared_ptr<ReactionRepository>> reactionRepositoryProvider{
    "reactionRepository", [](Ref& ref) { return repositoryOverOpenDatabase<ReactionRepository>(ref); }};
