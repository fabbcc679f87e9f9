#include "app/core/db/history_sync_dao.h"

#include "app/core/db/tables/history_sync_tables.h"
#include "platform/time/clock.h"

Task<void> HistorySyncDao::upsertCursor(QString chatId, QString state, QString targetDeviceId, CursorProgress progress)
{
    HistorySyncCursorsCompanion row;
    row.targetDeviceId = std::move(targetDeviceId);
    row.chatId = std::move(chatId);
    row.state = std::move(state);
    row.updatedAt = Clock::current().nowMs();
    row.totalCount = progress.totalCount;
    row.lastPushedMessageId = progress.lastPushedMessageId;
    row.lastPushedEmittedAt = progress.lastPushedEmittedAt;
    if (progress.pushedCount) row.pushedCount = *progress.pushedCount;
    co_await table<HistorySyncCursorsTable>(*db_).insertOnConflictUpdate(std::move(row));
}
