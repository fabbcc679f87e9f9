#pragma once
// The two whole-table steps every cache repository shares: read all rows as records, and
// swap the table's content for a new list in one transaction (readers never see it empty).
//
//   co_return co_await loadAllRows<FriendsTable>(*db_, rowToFriendship);
//   co_await replaceAllRows<FriendsTable>(*db_, companions);
//   co_await replaceAllRecords<FriendsTable>(*db_, friends, friendshipToCompanion);

#include "platform/sqlite/sql_executor.h"
#include "platform/sqlite/table.h"
#include "platform/time/clock.h"

#include <type_traits>
#include <utility>
#include <vector>

template <typename Table, typename ToRecord>
Task<std::vector<std::invoke_result_t<ToRecord, const typename Table::Row&>>>
loadAllRows(SqlExecutor& db, ToRecord toRecord, sqltable::Query query = {})
{
    auto rows = co_await TableRef<Table>(db).select(std::move(query));
    std::vector<std::invoke_result_t<ToRecord, const typename Table::Row&>> out;
    out.reserve(rows.size());
    for (const auto& row : rows) out.push_back(toRecord(row));
    co_return out;
}

template <typename Table>
Task<void> replaceAllRows(SqlExecutor& db, std::vector<typename Table::Companion> companions)
{
    std::vector<SqlStatement> inserts;
    inserts.reserve(companions.size());
    for (const auto& c : companions) inserts.push_back(TableRef<Table>(db).insertSql(c));
    // Captured by reference: GCC 12 destroys a coroutine lambda's owning captures twice, and
    // this frame outlives the awaited transaction.
    auto body = [&inserts](Tx& tx) -> Task<void> {
        co_await TableRef<Table>(tx).deleteWhere(std::nullopt);
        if (!inserts.empty()) co_await tx.batch(std::move(inserts));
    };
    co_await db.transaction(body);
}

// The same swap from records: every row is built now and stamped with this one write time.
template <typename Table, typename Record, typename ToCompanion>
Task<void> replaceAllRecords(SqlExecutor& db, const std::vector<Record>& records, ToCompanion toCompanion)
{
    const int64_t writtenAtMs = Clock::current().nowMs();
    std::vector<typename Table::Companion> rows;
    rows.reserve(records.size());
    for (const Record& record : records) rows.push_back(toCompanion(record, writtenAtMs));
    return replaceAllRows<Table>(db, std::move(rows));
}
