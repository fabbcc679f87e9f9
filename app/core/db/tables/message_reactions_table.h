/*
 * Maps the reactions table to a row struct, a companion for partial writes and a descriptor
 * holding the SQL names, defaults and key. Changing a column means changing all three and
 * `columns()`.
 */
#pragma once
// `message_reactions`: one reaction slot per reactor per message; a withdrawal is a slot
// with `removed` set.

#include "platform/sqlite/table.h"

struct MessageReactionRow {
    QString targetMsgId;
    QString reactorUserId;
    QString chatId;
    QString emoji;
    // Starts false in code and 0 in the database, so a slot counts as present unless a write says
    // otherwise.
    bool removed = false;
    int64_t emittedAt = 0;
    bool operator==(const MessageReactionRow&) const = default;
};

// An insert may leave `emoji` and `removed` unset, as they have defaults; the other table columns
// have none.
struct MessageReactionsCompanion {
    Value<QString> targetMsgId;
    Value<QString> reactorUserId;
    Value<QString> chatId;
    Value<QString> emoji;
    Value<bool> removed;
    Value<int64_t> emittedAt;
    Value<int64_t> rowid;
};

struct MessageReactionsTable {
    using Row = MessageReactionRow;
    using Companion = MessageReactionsCompanion;
    static constexpr const char* sqlName = "message_reactions";
    static constexpr const char* rowName = "MessageReactionRow";
    static constexpr const char* companionName = "MessageReactionsCompanion";
    static inline const auto targetMsgId =
        sqltable::column("target_msg_id", "targetMsgId", &Row::targetMsgId, &Companion::targetMsgId);
    static inline const auto reactorUserId =
        sqltable::column("reactor_user_id", "reactorUserId", &Row::reactorUserId, &Companion::reactorUserId);
    static inline const auto chatId = sqltable::column("chat_id", "chatId", &Row::chatId, &Companion::chatId);
    static inline const auto emoji =
        sqltable::column("emoji", "emoji", &Row::emoji, &Companion::emoji, {.defaultSql = "''"});
    // SQLite has no boolean type of its own, so the CHECK keeps the stored number to 0 or 1.
    static inline const auto removed =
        sqltable::column("removed", "removed", &Row::removed, &Companion::removed,
                         {.defaultSql = "0", .constraint = "CHECK (\"removed\" IN (0, 1))"});
    static inline const auto emittedAt =
        sqltable::column("emitted_at", "emittedAt", &Row::emittedAt, &Companion::emittedAt);
    static auto columns() { return std::tie(targetMsgId, reactorUserId, chatId, emoji, removed, emittedAt); }
    // Message and reactor together are the key: a user who reacts with one emoji and then another
    // still has one row. `chat_id` is not part of it.
    static inline const sqltable::Keys primaryKey{"target_msg_id", "reactor_user_id"};
};
HALVORN_TABLE_RECORD_FUNCTIONS(MessageReactionsTable)
