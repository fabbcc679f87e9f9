/*
 * Describes three SQLite tables, each through the same trio of types. A row struct holds a
 * complete record, a companion holds slots that may be left absent, and a table struct binds each
 * SQL column to its member in both by pointer. columns() then hands those bindings on as one
 * tuple. A new column therefore has to be added to the row, the companion, the table struct and
 * its columns() list.
 */
#pragma once
// The conversation tables: `messages` (one row per stored message), `chat_cursors` (one read
// watermark per conversation) and `optimistic_sends` (sends awaiting their acknowledgement).

#include "platform/sqlite/table.h"

struct MessageRow {
    QString id;
    QString chatId;
    QString senderId;
    // The optional fields can be null, and nullopt is not equal to an empty string when two rows
    // are compared.
    std::optional<QString> senderDisplayName;
    int64_t emittedAt = 0;
    // Starts empty in a row built by hand; the 'normal' default belongs to the column, not to this
    // struct.
    QString mode;
    QString bodyJson;
    std::optional<QString> mentionsJson;
    std::optional<QString> replyJson;
    std::optional<QString> clientMsgId;
    std::optional<QString> metadataJson;
    bool revoked = false;
    bool operator==(const MessageRow&) const = default;
};

struct MessagesCompanion {
    Value<QString> id;
    Value<QString> chatId;
    Value<QString> senderId;
    // Absence has two levels here: the slot may be left unset, or it may be set to nullopt, which
    // is an explicit null.
    Value<std::optional<QString>> senderDisplayName;
    Value<int64_t> emittedAt;
    Value<QString> mode;
    Value<QString> bodyJson;
    Value<std::optional<QString>> mentionsJson;
    Value<std::optional<QString>> replyJson;
    Value<std::optional<QString>> clientMsgId;
    Value<std::optional<QString>> metadataJson;
    Value<bool> revoked;
    // The row id has a slot here but no field in the row struct and no entry in columns().
    Value<int64_t> rowid;

    // The required slots; the optional ones stay absent unless set afterwards.
    static MessagesCompanion insert(QString id, QString chatId, QString senderId, int64_t emittedAt, QString bodyJson)
    {
        // mode and revoked are not parameters either and stay absent; both columns carry a
        // default, 'normal' and 0. The other slots left out are nullable columns and the row id.
        MessagesCompanion c;
        c.id = std::move(id);
        c.chatId = std::move(chatId);
        c.senderId = std::move(senderId);
        c.emittedAt = emittedAt;
        c.bodyJson = std::move(bodyJson);
        return c;
    }
};

struct MessagesTable {
    using Row = MessageRow;
    using Companion = MessagesCompanion;
    static constexpr const char* sqlName = "messages";
    static constexpr const char* rowName = "MessageRow";
    static constexpr const char* companionName = "MessagesCompanion";
    static inline const auto id = sqltable::column("id", "id", &Row::id, &Companion::id);
    static inline const auto chatId = sqltable::column("chat_id", "chatId", &Row::chatId, &Companion::chatId);
    static inline const auto senderId = sqltable::column("sender_id", "senderId", &Row::senderId, &Companion::senderId);
    static inline const auto senderDisplayName = sqltable::column("sender_display_name", "senderDisplayName",
                                                                  &Row::senderDisplayName, &Companion::senderDisplayName);
    static inline const auto emittedAt = sqltable::column("emitted_at", "emittedAt", &Row::emittedAt, &Companion::emittedAt);
    // defaultSql is SQL text, so a string default needs its own single quotes inside the C++
    // string.
    static inline const auto mode = sqltable::column("mode", "mode", &Row::mode, &Companion::mode, {.defaultSql = "'normal'"});
    static inline const auto bodyJson = sqltable::column("body_json", "bodyJson", &Row::bodyJson, &Companion::bodyJson);
    static inline const auto mentionsJson =
        sqltable::column("mentions_json", "mentionsJson", &Row::mentionsJson, &Companion::mentionsJson);
    static inline const auto replyJson = sqltable::column("reply_json", "replyJson", &Row::replyJson, &Companion::replyJson);
    static inline const auto clientMsgId =
        sqltable::column("client_msg_id", "clientMsgId", &Row::clientMsgId, &Companion::clientMsgId);
    static inline const auto metadataJson =
        sqltable::column("metadata_json", "metadataJson", &Row::metadataJson, &Companion::metadataJson);
    // SQLite has no separate boolean type, so the flag is an integer and the check refuses a value
    // such as 2. The constraint spells out the column name, so a rename has to change both
    // strings.
    static inline const auto revoked = sqltable::column("revoked", "revoked", &Row::revoked, &Companion::revoked,
                                                        {.defaultSql = "0", .constraint = "CHECK (\"revoked\" IN (0, 1))"});
    static auto columns()
    {
        return std::tie(id, chatId, senderId, senderDisplayName, emittedAt, mode, bodyJson, mentionsJson, replyJson,
                        clientMsgId, metadataJson, revoked);
    }
    // Keys name the SQL columns, not the C++ members, and the compiler does not check the
    // spelling. The id alone is the key, so one id cannot occur in two chats.
    static inline const sqltable::Keys primaryKey{"id"};
};
HALVORN_TABLE_RECORD_FUNCTIONS(MessagesTable)

struct ChatCursorRow {
    QString chatId;
    int64_t lastEmittedAt = 0;
    int64_t lastReadEmittedAt = 0;
    bool operator==(const ChatCursorRow&) const = default;
};

struct ChatCursorsCompanion {
    Value<QString> chatId;
    Value<int64_t> lastEmittedAt;
    Value<int64_t> lastReadEmittedAt;
    Value<int64_t> rowid;
};

struct ChatCursorsTable {
    using Row = ChatCursorRow;
    using Companion = ChatCursorsCompanion;
    static constexpr const char* sqlName = "chat_cursors";
    static constexpr const char* rowName = "ChatCursorRow";
    static constexpr const char* companionName = "ChatCursorsCompanion";
    static inline const auto chatId = sqltable::column("chat_id", "chatId", &Row::chatId, &Companion::chatId);
    static inline const auto lastEmittedAt =
        sqltable::column("last_emitted_at", "lastEmittedAt", &Row::lastEmittedAt, &Companion::lastEmittedAt);
    // A cursor stored without a read position starts at 0, as the row struct does; last_emitted_at
    // has no such default.
    static inline const auto lastReadEmittedAt = sqltable::column(
        "last_read_emitted_at", "lastReadEmittedAt", &Row::lastReadEmittedAt, &Companion::lastReadEmittedAt, {.defaultSql = "0"});
    static auto columns() { return std::tie(chatId, lastEmittedAt, lastReadEmittedAt); }
    static inline const sqltable::Keys primaryKey{"chat_id"};
};
HALVORN_TABLE_RECORD_FUNCTIONS(ChatCursorsTable)

struct OptimisticSendRow {
    QString traceId;
    QString chatId;
    QString clientMsgId;
    int64_t createdAt = 0;
    bool operator==(const OptimisticSendRow&) const = default;
};

struct OptimisticSendsCompanion {
    Value<QString> traceId;
    Value<QString> chatId;
    Value<QString> clientMsgId;
    Value<int64_t> createdAt;
    Value<int64_t> rowid;

    static OptimisticSendsCompanion insert(QString traceId, QString chatId, QString clientMsgId, int64_t createdAt)
    {
        // Filled by position, so the order must follow the member declarations: the three strings
        // could be swapped without a compile error. The final {} leaves the row id absent.
        return {std::move(traceId), std::move(chatId), std::move(clientMsgId), createdAt, {}};
    }
};

struct OptimisticSendsTable {
    using Row = OptimisticSendRow;
    using Companion = OptimisticSendsCompanion;
    static constexpr const char* sqlName = "optimistic_sends";
    static constexpr const char* rowName = "OptimisticSendRow";
    static constexpr const char* companionName = "OptimisticSendsCompanion";
    static inline const auto traceId = sqltable::column("trace_id", "traceId", &Row::traceId, &Companion::traceId);
    static inline const auto chatId = sqltable::column("chat_id", "chatId", &Row::chatId, &Companion::chatId);
    static inline const auto clientMsgId =
        sqltable::column("client_msg_id", "clientMsgId", &Row::clientMsgId, &Companion::clientMsgId);
    static inline const auto createdAt = sqltable::column("created_at", "createdAt", &Row::createdAt, &Companion::createdAt);
    static auto columns() { return std::tie(traceId, chatId, clientMsgId, createdAt); }
    // Only trace_id is the key; nothing in this struct stops two pending sends from sharing a
    // client_msg_id.
    static inline const sqltable::Keys primaryKey{"trace_id"};
};
HALVORN_TABLE_RECORD_FUNCTIONS(OptimisticSendsTable)
