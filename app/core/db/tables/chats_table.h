/*
 * Describes one SQL table in three matching parts: a row struct for complete records, a companion
 * for writes that may leave columns unset, and a descriptor tying each SQL column to its member in
 * both. A new column has to be added to all three and to `columns()`.
 */
#pragma once
// `chats`: the cached conversation list, one row per conversation.

#include "platform/sqlite/table.h"

// Equality takes in every member, `cachedAt` included, so the same conversation cached at two
// different times compares as different.
struct ChatRow {
    QString chatId;
    QString type;
    QString title;
    QString avatarUrl;
    // Optional members stand for columns that can be NULL; the other members have no such state.
    std::optional<QString> peerJson;
    int64_t createdAt = 0;
    int64_t updatedAt = 0;
    std::optional<QString> updatedAtRaw;
    int64_t unreadCount = 0;
    int64_t lastMessageEmittedAt = 0;
    QString lastMessagePreview;
    int64_t cachedAt = 0;
    bool operator==(const ChatRow&) const = default;
};

// An unset Value differs from one that was set to an empty optional: the first leaves the column
// out of the write, the second writes NULL.
struct ChatsCompanion {
    Value<QString> chatId;
    Value<QString> type;
    Value<QString> title;
    Value<QString> avatarUrl;
    Value<std::optional<QString>> peerJson;
    Value<int64_t> createdAt;
    Value<int64_t> updatedAt;
    Value<std::optional<QString>> updatedAtRaw;
    Value<int64_t> unreadCount;
    Value<int64_t> lastMessageEmittedAt;
    Value<QString> lastMessagePreview;
    Value<int64_t> cachedAt;
    // Has no counterpart in ChatRow and is not among `columns()`.
    Value<int64_t> rowid;
};

struct ChatsTable {
    using Row = ChatRow;
    using Companion = ChatsCompanion;
    static constexpr const char* sqlName = "chats";
    static constexpr const char* rowName = "ChatRow";
    static constexpr const char* companionName = "ChatsCompanion";
    static inline const auto chatId = sqltable::column("chat_id", "chatId", &Row::chatId, &Companion::chatId);
    // `defaultSql` is SQL text, so a string needs its own quotes inside the C++ ones. The default
    // applies in the database: a ChatRow made in code starts with an empty type, not 'direct'.
    static inline const auto type =
        sqltable::column("type", "type", &Row::type, &Companion::type, {.defaultSql = "'direct'"});
    static inline const auto title =
        sqltable::column("title", "title", &Row::title, &Companion::title, {.defaultSql = "''"});
    static inline const auto avatarUrl =
        sqltable::column("avatar_url", "avatarUrl", &Row::avatarUrl, &Companion::avatarUrl, {.defaultSql = "''"});
    static inline const auto peerJson = sqltable::column("peer_json", "peerJson", &Row::peerJson, &Companion::peerJson);
    static inline const auto createdAt =
        sqltable::column("created_at", "createdAt", &Row::createdAt, &Companion::createdAt, {.defaultSql = "0"});
    static inline const auto updatedAt =
        sqltable::column("updated_at", "updatedAt", &Row::updatedAt, &Companion::updatedAt, {.defaultSql = "0"});
    static inline const auto updatedAtRaw =
        sqltable::column("updated_at_raw", "updatedAtRaw", &Row::updatedAtRaw, &Companion::updatedAtRaw);
    static inline const auto unreadCount = sqltable::column("unread_count", "unreadCount", &Row::unreadCount,
                                                            &Companion::unreadCount, {.defaultSql = "0"});
    static inline const auto lastMessageEmittedAt =
        sqltable::column("last_message_emitted_at", "lastMessageEmittedAt", &Row::lastMessageEmittedAt,
                         &Companion::lastMessageEmittedAt, {.defaultSql = "0"});
    static inline const auto lastMessagePreview =
        sqltable::column("last_message_preview", "lastMessagePreview", &Row::lastMessagePreview,
                         &Companion::lastMessagePreview, {.defaultSql = "''"});
    // No default here, nor for `chat_id`, so an insert has nothing to fall back on for these two.
    static inline const auto cachedAt = sqltable::column("cached_at", "cachedAt", &Row::cachedAt, &Companion::cachedAt);
    // Ties references to the static column objects, in the order of ChatRow's members, without
    // copying them.
    static auto columns() {
        return std::tie(chatId, type, title, avatarUrl, peerJson, createdAt, updatedAt, updatedAtRaw, unreadCount,
                        lastMessageEmittedAt, lastMessagePreview, cachedAt);
    }
    // Keys go by SQL column name, not by member name.
    static inline const sqltable::Keys primaryKey{"chat_id"};
};
HALVORN_TABLE_RECORD_FUNCTIONS(ChatsTable)
