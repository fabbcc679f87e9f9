/*
 * Maps two SQLite tables that both name a device by its peer user id and device id. A session is
 * found by that pair alone, one row per device, while a device may have many skipped keys, told
 * apart by chain and message index. The table structs declare no foreign key between the two, so
 * code that drops a session should not count on the skipped keys going with it.
 */
#pragma once
// The end-to-end state per peer device: `sessions` (one serialised ratchet per device) and
// `skipped_keys` (message keys derived ahead of messages that have not arrived yet).

#include "platform/sqlite/table.h"

struct SessionRow {
    QString peerUserId;
    QString peerDeviceId;
    QByteArray state;
    int64_t stateVersion = 0;
    int64_t createdAt = 0;
    int64_t lastUsedAt = 0;
    bool operator==(const SessionRow&) const = default;
};

struct SessionsCompanion {
    Value<QString> peerUserId;
    Value<QString> peerDeviceId;
    Value<QByteArray> state;
    Value<int64_t> stateVersion;
    Value<int64_t> createdAt;
    Value<int64_t> lastUsedAt;
    Value<int64_t> rowid;

    static SessionsCompanion insert(QString peerUserId, QString peerDeviceId, QByteArray state, int64_t stateVersion,
                                    int64_t createdAt, int64_t lastUsedAt)
    {
        // Filled in member order: stateVersion, createdAt and lastUsedAt are all int64_t, so a
        // swapped pair still compiles. The trailing {} is the absent row id.
        return {std::move(peerUserId), std::move(peerDeviceId), std::move(state), stateVersion, createdAt, lastUsedAt, {}};
    }
};

struct SessionsTable {
    using Row = SessionRow;
    using Companion = SessionsCompanion;
    static constexpr const char* sqlName = "sessions";
    static constexpr const char* rowName = "SessionRow";
    static constexpr const char* companionName = "SessionsCompanion";
    static inline const auto peerUserId =
        sqltable::column("peer_user_id", "peerUserId", &Row::peerUserId, &Companion::peerUserId);
    static inline const auto peerDeviceId =
        sqltable::column("peer_device_id", "peerDeviceId", &Row::peerDeviceId, &Companion::peerDeviceId);
    static inline const auto state = sqltable::column("state", "state", &Row::state, &Companion::state);
    static inline const auto stateVersion =
        sqltable::column("state_version", "stateVersion", &Row::stateVersion, &Companion::stateVersion);
    static inline const auto createdAt = sqltable::column("created_at", "createdAt", &Row::createdAt, &Companion::createdAt);
    static inline const auto lastUsedAt =
        sqltable::column("last_used_at", "lastUsedAt", &Row::lastUsedAt, &Companion::lastUsedAt);
    static auto columns() { return std::tie(peerUserId, peerDeviceId, state, stateVersion, createdAt, lastUsedAt); }
    // Both parts are needed: one user with two devices has two sessions.
    static inline const sqltable::Keys primaryKey{"peer_user_id", "peer_device_id"};
};
HALVORN_TABLE_RECORD_FUNCTIONS(SessionsTable)

struct SkippedKeyRow {
    int64_t id = 0;
    QString peerUserId;
    QString peerDeviceId;
    QString chainDh;
    int64_t messageIndex = 0;
    QByteArray messageKey;
    int64_t createdAt = 0;
    bool operator==(const SkippedKeyRow&) const = default;
};

// No row-id slot: `id` is the row id.
struct SkippedKeysCompanion {
    Value<int64_t> id;
    Value<QString> peerUserId;
    Value<QString> peerDeviceId;
    Value<QString> chainDh;
    Value<int64_t> messageIndex;
    Value<QByteArray> messageKey;
    Value<int64_t> createdAt;

    static SkippedKeysCompanion insert(QString peerUserId, QString peerDeviceId, QString chainDh, int64_t messageIndex,
                                       QByteArray messageKey, int64_t createdAt)
    {
        // The leading {} stands for id and leaves it absent, so SQLite picks the number. The
        // values after it follow the member order, so a new member has to be added at the same
        // place here.
        return {{}, std::move(peerUserId), std::move(peerDeviceId), std::move(chainDh), messageIndex, std::move(messageKey),
                createdAt};
    }
};

struct SkippedKeysTable {
    using Row = SkippedKeyRow;
    using Companion = SkippedKeysCompanion;
    static constexpr const char* sqlName = "skipped_keys";
    static constexpr const char* rowName = "SkippedKeyRow";
    static constexpr const char* companionName = "SkippedKeysCompanion";
    // SQLite permits AUTOINCREMENT only on an INTEGER PRIMARY KEY, which is then an alias of the
    // row id. With it, the ids of deleted rows are not handed out again.
    static inline const auto id = sqltable::column("id", "id", &Row::id, &Companion::id,
                                                   {.constraint = "PRIMARY KEY AUTOINCREMENT", .assignedBySqlite = true});
    static inline const auto peerUserId =
        sqltable::column("peer_user_id", "peerUserId", &Row::peerUserId, &Companion::peerUserId);
    static inline const auto peerDeviceId =
        sqltable::column("peer_device_id", "peerDeviceId", &Row::peerDeviceId, &Companion::peerDeviceId);
    static inline const auto chainDh = sqltable::column("chain_dh", "chainDh", &Row::chainDh, &Companion::chainDh);
    static inline const auto messageIndex =
        sqltable::column("message_index", "messageIndex", &Row::messageIndex, &Companion::messageIndex);
    static inline const auto messageKey =
        sqltable::column("message_key", "messageKey", &Row::messageKey, &Companion::messageKey);
    static inline const auto createdAt = sqltable::column("created_at", "createdAt", &Row::createdAt, &Companion::createdAt);
    static auto columns() { return std::tie(id, peerUserId, peerDeviceId, chainDh, messageIndex, messageKey, createdAt); }
    // Left empty because the column's own constraint already makes id the primary key, and SQLite
    // rejects a table that declares two.
    static inline const sqltable::Keys primaryKey{}; // declared on the column
    // One key per position in a chain: index 4 twice under the same chain_dh collides for a
    // device, while index 4 under another chain_dh is a row of its own. SQLite backs the
    // constraint with an index, which can also serve lookups by user and device, its leading
    // columns.
    static inline const std::vector<sqltable::Keys> uniqueKeys{{"peer_user_id", "peer_device_id", "chain_dh", "message_index"}};
};
HALVORN_TABLE_RECORD_FUNCTIONS(SkippedKeysTable)
