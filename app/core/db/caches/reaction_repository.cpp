/*
 * Stores reactions as slots in `message_reactions` and maps the rows back to models. The write
 * itself settles conflicts by comparing emitted times in SQL, so no read has to come first and
 * callers may pass reactions in the order they arrive.
 */
#include "app/core/db/caches/reaction_repository.h"

MessageReaction ReactionRepository::toModel(const MessageReactionRow& row)
{
    return MessageReaction{.targetMessageId = row.targetMsgId,
                           .reactorUserId = row.reactorUserId,
                           .chatId = row.chatId,
                           .emoji = row.emoji,
                           .removed = row.removed,
                           .emittedAt = row.emittedAt};
}

Task<int64_t> ReactionRepository::upsert(MessageReaction r)
{
    MessageReactionsCompanion c;
    c.targetMsgId = r.targetMessageId;
    c.reactorUserId = r.reactorUserId;
    c.chatId = r.chatId;
    c.emoji = r.emoji;
    c.removed = r.removed;
    c.emittedAt = r.emittedAt;
    // Frames arrive in any order: an older reaction never overwrites a newer one.
    auto newerOrSame = sqltable::raw(QStringLiteral("excluded.\"emitted_at\" >= \"message_reactions\".\"emitted_at\""));
    // The target message and the reactor are left out because they identify the slot. With a slot
    // stored at 200, a reaction from 150 changes nothing and one from 200 replaces it. A
    // withdrawal follows the same rule, so an older reaction arriving late cannot bring the emoji
    // back.
    std::vector<QString> updated{"chat_id", "emoji", "removed", "emitted_at"};
    co_return co_await TableRef<MessageReactionsTable>(*db_).insertOnConflictUpdate(
        std::move(c), std::move(newerOrSame), std::move(updated));
}

Task<std::vector<MessageReaction>> ReactionRepository::forChat(QString chatId)
{
    sqltable::Query ofChat;
    ofChat.where = MessageReactionsTable::chatId.eq(chatId);
    auto rows = co_await TableRef<MessageReactionsTable>(*db_).select(std::move(ofChat));
    std::vector<MessageReaction> out;
    out.reserve(rows.size());
    for (const auto& row : rows) out.push_back(toModel(row));
    co_return out;
}

Task<int64_t> ReactionRepository::deleteForMessage(QString targetMessageId)
{
    if (targetMessageId.isEmpty()) co_return 0;
    co_return co_await TableRef<MessageReactionsTable>(*db_).deleteWhere(
        MessageReactionsTable::targetMsgId.eq(targetMessageId));
}
