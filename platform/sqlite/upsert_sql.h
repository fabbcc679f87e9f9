#pragma once
// The statement TableRef<Table>::upsertSql gives, with its text built once per set of present
// columns (per thread): a batch stores thousands of rows with the same few sets, and building the
// text cost more than running the statement.
//
//   statements.push_back(sqltable::upsertSqlOnce<MessagesTable>(companion));

#include "platform/sqlite/table.h"

#include <QHash>

#include <tuple>

namespace sqltable {

template <typename Table> SqlStatement upsertSqlOnce(const typename Table::Companion& c)
{
    validateInsert<Table>(c);
    static_assert(std::tuple_size_v<decltype(Table::columns())> <= 64, "one bit per column");
    quint64 present = 0;
    int bit = 0;
    std::vector<SqlValue> args;
    args.reserve(std::tuple_size_v<decltype(Table::columns())>);
    forEachColumn<Table>([&](const auto& col) {
        const auto& slot = c.*col.slot;
        if (slot.present()) {
            present |= quint64(1) << bit;
            args.push_back(sqlvalue::encode(slot.value()));
        }
        ++bit;
    });
    static thread_local QHash<quint64, QString> texts;
    auto text = texts.constFind(present);
    if (text == texts.constEnd()) {
        const auto cols = toColumns<Table>(c);
        std::vector<QString> updateColumns;
        for (const auto& [name, v] : cols) updateColumns.push_back(name);
        text = texts.insert(present,
                            insertStatement(Table::sqlName, cols, InsertMode::insert, Table::primaryKey, updateColumns,
                                            std::nullopt)
                                .sql);
    }
    return SqlStatement{*text, std::move(args)};
}

} // namespace sqltable
