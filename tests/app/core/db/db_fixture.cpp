/*
 * Looks at database files from outside the app's own database layer and builds files of older
 * shapes. A plain SQLite connection runs SQL and returns rows as text; schemaOf uses it to turn a
 * file into a comparable shape. writeFixture uses it to create a file from SQL, which
 * currentSchemaSql can supply from the app's current schema with some tables left out. SQLite
 * errors are thrown as runtime_error.
 */
#include "db_fixture.h"

#include <sqlite3.h>

#include <algorithm>
#include <ostream>
#include <stdexcept>

namespace dbtest {

RawConnection::RawConnection(const QString& path)
{
    if (sqlite3_open(path.toUtf8().constData(), &db_) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
}

RawConnection::~RawConnection() { sqlite3_close(db_); }

void RawConnection::exec(const QString& sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        // The text belongs to SQLite, so it is copied before it is freed and thrown.
        std::string text = error ? error : "unknown";
        sqlite3_free(error);
        throw std::runtime_error(text);
    }
}

std::vector<QStringList> RawConnection::query(const QString& sql)
{
    sqlite3_stmt* stmt = nullptr;
    // Only the first statement in the text is compiled; use exec for several.
    if (sqlite3_prepare_v2(db_, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db_));
    std::vector<QStringList> rows;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        QStringList row;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            auto text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
            row << (text ? QString::fromUtf8(text) : QStringLiteral("NULL"));
        }
        rows.push_back(row);
    }
    // The message is read before finalize, while it still belongs to this step, and thrown after
    // it, so the statement is released on failure too.
    std::string error = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db_);
    sqlite3_finalize(stmt);
    if (!error.empty()) throw std::runtime_error(error);
    return rows;
}

QString RawConnection::scalar(const QString& sql)
{
    auto rows = query(sql);
    // No row gives an empty string, while a NULL value gives "NULL".
    return rows.empty() ? QString() : rows.front().value(0);
}

SchemaShape schemaOf(const QString& file)
{
    RawConnection c(file);
    SchemaShape s;
    for (const auto& t : c.query("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                                 "ORDER BY rowid")) {
        TableShape shape{t[0], {}};
        // Column 0 of table_info is the position and is left out; 1 to 5 are name, type, notnull,
        // default and pk. A required text key without a default reads "id TEXT 1 NULL 1".
        for (const auto& col : c.query("PRAGMA table_info(\"" + t[0] + "\")"))
            shape.columns << QStringList{col[1], col[2], col[3], col[4], col[5]}.join(' ');
        s.tables.push_back(shape);
    }
    for (const auto& i : c.query("SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%'"))
        s.indexes << i[0];
    s.indexes.sort();
    s.userVersion = c.scalar("PRAGMA user_version").toInt();
    return s;
}

std::ostream& operator<<(std::ostream& os, const TableShape& t)
{
    return os << t.name.toStdString() << "(" << t.columns.join(", ").toStdString() << ")";
}

QStringList sortedColumns(const TableShape& t)
{
    QStringList c = t.columns;
    c.sort();
    return c;
}

void writeFixture(const QString& file, const QString& sql, int userVersion)
{
    RawConnection c(file);
    c.exec(sql);
    c.exec(QStringLiteral("PRAGMA user_version = %1").arg(userVersion));
}

QString currentSchemaSql(const QStringList& skipTables, bool withIndexes)
{
    QStringList out;
    for (const auto& e : AppDatabase::allSchemaEntities())
        if (!skipTables.contains(QString::fromUtf8(e.name))) out << e.createSql;
    if (withIndexes)
        for (const QString& index : AppDatabase::newFileIndexes()) {
            bool skip = false;
            // The spaces on both sides make the name match whole: skipping "messages" leaves an
            // index on "messages_old" alone. It relies on a space after the table name in the
            // index SQL.
            for (const QString& t : skipTables)
                if (index.contains(" ON " + t + " ")) skip = true;
            if (!skip) out << index + ";";
        }
    return out.join('\n');
}

} // namespace dbtest
