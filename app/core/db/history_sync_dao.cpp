#include "app/core/db/history_sync_dao.h"

#include "app/core/db/tables/history_sync_tables.h"
#include "platform/sqlite/database.h"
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
    // Nothing reads these rows back; a power cut may lose the last ones, a crash none, so the
    // commit does not wait for the disk.
    co_await db_->transaction(
        [&row](Tx& tx) -> Task<void> { co_await table<HistorySyncCursorsTable>(tx).insertOnConflictUpdate(std::move(row)); },
        CommitFlush::deferred);
}
