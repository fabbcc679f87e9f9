#pragma once
// The shape shared by every table: a table class (SQL name, columns in declaration order with
// type, nullability, default and constraint, keys, row reader by column name), an immutable
// row record, and a value set whose slots are absent or present. An absent slot takes the
// column default on insert and leaves the column alone on update; an insert that lacks a
// required slot is rejected before any statement runs.
//
//   struct NotesTable {
//       using Row = NoteRow; using Companion = NotesCompanion;
//       static constexpr const char* sqlName = "notes";
//       static constexpr const char* rowName = "NoteRow";
//       static constexpr const char* companionName = "NotesCompanion";
//       static inline const auto id = sqltable::column("id", "id", &Row::id, &Companion::id);
//       static auto columns() { return std::tie(id); }
//       static inline const sqltable::Keys primaryKey{"id"};
//   };
//   co_await table<NotesTable>(db).insertOnConflictUpdate(NotesCompanion{.id = "n1"});
//   auto rows = co_await table<NotesTable>(db).select({.where = NotesTable::id.eq("n1")});

#include "platform/json/json.h"
#include "platform/sqlite/sql_executor.h"

#include <QHashFunctions>
#include <QStringList>

#include <algorithm>
#include <ostream>
#include <tuple>
#include <type_traits>
#include <utility>

// One slot of a value set: absent, or present with a value (for a nullable column the value
// may itself be std::nullopt, i.e. NULL).
template <typename T> class Value {
public:
    Value() = default;
    template <typename U>
        requires std::is_constructible_v<T, U&&> && (!std::is_same_v<std::remove_cvref_t<U>, Value>)
    Value(U&& v) : present_(true), value_(std::forward<U>(v))
    {
    }
    static Value absent() { return {}; }

    bool present() const { return present_; }
    const T& value() const { return value_; }
    bool operator==(const Value&) const = default;

private:
    bool present_ = false;
    T value_{};
};

namespace sqltable {

template <typename T> struct IsOptional : std::false_type {};
template <typename T> struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T> struct Inner { using type = T; };
template <typename T> struct Inner<std::optional<T>> { using type = T; };

using Keys = std::vector<const char*>;

// A piece of SQL with its bound arguments, in order.
struct Expr {
    QString sql;
    std::vector<SqlValue> args;
};
Expr operator&&(Expr a, Expr b);
Expr operator||(Expr a, Expr b);
Expr operator!(Expr a);
Expr raw(QString sql, std::vector<SqlValue> args = {});

struct OrderBy {
    QString sql;
};

QString quoted(const QString& name);
// quoted(name) followed by tail, made in one allocation (conditions and orderings are made for
// every statement).
QString quotedThen(const char* name, QLatin1StringView tail);

struct ColumnOptions {
    const char* defaultSql = nullptr;  // the default constant as SQL, e.g. "'normal'" or "0"
    const char* constraint = nullptr;  // a column constraint, e.g. a CHECK or "PRIMARY KEY AUTOINCREMENT"
    bool assignedBySqlite = false;     // filled by SQLite (an AUTOINCREMENT key): never required
};

template <typename Row, typename Companion, typename T> struct Column {
    using Type = T;
    using Arg = typename Inner<T>::type;
    static constexpr bool nullable = IsOptional<T>::value;

    const char* name;  // SQL name
    const char* field; // row field name
    T Row::*rowMember;
    Value<T> Companion::*slot;
    ColumnOptions options;

    const char* sqlType() const { return sqlvalue::Codec<T>::sqlType; }
    bool required() const { return !nullable && !options.defaultSql && !options.assignedBySqlite; }

    // As written in CREATE TABLE and ADD COLUMN: "name" TYPE NULL|NOT NULL [DEFAULT x] [constraint].
    QString definition() const
    {
        QString d = quoted(name) + " " + sqlType() + (nullable ? " NULL" : " NOT NULL");
        if (options.defaultSql) d += QStringLiteral(" DEFAULT ") + options.defaultSql;
        if (options.constraint) d += QStringLiteral(" ") + options.constraint;
        return d;
    }

    Expr ref(const QString& alias = {}) const
    {
        return {alias.isEmpty() ? quoted(name) : quoted(alias) + "." + quoted(name), {}};
    }
    Expr compare(const char* op, const Arg& v) const
    {
        QString sql = quotedThen(name, QLatin1StringView(" "));
        sql += QLatin1StringView(op);
        sql += QLatin1StringView(" ?");
        return {std::move(sql), {sqlvalue::Codec<Arg>::encode(v)}};
    }
    Expr eq(const Arg& v) const { return compare("=", v); }
    Expr ne(const Arg& v) const { return compare("<>", v); }
    Expr lt(const Arg& v) const { return compare("<", v); }
    Expr le(const Arg& v) const { return compare("<=", v); }
    Expr gt(const Arg& v) const { return compare(">", v); }
    Expr ge(const Arg& v) const { return compare(">=", v); }
    Expr isNull() const { return {quotedThen(name, QLatin1StringView(" IS NULL")), {}}; }
    Expr isNotNull() const { return {quotedThen(name, QLatin1StringView(" IS NOT NULL")), {}}; }
    Expr isIn(const std::vector<Arg>& values) const
    {
        if (values.empty()) return {QStringLiteral("0"), {}};
        QStringList marks;
        std::vector<SqlValue> args;
        for (const auto& v : values) {
            marks << QStringLiteral("?");
            args.push_back(sqlvalue::Codec<Arg>::encode(v));
        }
        return {quoted(name) + " IN (" + marks.join(", ") + ")", std::move(args)};
    }
    OrderBy asc() const { return {quotedThen(name, QLatin1StringView(" ASC"))}; }
    OrderBy desc() const { return {quotedThen(name, QLatin1StringView(" DESC"))}; }
};

template <typename Row, typename Companion, typename T>
Column<Row, Companion, T> column(const char* name, const char* field, T Row::*rowMember, Value<T> Companion::*slot,
                                 ColumnOptions options = {})
{
    return {name, field, rowMember, slot, options};
}

template <typename Table, typename Fn> void forEachColumn(Fn&& fn)
{
    std::apply([&](const auto&... col) { (fn(col), ...); }, Table::columns());
}

template <typename Table> constexpr bool hasRowIdSlot()
{
    return requires(typename Table::Companion c) { c.rowid; };
}

// CREATE TABLE IF NOT EXISTS "t" (<columns>, PRIMARY KEY (...), UNIQUE (...));
template <typename Table> QString createTableSql()
{
    QStringList parts;
    forEachColumn<Table>([&](const auto& col) { parts << col.definition(); });
    auto keyList = [](const Keys& keys) {
        QStringList q;
        for (const char* k : keys) q << quoted(k);
        return q.join(", ");
    };
    QString sql = "CREATE TABLE IF NOT EXISTS " + quoted(Table::sqlName) + " (" + parts.join(", ");
    if (!Table::primaryKey.empty()) sql += ", PRIMARY KEY (" + keyList(Table::primaryKey) + ")";
    if constexpr (requires { Table::uniqueKeys; })
        for (const Keys& unique : Table::uniqueKeys) sql += ", UNIQUE (" + keyList(unique) + ")";
    return sql + ");";
}

// Text forms used by the row and value-set printers.
QString displayValue(const QString& v);
QString displayValue(int64_t v);
QString displayValue(bool v);
QString displayValue(double v);
QString displayValue(const QByteArray& v);
template <typename T> QString displayValue(const std::optional<T>& v)
{
    return v ? displayValue(*v) : QStringLiteral("null");
}
template <typename T> QString displayValue(const Value<T>& v)
{
    return v.present() ? "Value(" + displayValue(v.value()) + ")" : QStringLiteral("Value.absent()");
}

Json jsonValue(const QString& v);
Json jsonValue(int64_t v);
Json jsonValue(bool v);
Json jsonValue(double v);
Json jsonValue(const QByteArray& v);
template <typename T> Json jsonValue(const std::optional<T>& v)
{
    return v ? jsonValue(*v) : Json();
}

// Where the column `name` ("prefix.name" with a prefix) stands among a result's names, looked
// for at `expected` first; a missing column is an InvalidDataException.
int columnPosition(const std::vector<QString>& names, const QString& prefix, const char* name, size_t expected);

// Where each column of the table stands in a result (by name, optionally "prefix.column");
// a missing column is an InvalidDataException.
template <typename Table> std::vector<int> columnPositions(const std::vector<QString>& names, const QString& prefix = {})
{
    std::vector<int> positions;
    positions.reserve(std::tuple_size_v<decltype(Table::columns())>);
    forEachColumn<Table>([&](const auto& col) { positions.push_back(columnPosition(names, prefix, col.name, positions.size())); });
    return positions;
}
template <typename Table> std::vector<int> columnPositions(const SqlRow& sql, const QString& prefix = {})
{
    return columnPositions<Table>(sql.columnNames(), prefix);
}

// Reads a row record from the given positions. A NULL in a not-null column is an
// InvalidDataException.
template <typename Table> typename Table::Row readRowAt(const SqlRow& sql, const std::vector<int>& positions)
{
    typename Table::Row row{};
    size_t i = 0;
    forEachColumn<Table>([&](const auto& col) {
        using T = typename std::remove_cvref_t<decltype(col)>::Type;
        const SqlValue& v = sql.at(positions[i++]);
        if constexpr (!IsOptional<T>::value) {
            if (isNull(v))
                throw InvalidDataException(std::string("NULL in not-null column ") + Table::sqlName + "." + col.name);
        }
        row.*col.rowMember = sqlvalue::decodeColumn<T>(v, col.name);
    });
    return row;
}

// One cell of a result set as a column of type T: texts and integers straight from the cell,
// everything else through the codec, as a row's value would be.
template <typename T> T decodeCell(const SqlResult& result, int row, int column, const char* table, const char* name)
{
    switch (result.type(row, column)) {
    case SqlResult::Type::null:
        if constexpr (IsOptional<T>::value) {
            return std::nullopt;
        } else {
            throw InvalidDataException(std::string("NULL in not-null column ") + table + "." + name);
        }
    case SqlResult::Type::text:
        if constexpr (std::is_same_v<typename Inner<T>::type, QString>) return result.text(row, column);
        break;
    case SqlResult::Type::integer:
        if constexpr (std::is_same_v<typename Inner<T>::type, int64_t>) return result.integer(row, column);
        break;
    default:
        break;
    }
    return sqlvalue::decodeColumn<T>(result.value(row, column), name);
}

// Reads a row record of a result set from the given positions.
template <typename Table>
typename Table::Row readRowAt(const SqlResult& result, int rowIndex, const std::vector<int>& positions)
{
    typename Table::Row row{};
    size_t i = 0;
    forEachColumn<Table>([&](const auto& col) {
        using T = typename std::remove_cvref_t<decltype(col)>::Type;
        row.*col.rowMember = decodeCell<T>(result, rowIndex, positions[i++], Table::sqlName, col.name);
    });
    return row;
}

// Reads a row record by column name; prefix (a table alias) reads "prefix.column".
template <typename Table> typename Table::Row readRow(const SqlRow& sql, const QString& prefix = {})
{
    return readRowAt<Table>(sql, columnPositions<Table>(sql, prefix));
}

// "RowName(field: value, ...)".
template <typename Table> QString rowText(const typename Table::Row& row)
{
    QStringList parts;
    forEachColumn<Table>([&](const auto& col) { parts << QString(col.field) + ": " + displayValue(row.*col.rowMember); });
    return QString(Table::rowName) + "(" + parts.join(", ") + ")";
}

// "CompanionName(field: Value(x), ..., rowid: Value.absent())".
template <typename Table> QString companionText(const typename Table::Companion& c)
{
    QStringList parts;
    forEachColumn<Table>([&](const auto& col) { parts << QString(col.field) + ": " + displayValue(c.*col.slot); });
    if constexpr (hasRowIdSlot<Table>()) parts << "rowid: " + displayValue(c.rowid);
    return QString(Table::companionName) + "(" + parts.join(", ") + ")";
}

// The row as a map keyed by its field names.
template <typename Table> Json rowJson(const typename Table::Row& row)
{
    Json j = Json::object();
    forEachColumn<Table>([&](const auto& col) { j[col.field] = jsonValue(row.*col.rowMember); });
    return j;
}

template <typename Table> size_t rowHash(const typename Table::Row& row, size_t seed = 0)
{
    QtPrivate::QHashCombine combine;
    forEachColumn<Table>([&](const auto& col) {
        const auto& v = row.*col.rowMember;
        using T = std::remove_cvref_t<decltype(v)>;
        if constexpr (IsOptional<T>::value)
            seed = v ? combine(seed, *v) : combine(seed, 0);
        else
            seed = combine(seed, v);
    });
    return seed;
}

// The row as a value set: every column present, except nullable ones that hold NULL.
template <typename Table> typename Table::Companion rowToCompanion(const typename Table::Row& row)
{
    typename Table::Companion c{};
    forEachColumn<Table>([&](const auto& col) {
        const auto& v = row.*col.rowMember;
        using T = std::remove_cvref_t<decltype(v)>;
        if constexpr (IsOptional<T>::value) {
            if (v) c.*col.slot = v;
        } else {
            c.*col.slot = v;
        }
    });
    return c;
}

// The row as column name -> SQL value, without NULLs of nullable columns.
template <typename Table> std::vector<std::pair<QString, SqlValue>> rowColumns(const typename Table::Row& row)
{
    std::vector<std::pair<QString, SqlValue>> out;
    forEachColumn<Table>([&](const auto& col) {
        SqlValue v = sqlvalue::encode(row.*col.rowMember);
        if (!isNull(v)) out.emplace_back(col.name, std::move(v));
    });
    return out;
}

// Present slots as column name -> SQL value, in column order.
template <typename Table> std::vector<std::pair<QString, SqlValue>> toColumns(const typename Table::Companion& c)
{
    std::vector<std::pair<QString, SqlValue>> out;
    forEachColumn<Table>([&](const auto& col) {
        const auto& slot = c.*col.slot;
        if (slot.present()) out.emplace_back(col.name, sqlvalue::encode(slot.value()));
    });
    return out;
}

// The check before an insert: every required column must be present. Throws
// InvalidDataException naming the missing row fields.
template <typename Table> void validateInsert(const typename Table::Companion& c)
{
    QStringList missing;
    forEachColumn<Table>([&](const auto& col) {
        if (col.required() && !(c.*col.slot).present()) missing << col.field;
    });
    if (!missing.isEmpty())
        throw InvalidDataException(std::string("invalid data for ") + Table::sqlName + ": " +
                                   missing.join(", ").toStdString() + " is required");
}

enum class InsertMode { insert, insertOrReplace, insertOrIgnore };

struct Query {
    std::optional<Expr> where;
    std::vector<OrderBy> orderBy;
    std::optional<int64_t> limit;
    std::optional<int64_t> offset;
};

// Builders; the table name is our own constant, every value is a bound argument.
SqlStatement insertStatement(const char* table, const std::vector<std::pair<QString, SqlValue>>& columns, InsertMode mode,
                             const Keys& conflictTarget, const std::vector<QString>& updateColumns,
                             const std::optional<Expr>& updateWhere);
SqlStatement selectStatement(const char* table, const Query& q, const QString& alias = {});
SqlStatement updateStatement(const char* table, const std::vector<std::pair<QString, SqlValue>>& columns,
                             const std::optional<Expr>& where);
SqlStatement deleteStatement(const char* table, const std::optional<Expr>& where);

} // namespace sqltable

// The typed operations of one table over an executor (a database or a transaction).
template <typename Table> class TableRef {
public:
    using Row = typename Table::Row;
    using Companion = typename Table::Companion;

    explicit TableRef(SqlExecutor& exec) : exec_(&exec) {}

    // A copy under an alias: selects read "FROM t AS alias"; columns are named alias.column
    // through Column::ref(alias()). Conflict updates call the new row "excluded" themselves.
    TableRef aliased(QString alias) const
    {
        TableRef copy = *this;
        copy.alias_ = std::move(alias);
        return copy;
    }
    const QString& alias() const { return alias_; }
    // The name statements use: the alias when set, else the table's SQL name.
    QString sqlName() const { return alias_.isEmpty() ? QString::fromUtf8(Table::sqlName) : alias_; }

    // Plain insert (or replace / ignore); yields the new row id.
    Task<int64_t> insert(Companion c, sqltable::InsertMode mode = sqltable::InsertMode::insert)
    {
        SqlStatement s = insertSql(c, mode);
        ExecResult r = co_await exec_->execute(std::move(s.sql), std::move(s.args));
        co_return r.lastInsertRowId;
    }

    // Insert; on a conflict of the primary key update the present columns (or the listed ones)
    // to the new row's values ("excluded"), optionally only where updateWhere holds.
    Task<int64_t> insertOnConflictUpdate(Companion c, std::optional<sqltable::Expr> updateWhere = std::nullopt,
                                         std::vector<QString> updateColumns = {})
    {
        sqltable::validateInsert<Table>(c);
        auto cols = sqltable::toColumns<Table>(c);
        if (updateColumns.empty())
            for (const auto& [name, v] : cols) updateColumns.push_back(name);
        SqlStatement s = sqltable::insertStatement(Table::sqlName, cols, sqltable::InsertMode::insert, Table::primaryKey,
                                                   updateColumns, updateWhere);
        auto r = co_await exec_->execute(std::move(s.sql), std::move(s.args));
        co_return r.lastInsertRowId;
    }

    // The statement insertOnConflictUpdate would run (for batches), after the insert check.
    SqlStatement upsertSql(const Companion& c) const
    {
        sqltable::validateInsert<Table>(c);
        auto cols = sqltable::toColumns<Table>(c);
        std::vector<QString> updateColumns;
        for (const auto& [name, v] : cols) updateColumns.push_back(name);
        return sqltable::insertStatement(Table::sqlName, cols, sqltable::InsertMode::insert, Table::primaryKey,
                                         updateColumns, std::nullopt);
    }

    // The statement an insert would run (for batches), after the insert check.
    SqlStatement insertSql(const Companion& c, sqltable::InsertMode mode = sqltable::InsertMode::insert) const
    {
        sqltable::validateInsert<Table>(c);
        return sqltable::insertStatement(Table::sqlName, sqltable::toColumns<Table>(c), mode, {}, {}, std::nullopt);
    }

    Task<std::vector<Row>> select(sqltable::Query q = {})
    {
        SqlStatement s = sqltable::selectStatement(Table::sqlName, q, alias_);
        const SqlResult result = co_await exec_->selectResult(std::move(s.sql), std::move(s.args));
        std::vector<Row> out;
        if (result.empty()) co_return out;
        out.reserve(static_cast<size_t>(result.rowCount()));
        const std::vector<int> positions = sqltable::columnPositions<Table>(result.columnNames());
        for (int r = 0; r < result.rowCount(); ++r) out.push_back(sqltable::readRowAt<Table>(result, r, positions));
        co_return out;
    }

    // At most one row; more than one is an error.
    Task<std::optional<Row>> selectOne(sqltable::Query q = {})
    {
        if (!q.limit) q.limit = 2;
        auto rows = co_await select(std::move(q));
        if (rows.size() > 1) throw InvalidDataException(std::string("more than one row in ") + Table::sqlName);
        if (rows.empty()) co_return std::nullopt;
        co_return std::move(rows.front());
    }

    // Writes the present slots to the rows where `where` holds; yields the number changed.
    Task<int64_t> update(Companion c, std::optional<sqltable::Expr> where)
    {
        auto cols = sqltable::toColumns<Table>(c);
        if (cols.empty()) throw InvalidDataException(std::string("empty update of ") + Table::sqlName);
        SqlStatement s = sqltable::updateStatement(Table::sqlName, cols, where);
        ExecResult r = co_await exec_->execute(std::move(s.sql), std::move(s.args));
        co_return r.changes;
    }

    Task<int64_t> deleteWhere(std::optional<sqltable::Expr> where)
    {
        SqlStatement s = sqltable::deleteStatement(Table::sqlName, where);
        ExecResult r = co_await exec_->execute(std::move(s.sql), std::move(s.args));
        co_return r.changes;
    }

    static Row read(const SqlRow& row, const QString& prefix = {}) { return sqltable::readRow<Table>(row, prefix); }

private:
    SqlExecutor* exec_;
    QString alias_;
};

template <typename Table> TableRef<Table> table(SqlExecutor& exec)
{
    return TableRef<Table>(exec);
}

// Equality comes from the record itself (= default); this adds hash, text form and JSON map.
#define HALVORN_TABLE_RECORD_FUNCTIONS(TableType)                                                                    \
    inline size_t qHash(const TableType::Row& r, size_t seed = 0) { return sqltable::rowHash<TableType>(r, seed); } \
    inline QString toString(const TableType::Row& r) { return sqltable::rowText<TableType>(r); }                     \
    inline QString toString(const TableType::Companion& c) { return sqltable::companionText<TableType>(c); }         \
    inline Json toJson(const TableType::Row& r) { return sqltable::rowJson<TableType>(r); }                          \
    inline std::ostream& operator<<(std::ostream& os, const TableType::Row& r)                                       \
    {                                                                                                                 \
        return os << toString(r).toStdString();                                                                      \
    }
