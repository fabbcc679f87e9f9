/*
 * Builds SQL text with its bound arguments for the table templates, and holds the non-template
 * helpers their row readers and printers call. TableRef passes encoded slots, conditions and keys
 * to a builder, which returns one SqlStatement for the executor. Arguments bind by position, so
 * each builder adds them in the order their question marks appear in the text. Table and column
 * names are quoted here, while condition and ordering text is inserted as given.
 */
#include "platform/sqlite/table.h"

namespace sqltable {

// Inner quotes are doubled, as SQL identifiers require: a"b becomes "a""b".
QString quoted(const QString& name)
{
    QString q;
    q.reserve(name.size() + 2);
    q += u'"';
    if (name.contains(u'"')) {
        QString escaped = name;
        q += escaped.replace(u'"', QStringLiteral("\"\""));
    } else {
        q += name;
    }
    q += u'"';
    return q;
}

QString quotedThen(const char* name, QLatin1StringView tail)
{
    const QLatin1StringView n(name);
    if (n.contains(u'"')) return quoted(QString(n)) + tail;
    QString q;
    // Column::compare appends to this buffer: two quotes, an operator of up to two characters and
    // " ?" take at most 6 of the 8.
    q.reserve(n.size() + tail.size() + 8); // room for a comparison's operator and mark
    q += u'"';
    q += n;
    q += u'"';
    q += tail;
    return q;
}

// The caller passes the count of columns already placed as expected, so a result in declaration
// order matches at the first probe. Otherwise the scan takes the first match.
int columnPosition(const std::vector<QString>& names, const QString& prefix, const char* name, size_t expected)
{
    // A null key marks the case without prefix; a prefixed key holds at least the dot, so it is
    // never null.
    const QString key = prefix.isEmpty() ? QString() : prefix + u'.' + QLatin1StringView(name);
    const auto matches = [&](const QString& n) { return key.isNull() ? n == QLatin1StringView(name) : n == key; };
    if (expected < names.size() && matches(names[expected])) return static_cast<int>(expected);
    for (size_t i = 0; i < names.size(); ++i)
        if (matches(names[i])) return static_cast<int>(i);
    throw InvalidDataException("result has no column " + (key.isNull() ? std::string(name) : key.toStdString()));
}

namespace {

// The parentheses keep each side whole: "x = ? OR y = ?" joined by AND with "z = ?" stays a choice
// between x and y. The arguments of a must precede those of b.
Expr join(Expr a, const char* op, Expr b)
{
    Expr e{"(" + a.sql + ") " + op + " (" + b.sql + ")", std::move(a.args)};
    e.args.insert(e.args.end(), std::make_move_iterator(b.args.begin()), std::make_move_iterator(b.args.end()));
    return e;
}

// Call this after all earlier arguments are in place. Without a condition the statement covers
// every row.
void appendWhere(SqlStatement& s, const std::optional<Expr>& where)
{
    if (!where) return;
    s.sql += " WHERE " + where->sql;
    s.args.insert(s.args.end(), where->args.begin(), where->args.end());
}

QString keyList(const Keys& keys)
{
    QStringList q;
    for (const char* k : keys) q << quoted(k);
    return q.join(", ");
}

} // namespace

Expr operator&&(Expr a, Expr b) { return join(std::move(a), "AND", std::move(b)); }
Expr operator||(Expr a, Expr b) { return join(std::move(a), "OR", std::move(b)); }
Expr operator!(Expr a) { return {"NOT (" + a.sql + ")", std::move(a.args)}; }
Expr raw(QString sql, std::vector<SqlValue> args) { return {std::move(sql), std::move(args)}; }

QString displayValue(const QString& v) { return v; }
QString displayValue(int64_t v) { return QString::number(v); }
QString displayValue(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }
QString displayValue(double v) { return QString::number(v); }
QString displayValue(const QByteArray& v) { return sqlValueText(SqlValue{v}); }

Json jsonValue(const QString& v) { return v.toStdString(); }
Json jsonValue(int64_t v) { return v; }
Json jsonValue(bool v) { return v; }
Json jsonValue(double v) { return v; }
Json jsonValue(const QByteArray& v)
{
    Json a = Json::array();
    // Going through unsigned char gives 0 to 255; byte 0xFF is 255, not -1 where char is signed.
    for (char c : v) a.push_back(static_cast<int64_t>(static_cast<unsigned char>(c)));
    return a;
}

SqlStatement insertStatement(const char* table, const std::vector<std::pair<QString, SqlValue>>& columns, InsertMode mode,
                             const Keys& conflictTarget, const std::vector<QString>& updateColumns,
                             const std::optional<Expr>& updateWhere)
{
    // Indexed by InsertMode, so the order must follow its enumerators.
    static const char* verbs[] = {"INSERT INTO ", "INSERT OR REPLACE INTO ", "INSERT OR IGNORE INTO "};
    SqlStatement s;
    s.sql = QString(verbs[static_cast<int>(mode)]) + quoted(table);
    // SQLite does not accept an empty column list.
    if (columns.empty()) {
        s.sql += " DEFAULT VALUES";
    } else {
        QStringList names, marks;
        for (const auto& [name, value] : columns) {
            names << quoted(name);
            marks << QStringLiteral("?");
            s.args.push_back(value);
        }
        s.sql += " (" + names.join(", ") + ") VALUES (" + marks.join(", ") + ")";
    }
    if (!conflictTarget.empty()) {
        s.sql += " ON CONFLICT(" + keyList(conflictTarget) + ")";
        if (updateColumns.empty()) {
            s.sql += " DO NOTHING";
        } else {
            QStringList sets;
            // "excluded" names the row the insert tried to write, so these assignments bind
            // nothing new and only updateWhere adds arguments.
            for (const QString& c : updateColumns) sets << quoted(c) + " = excluded." + quoted(c);
            s.sql += " DO UPDATE SET " + sets.join(", ");
            appendWhere(s, updateWhere);
        }
    }
    return s;
}

SqlStatement selectStatement(const char* table, const Query& q, const QString& alias)
{
    // Built in one buffer: a page's read is made anew for every page.
    qsizetype length = 64 + alias.size() + (q.where ? q.where->sql.size() : 0);
    for (const auto& o : q.orderBy) length += o.sql.size() + 2;
    SqlStatement s;
    s.sql.reserve(length);
    s.sql += QLatin1StringView("SELECT * FROM ");
    s.sql += quoted(table);
    if (!alias.isEmpty()) {
        s.sql += QLatin1StringView(" AS ");
        s.sql += quoted(alias);
    }
    if (q.where) {
        s.sql += QLatin1StringView(" WHERE ");
        s.sql += q.where->sql;
        s.args = q.where->args;
    }
    for (size_t i = 0; i < q.orderBy.size(); ++i) {
        s.sql += i == 0 ? QLatin1StringView(" ORDER BY ") : QLatin1StringView(", ");
        s.sql += q.orderBy[i].sql;
    }
    // An offset counts only together with a limit, since SQLite has no OFFSET on its own. One
    // condition argument v, limit 20 and offset 40 bind as v, 20, 40.
    if (q.limit) {
        s.sql += QLatin1StringView(" LIMIT ?");
        s.args.push_back(*q.limit);
        if (q.offset) {
            s.sql += QLatin1StringView(" OFFSET ?");
            s.args.push_back(*q.offset);
        }
    }
    return s;
}

// Needs at least one column, or SET stays empty; TableRef::update throws before that. New values
// bind ahead of the condition's arguments.
SqlStatement updateStatement(const char* table, const std::vector<std::pair<QString, SqlValue>>& columns,
                             const std::optional<Expr>& where)
{
    SqlStatement s;
    QStringList sets;
    for (const auto& [name, value] : columns) {
        sets << quoted(name) + " = ?";
        s.args.push_back(value);
    }
    s.sql = "UPDATE " + quoted(table) + " SET " + sets.join(", ");
    appendWhere(s, where);
    return s;
}

SqlStatement deleteStatement(const char* table, const std::optional<Expr>& where)
{
    SqlStatement s{"DELETE FROM " + quoted(table), {}};
    appendWhere(s, where);
    return s;
}

} // namespace sqltable
