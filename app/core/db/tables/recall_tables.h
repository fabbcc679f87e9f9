/*
 * Maps two SQLite tables that are both keyed by message id, so each holds at most one row per
 * message. The tombstone carries only the chat and a creation time, whereas the notice has the
 * message's own time, the recall time and the optional text. Neither companion has an insert()
 * helper, so callers fill the slots themselves and no signature reminds them of a missing one.
 */
#pragma once
// Recalls: `recall_tombstones` (every recalled message id) and `recall_notices` (messages the
// user recalled here, with the text kept briefly for re-editing).

#include "platform/sqlite/table.h"

struct RecallTombstoneRow {
    QString messageId;
    QString chatId;
    int64_t createdAt = 0;
    bool operator==(const RecallTombstoneRow&) const = default;
};

struct RecallTombstonesCompanion {
    Value<QString> messageId;
    Value<QString> chatId;
    Value<int64_t> createdAt;
    Value<int64_t> rowid;
};

struct RecallTombstonesTable {
    using Row = RecallTombstoneRow;
    using Companion = RecallTombstonesCompanion;
    static constexpr const char* sqlName = "recall_tombstones";
    static constexpr const char* rowName = "RecallTombstoneRow";
    static constexpr const char* companionName = "RecallTombstonesCompanion";
    static inline const auto messageId =
        sqltable::column("message_id", "messageId", &Row::messageId, &Companion::messageId);
    static inline const auto chatId = sqltable::column("chat_id", "chatId", &Row::chatId, &Companion::chatId);
    static inline const auto createdAt =
        sqltable::column("created_at", "createdAt", &Row::createdAt, &Companion::createdAt);
    static auto columns() { return std::tie(messageId, chatId, createdAt); }
    // A second tombstone for the same message collides on this key, whichever chat it names.
    static inline const sqltable::Keys primaryKey{"message_id"};
};
HALVORN_TABLE_RECORD_FUNCTIONS(RecallTombstonesTable)

struct RecallNoticeRow {
    QString messageId;
    QString chatId;
    int64_t emittedAt = 0;
    int64_t recalledAt = 0;
    // nullopt means that no text is held, which is not equal to an empty text when two notices are
    // compared.
    std::optional<QString> originalText;
    bool operator==(const RecallNoticeRow&) const = default;
};

struct RecallNoticesCompanion {
    Value<QString> messageId;
    Value<QString> chatId;
    // emittedAt and recalledAt have the same type and sit side by side, so a companion filled by
    // position can mix them up without a compile error; setting the members by name avoids that.
    Value<int64_t> emittedAt;
    Value<int64_t> recalledAt;
    // Setting this to nullopt gives the column an explicit null; leaving it unset gives no value
    // at all.
    Value<std::optional<QString>> originalText;
    Value<int64_t> rowid;
};

struct RecallNoticesTable {
    using Row = RecallNoticeRow;
    using Companion = RecallNoticesCompanion;
    static constexpr const char* sqlName = "recall_notices";
    static constexpr const char* rowName = "RecallNoticeRow";
    static constexpr const char* companionName = "RecallNoticesCompanion";
    static inline const auto messageId =
        sqltable::column("message_id", "messageId", &Row::messageId, &Companion::messageId);
    static inline const auto chatId = sqltable::column("chat_id", "chatId", &Row::chatId, &Companion::chatId);
    static inline const auto emittedAt =
        sqltable::column("emitted_at", "emittedAt", &Row::emittedAt, &Companion::emittedAt);
    static inline const auto recalledAt =
        sqltable::column("recalled_at", "recalledAt", &Row::recalledAt, &Companion::recalledAt);
    static inline const auto originalText =
        sqltable::column("original_text", "originalText", &Row::originalText, &Companion::originalText);
    static auto columns() { return std::tie(messageId, chatId, emittedAt, recalledAt, originalText); }
    static inline const sqltable::Keys primaryKey{"message_id"};
};
HALVORN_TABLE_RECORD_FUNCTIONS(RecallNoticesTable)
