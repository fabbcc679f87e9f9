#pragma once
// Helpers for database tests: a plain SQLite handle for writing fixtures and looking at a file
// from the outside, and a dump of a file's schema.

#include "app/core/db/app_database.h"

#include <QString>

#include <memory>
#include <vector>

struct sqlite3;

namespace dbtest {

// A second, synchronous connection to a file (fixtures, inspection, holding locks).
class RawConnection {
public:
    explicit RawConnection(const QString& path);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    void exec(const QString& sql);                    // one or more statements; throws on error
    std::vector<QStringList> query(const QString& sql); // every value as text ("NULL" for NULL)
    QString scalar(const QString& sql);

private:
    sqlite3* db_ = nullptr;
};

struct TableShape {
    QString name;
    QStringList columns; // "name TYPE notnull default pk" per column, in stored order
    bool operator==(const TableShape&) const = default;
};

struct SchemaShape {
    std::vector<TableShape> tables;  // in creation order
    QStringList indexes;             // names of the explicit indexes, sorted
    int userVersion = 0;
};

SchemaShape schemaOf(const QString& file);
std::ostream& operator<<(std::ostream& os, const TableShape& t);

// Column lists compared by name, ignoring their stored order (added columns stand last).
QStringList sortedColumns(const TableShape& t);

// Runs a statement list written as SQL into a new file at the given user version.
void writeFixture(const QString& file, const QString& sql, int userVersion);

// The SQL of a fresh version-16 file without the named tables (older versions are built from it).
QString currentSchemaSql(const QStringList& skipTables = {}, bool withIndexes = true);

} // namespace dbtest
