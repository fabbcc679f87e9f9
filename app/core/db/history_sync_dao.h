#pragma once
// The one write of history transfer: how far this device has pushed a conversation to one of
// the user's other devices.
//
//   co_await dao.upsertCursor(chatId, "pushing", deviceId, {.pushedCount = 10, .totalCount = 40});

#include "platform/sqlite/sql_executor.h"

#include <optional>

class HistorySyncDao {
public:
    struct CursorProgress {
        std::optional<int64_t> pushedCount;
        std::optional<int64_t> totalCount;
        std::optional<QString> lastPushedMessageId;
        std::optional<int64_t> lastPushedEmittedAt;
    };

    // A database or a transaction.
    explicit HistorySyncDao(SqlExecutor& db) : db_(&db) {}

    // Insert, or on the (device, chat) key update: the total and last-message columns are
    // overwritten (NULL when not given); the pushed count only when given.
    Task<void> upsertCursor(QString chatId, QString state, QString targetDeviceId, CursorProgress progress = {});

private:
    SqlExecutor* db_;
};
