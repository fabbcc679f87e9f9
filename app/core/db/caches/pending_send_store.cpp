/*
 * Keeps the journal of unacknowledged sends in two places: the table and an in-memory map of rows
 * whose write has not succeeded. Insert fills the map first and clears the entry once the row is
 * written; both lookups go through rowForTrace, which asks the map before the table. Deletion by
 * trace and the age sweep therefore have to clean both.
 */
#include "app/core/db/caches/pending_send_store.h"

#include "app/core/db/tables/message_tables.h"
#include "platform/time/clock.h"

namespace {

TableRef<OptimisticSendsTable> journal(SqlExecutor& db) { return TableRef<OptimisticSendsTable>(db); }

} // namespace

Task<void> PendingSendRepository::insert(QString chatId, QString clientMsgId, QString traceId)
{
    // Kept before the write: the acknowledgement may come first, or the disk may refuse the row.
    const int64_t now = Clock::current().nowMs();
    unwritten_.insert(traceId, OptimisticSendRow{traceId, chatId, clientMsgId, now});
    co_await journal(*db_).insertOnConflictUpdate(OptimisticSendsCompanion::insert(traceId, chatId, clientMsgId, now));
    // The map may have changed during the write, so the entry is looked up again and erased only
    // if it is still this call's. If a first insert at 100 waits while a second one for the same
    // trace id stores 105, the first leaves the newer entry alone. When the write throws, this is
    // not reached and the entry stays to answer lookups.
    const auto kept = unwritten_.constFind(traceId);
    if (kept != unwritten_.cend() && kept->createdAt == now && kept->clientMsgId == clientMsgId) unwritten_.erase(kept);
}

Task<void> PendingSendRepository::deleteByTrace(QString traceId)
{
    // Lookups ask the map first, so an entry left here would go on answering after its row is
    // deleted.
    unwritten_.remove(traceId);
    co_await journal(*db_).deleteWhere(OptimisticSendsTable::traceId.eq(traceId));
}

Task<std::optional<OptimisticSendRow>> PendingSendRepository::rowForTrace(QString traceId)
{
    if (const auto kept = unwritten_.constFind(traceId); kept != unwritten_.cend())
        co_return std::optional<OptimisticSendRow>(*kept);
    sqltable::Query byTrace{.where = OptimisticSendsTable::traceId.eq(traceId), .limit = 1};
    auto rows = co_await journal(*db_).select(std::move(byTrace));
    if (rows.empty()) co_return std::nullopt;
    co_return std::optional<OptimisticSendRow>(rows.front());
}

Task<std::optional<QString>> PendingSendRepository::lookupByTrace(QString traceId)
{
    auto row = co_await rowForTrace(std::move(traceId));
    if (!row) co_return std::nullopt;
    co_return std::optional<QString>(row->clientMsgId);
}

Task<std::optional<QString>> PendingSendRepository::chatIdForTrace(QString traceId)
{
    auto row = co_await rowForTrace(std::move(traceId));
    if (!row) co_return std::nullopt;
    co_return std::optional<QString>(row->chatId);
}

Task<int64_t> PendingSendRepository::gcResolved(QString chatId)
{
    // The chat id is bound once and used twice (?1).
    std::vector<SqlValue> args{chatId};
    ExecResult r = co_await db_->execute(
        QString("DELETE FROM optimistic_sends WHERE chat_id = ?1 AND client_msg_id IN "
                       "(SELECT client_msg_id FROM messages WHERE chat_id = ?1 AND client_msg_id IS NOT NULL)"),
        std::move(args));
    co_return r.changes;
}

Task<int64_t> PendingSendRepository::sweepOlderThan(int64_t cutoffMs)
{
    // The same strict bound as in the SQL below: with a cutoff of 1000, an entry from 999 goes and
    // one from 1000 stays. The result counts table rows only, not entries dropped here.
    unwritten_.removeIf([cutoffMs](const auto& kept) { return kept.value().createdAt < cutoffMs; });
    std::vector<SqlValue> args{cutoffMs};
    ExecResult r = co_await db_->execute(QString("DELETE FROM optimistic_sends WHERE created_at < ?1"), std::move(args));
    co_return r.changes;
}
