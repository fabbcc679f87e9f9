/*
 * Declares two separate tables, each with a row struct, a companion for partial writes and a
 * descriptor that links the SQL columns to both. The cursor table is keyed by receiving device and
 * conversation together, the state table by source device alone. HistorySyncDao fills a cursor
 * companion and inserts it, or updates the row that already has that key.
 */
#pragma once
// History transfer between the user's own devices: `history_sync_cursors` (how far this device
// pushed each conversation to each receiving device) and `history_sync_state` (kept empty).

#include "platform/sqlite/table.h"

// The optional members are NULL until a push supplies them, which keeps an unknown total apart
// from a total of 0. `pushedCount` is a plain number and starts at 0.
struct HistorySyncCursorRow {
    QString targetDeviceId;
    QString chatId;
    std::optional<QString> lastPushedMessageId;
    std::optional<int64_t> lastPushedEmittedAt;
    std::optional<int64_t> totalCount;
    int64_t pushedCount = 0;
    QString state;
    int64_t updatedAt = 0;
    bool operator==(const HistorySyncCursorRow&) const = default;
};

// For the nullable columns there are three cases: unset leaves the column alone, an empty optional
// writes NULL, a value writes that value. HistorySyncDao relies on this. After a write with 10
// pushed of 40, a second one that gives neither number keeps the 10, since `pushedCount` stays
// unset, but turns the total into NULL.
struct HistorySyncCursorsCompanion {
    Value<QString> targetDeviceId;
    Value<QString> chatId;
    Value<std::optional<QString>> lastPushedMessageId;
    Value<std::optional<int64_t>> lastPushedEmittedAt;
    Value<std::optional<int64_t>> totalCount;
    Value<int64_t> pushedCount;
    Value<QString> state;
    Value<int64_t> updatedAt;
    // Not a member of the row struct and not listed in `columns()`.
    Value<int64_t> rowid;
};

struct HistorySyncCursorsTable {
    using Row = HistorySyncCursorRow;
    using Companion = HistorySyncCursorsCompanion;
    static constexpr const char* sqlName = "history_sync_cursors";
    static constexpr const char* rowName = "HistorySyncCursorRow";
    static constexpr const char* companionName = "HistorySyncCursorsCompanion";
    static inline const auto targetDeviceId =
        sqltable::column("target_device_id", "targetDeviceId", &Row::targetDeviceId, &Companion::targetDeviceId);
    static inline const auto chatId = sqltable::column("chat_id", "chatId", &Row::chatId, &Companion::chatId);
    static inline const auto lastPushedMessageId = sqltable::column(
        "last_pushed_message_id", "lastPushedMessageId", &Row::lastPushedMessageId, &Companion::lastPushedMessageId);
    static inline const auto lastPushedEmittedAt = sqltable::column(
        "last_pushed_emitted_at", "lastPushedEmittedAt", &Row::lastPushedEmittedAt, &Companion::lastPushedEmittedAt);
    static inline const auto totalCount = sqltable::column("total_count", "totalCount", &Row::totalCount, &Companion::totalCount);
    // The default serves the first write for a key when no pushed count is given: the row then
    // starts at 0.
    static inline const auto pushedCount =
        sqltable::column("pushed_count", "pushedCount", &Row::pushedCount, &Companion::pushedCount, {.defaultSql = "0"});
    // The inner quotes make this an SQL string literal. HistorySyncDao always sets the state, so
    // its writes do not use the default.
    static inline const auto state = sqltable::column("state", "state", &Row::state, &Companion::state, {.defaultSql = "'idle'"});
    // No default: each write has to bring its own time, as HistorySyncDao does with the current
    // clock.
    static inline const auto updatedAt = sqltable::column("updated_at", "updatedAt", &Row::updatedAt, &Companion::updatedAt);
    static auto columns()
    {
        return std::tie(targetDeviceId, chatId, lastPushedMessageId, lastPushedEmittedAt, totalCount, pushedCount, state,
                        updatedAt);
    }
    // Both columns form the key, so one conversation pushed to two devices has two independent
    // rows, and pushing it again to the same device updates the existing one.
    static inline const sqltable::Keys primaryKey{"target_device_id", "chat_id"};
};
HALVORN_TABLE_RECORD_FUNCTIONS(HistorySyncCursorsTable)

struct HistorySyncStateRow {
    // The key of this table, so there is at most one row for a source device.
    QString sourceDeviceId;
    QString state;
    int64_t pushedCount = 0;
    // Empty means NULL in the database, which differs from a total of 0; the same goes for the
    // other optional members.
    std::optional<int64_t> totalCount;
    std::optional<int64_t> lastProgressAt;
    std::optional<QString> errorMessage;
    int64_t startedAt = 0;
    std::optional<int64_t> endedAt;
    bool operator==(const HistorySyncStateRow&) const = default;
};

// Same rules as the cursor companion: an unset Value is left out of the write, while a set but
// empty optional writes NULL.
struct HistorySyncStateCompanion {
    Value<QString> sourceDeviceId;
    Value<QString> state;
    Value<int64_t> pushedCount;
    Value<std::optional<int64_t>> totalCount;
    Value<std::optional<int64_t>> lastProgressAt;
    Value<std::optional<QString>> errorMessage;
    Value<int64_t> startedAt;
    Value<std::optional<int64_t>> endedAt;
    Value<int64_t> rowid;
};

struct HistorySyncStateTable {
    using Row = HistorySyncStateRow;
    using Companion = HistorySyncStateCompanion;
    static constexpr const char* sqlName = "history_sync_state";
    static constexpr const char* rowName = "HistorySyncStateRow";
    static constexpr const char* companionName = "HistorySyncStateCompanion";
    static inline const auto sourceDeviceId =
        sqltable::column("source_device_id", "sourceDeviceId", &Row::sourceDeviceId, &Companion::sourceDeviceId);
    // Unlike the cursor table's `state`, this one declares no default, so an insert has to name
    // the state.
    static inline const auto state = sqltable::column("state", "state", &Row::state, &Companion::state);
    // The one column of this table with a default.
    static inline const auto pushedCount =
        sqltable::column("pushed_count", "pushedCount", &Row::pushedCount, &Companion::pushedCount, {.defaultSql = "0"});
    static inline const auto totalCount = sqltable::column("total_count", "totalCount", &Row::totalCount, &Companion::totalCount);
    static inline const auto lastProgressAt =
        sqltable::column("last_progress_at", "lastProgressAt", &Row::lastProgressAt, &Companion::lastProgressAt);
    static inline const auto errorMessage =
        sqltable::column("error_message", "errorMessage", &Row::errorMessage, &Companion::errorMessage);
    static inline const auto startedAt = sqltable::column("started_at", "startedAt", &Row::startedAt, &Companion::startedAt);
    static inline const auto endedAt = sqltable::column("ended_at", "endedAt", &Row::endedAt, &Companion::endedAt);
    // The order follows HistorySyncStateRow's members and differs from that of the cursor table.
    static auto columns()
    {
        return std::tie(sourceDeviceId, state, pushedCount, totalCount, lastProgressAt, errorMessage, startedAt, endedAt);
    }
    // A single key column; a second transfer from the same device would have to reuse or replace
    // its row.
    static inline const sqltable::Keys primaryKey{"source_device_id"};
};
HALVORN_TABLE_RECORD_FUNCTIONS(HistorySyncStateTable)
