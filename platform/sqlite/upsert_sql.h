#pragma once
// The statement TableRef<Table>::upsertSql gives, with its text built once per set of present
// columns (per thread): a batch stores thousands of rows with the same few sets, and building the
// text cost more than running the statement. An update condition (a constant without arguments,
// told apart by its address) makes a conflicting row change only where it holds.
//
//   statements.push_back(sqltable::upsertSqlOnce<MessagesTable>(companion));
//   static const QString sameOwner = "messages.chat_id = excluded.chat_id";
//   statements.push_back(sqltable::upsertSqlOnce<MessagesTable>(companion, &sameOwner));

#include "platform/sqlite/table.h"

#include <QHash>

#include <tuple>
#include <utility>

namespace sqltable {

template <typename Table>
SqlStatement upsertSqlOnce(const typename Table::Companion& c, const QString* updateWhere = nullptr)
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
    using Key = std::pair<quint64, const QString*>;
    static thread_local QHash<Key, QString> texts;
    const Key key{present, updateWhere};
    auto text = texts.constFind(key);
    if (text == texts.constEnd()) {
        const auto cols = toColumns<Table>(c);
        std::vector<QString> updateColumns;
        for (const auto& [name, v] : cols) updateColumns.push_back(name);
        std::optional<Expr> where;
        if (updateWhere) where = Expr{*updateWhere, {}};
        text = texts.insert(
            key, insertStatement(Table::sqlName, cols, InsertMode::insert, Table::primaryKey, updateColumns, where).sql);
    }
    return SqlStatement{*text, std::move(args)};
}

} // namespace sqltable
