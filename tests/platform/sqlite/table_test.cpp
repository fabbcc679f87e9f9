// The generated-table pattern: table definition text, value-set slots, the insert check,
// upserts of present slots, the row reader and the record's equality, hash and text forms.
#include "platform/sqlite/database.h"
#include "platform/sqlite/table.h"
#include "platform/sqlite/upsert_sql.h"

#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <variant>

using testsupport::runTask;

namespace {

// An optional member stands for a nullable column: title becomes TEXT NULL while the others become
// NOT NULL. The tests build rows by position, so reordering these members breaks their
// initialisers. The defaulted equality compares blob by its bytes.
struct NoteRow {
    QString id;
    std::optional<QString> title;
    int64_t rank = 0;
    bool pinned = false;
    QByteArray blob;
    bool operator==(const NoteRow&) const = default;
};

// A slot is either absent or holds a value, which lets a write tell "leave this column alone" from
// "store this". Title nests an optional inside its slot and so has three states: absent, present
// NULL and present text.
struct NotesCompanion {
    Value<QString> id;
    Value<std::optional<QString>> title;
    Value<int64_t> rank;
    Value<bool> pinned;
    Value<QByteArray> blob;
    // No column of NotesTable is bound to this slot, so it is missing from the table definition,
    // yet the text form still prints it last.
    Value<int64_t> rowid;
};

struct NotesTable {
    using Row = NoteRow;
    using Companion = NotesCompanion;
    static constexpr const char* sqlName = "notes";
    static constexpr const char* rowName = "NoteRow";
    static constexpr const char* companionName = "NotesCompanion";
    static inline const auto id = sqltable::column("id", "id", &Row::id, &Companion::id);
    static inline const auto title = sqltable::column("title", "title", &Row::title, &Companion::title);
    // This SQL default is what an insert without a rank stores. The 0 in NoteRow is just the C++
    // starting value and never reaches the table that way.
    static inline const auto rank = sqltable::column("rank", "rank", &Row::rank, &Companion::rank, {.defaultSql = "5"});
    static inline const auto pinned = sqltable::column("pinned", "pinned", &Row::pinned, &Companion::pinned,
                                                       {.defaultSql = "0", .constraint = "CHECK (\"pinned\" IN (0, 1))"});
    // With neither a default nor a nullable type, blob has to be present on insert, as does id.
    // The rejection test below depends on that.
    static inline const auto blob = sqltable::column("blob", "blob", &Row::blob, &Companion::blob);
    // The tuple holds references to the static column objects, so it stays valid after the return.
    // Its order is the column order of the CREATE TABLE text.
    static auto columns() { return std::tie(id, title, rank, pinned, blob); }
    static inline const sqltable::Keys primaryKey{"id"};
};
HALVORN_TABLE_RECORD_FUNCTIONS(NotesTable)

class TableTest : public ::testing::Test {
protected:
    TableTest()
    {
        Migration m;
        m.onCreate = [](SqlExecutor& e) -> Task<void> { co_await e.execute(sqltable::createTableSql<NotesTable>()); };
        // The path is handed over as a task to run later, and constructing the database opens
        // nothing: isOpen() is still false in the test where no statement gets through. The file
        // name is captured by value, so the lambda does not refer back to the fixture.
        db = std::make_unique<Database>([f = dir.file("t.sqlite")]() -> Task<QString> { co_return f; }, m);
    }
    // Closing is run to completion here, while the database and its directory both still exist.
    ~TableTest() override { runTask(db->close()); }

    // Declared before db on purpose of order: members are destroyed in reverse, so the database
    // object is gone before the directory that holds its file.
    testsupport::TempDir dir;
    std::unique_ptr<Database> db;
    TableRef<NotesTable> notes() { return table<NotesTable>(*db); }
};

} // namespace

TEST_F(TableTest, DefinitionTextFollowsTheColumnsInOrder)
{
    EXPECT_EQ(sqltable::createTableSql<NotesTable>(),
              QString("CREATE TABLE IF NOT EXISTS \"notes\" (\"id\" TEXT NOT NULL, \"title\" TEXT NULL, "
                      "\"rank\" INTEGER NOT NULL DEFAULT 5, \"pinned\" INTEGER NOT NULL DEFAULT 0 CHECK (\"pinned\" IN (0, 1)), "
                      "\"blob\" BLOB NOT NULL, PRIMARY KEY (\"id\"));"));
}

TEST_F(TableTest, InsertLackingARequiredSlotIsRejectedBeforeAnySql)
{
    // The table does not exist yet: had a statement run, SQLite would report "no such table".
    try {
        // Title is nullable and rank and pinned have defaults, so blob is the one missing slot
        // that makes this insert invalid.
        runTask(notes().insert(NotesCompanion{.id = QString("n1")}));
        FAIL() << "accepted";
    } catch (const InvalidDataException& e) {
        EXPECT_NE(std::string(e.what()).find("blob"), std::string::npos) << e.what();
    }
    // The first statement would have opened the database, so a closed one shows that the check
    // came before any SQL.
    EXPECT_FALSE(db->isOpen());
}

TEST_F(TableTest, AbsentSlotsTakeDefaultsOnInsertAndStayOnUpdate)
{
    // The three absent slots come back as NULL, 5 and false: title has no default, while rank and
    // pinned take theirs from the table definition.
    runTask(notes().insert(NotesCompanion{.id = QString("n1"), .blob = QByteArray("ab")}));
    auto row = runTask(notes().selectOne({.where = NotesTable::id.eq("n1")}));
    ASSERT_TRUE(row);
    EXPECT_EQ(*row, (NoteRow{"n1", std::nullopt, 5, false, QByteArray("ab")}));

    runTask(notes().update(NotesCompanion{.title = std::optional<QString>("t")}, NotesTable::id.eq("n1")));
    // Blob must be given although the row exists, because SQLite's ON CONFLICT clause handles
    // uniqueness conflicts and not a missing NOT NULL value. Title is absent, so the "t" written
    // by the update just before survives.
    runTask(notes().insertOnConflictUpdate(NotesCompanion{.id = QString("n1"), .rank = int64_t{9}, .blob = QByteArray("cd")}));
    row = runTask(notes().selectOne({.where = NotesTable::id.eq("n1")}));
    EXPECT_EQ(*row, (NoteRow{"n1", QString("t"), 9, false, QByteArray("cd")}));

    // A present NULL clears a nullable column.
    runTask(notes().update(NotesCompanion{.title = std::optional<QString>()}, NotesTable::id.eq("n1")));
    EXPECT_EQ(runTask(notes().selectOne({.where = NotesTable::id.eq("n1")}))->title, std::nullopt);
}

// The remembered statement texts: rows with different sets of present slots, interleaved in one
// batch, each get the text of their own set, and the batch does what the one-by-one upserts do.
TEST_F(TableTest, RememberedUpsertTextsFollowEachRowsPresentSlots)
{
    // Five rows use four slot sets, and the order matters. The third row finds n1 with rank 5 and
    // sets it to 3; the last one finds n2 and replaces its blob "b" with "e", leaving title "t2"
    // and rank 7 alone. If a text were reused for the wrong set, values would land in other
    // columns or overwrite kept ones.
    const std::vector<NotesCompanion> rows{
        {.id = QString("n1"), .blob = QByteArray("a")},
        {.id = QString("n2"), .title = std::optional<QString>("t2"), .rank = int64_t{7}, .blob = QByteArray("b")},
        {.id = QString("n1"), .rank = int64_t{3}, .blob = QByteArray("c")}, // updates n1, keeps its title
        {.id = QString("n3"), .title = std::optional<QString>(), .pinned = true, .blob = QByteArray("d")},
        {.id = QString("n2"), .blob = QByteArray("e")}, // the first set again, on an existing row
    };
    std::vector<SqlStatement> batch;
    for (const NotesCompanion& c : rows) {
        // The same companion goes through both ways of building the upsert, and text and arguments
        // must agree before the statement joins the batch.
        const SqlStatement once = sqltable::upsertSqlOnce<NotesTable>(c);
        const SqlStatement built = notes().upsertSql(c);
        EXPECT_EQ(once.sql, built.sql);
        EXPECT_TRUE(once.args == built.args);
        batch.push_back(once);
    }
    runTask(db->batch(batch));
    auto stored = runTask(notes().select({.orderBy = {NotesTable::id.asc()}}));
    EXPECT_EQ(stored, (std::vector<NoteRow>{{"n1", std::nullopt, 3, false, QByteArray("c")},
                                            {"n2", QString("t2"), 7, false, QByteArray("e")},
                                            {"n3", std::nullopt, 5, true, QByteArray("d")}}));
    // The remembered path checks required slots too: id and blob are both absent here.
    EXPECT_THROW(sqltable::upsertSqlOnce<NotesTable>(NotesCompanion{.title = std::optional<QString>("no id")}),
                 InvalidDataException);
}

// An update condition: the same present slots with and without it are two texts, and a
// conflicting row changes only where the condition holds for it.
TEST_F(TableTest, RememberedUpsertWithAConditionUpdatesOnlyWhereItHolds)
{
    // In an upsert the table-qualified name reads the row already stored, whereas the incoming
    // values would be reached through "excluded".
    static const QString unpinned = QStringLiteral("\"notes\".\"pinned\" = 0");
    runTask(db->batch({sqltable::upsertSqlOnce<NotesTable>({.id = QString("n1"), .blob = QByteArray("a")}),
                       sqltable::upsertSqlOnce<NotesTable>({.id = QString("n2"), .pinned = true, .blob = QByteArray("b")})}));
    const SqlStatement plain = sqltable::upsertSqlOnce<NotesTable>({.id = QString("n1"), .blob = QByteArray("x")});
    const SqlStatement kept = sqltable::upsertSqlOnce<NotesTable>({.id = QString("n1"), .blob = QByteArray("x")}, &unpinned);
    // The condition is appended after the whole upsert text. Were the two forms remembered under
    // the same slot set alone, one of them would get the other's text.
    EXPECT_EQ(kept.sql, plain.sql + " WHERE " + unpinned);
    // Stored n1 has pinned 0, so its blob becomes "x". Stored n2 has pinned 1 and keeps "b", even
    // though the incoming row leaves pinned out. There is no n3 yet, so nothing conflicts, the
    // condition is not consulted and the row is inserted.
    runTask(db->batch({kept, sqltable::upsertSqlOnce<NotesTable>({.id = QString("n2"), .blob = QByteArray("y")}, &unpinned),
                       sqltable::upsertSqlOnce<NotesTable>({.id = QString("n3"), .blob = QByteArray("z")}, &unpinned)}));
    auto stored = runTask(notes().select({.orderBy = {NotesTable::id.asc()}}));
    EXPECT_EQ(stored, (std::vector<NoteRow>{{"n1", std::nullopt, 5, false, QByteArray("x")},
                                            {"n2", std::nullopt, 5, true, QByteArray("b")},
                                            {"n3", std::nullopt, 5, false, QByteArray("z")}}));
}

TEST_F(TableTest, SelectFiltersOrdersAndLimits)
{
    for (int i = 0; i < 5; ++i)
        runTask(notes().insert(NotesCompanion{.id = QString("n%1").arg(i), .rank = int64_t{i}, .blob = QByteArray("x")}));
    // Ranks run from 0 to 4. Rank >= 1 leaves n1 to n4, the negated test drops n3, descending
    // order gives n4, n2, n1, and the limit cuts off n1.
    auto rows = runTask(notes().select({.where = NotesTable::rank.ge(1) && !NotesTable::id.eq("n3"),
                                        .orderBy = {NotesTable::rank.desc()},
                                        .limit = 2}));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, "n4");
    EXPECT_EQ(rows[1].id, "n2");
    // The result counts deleted rows, not list entries: "zz" matches nothing, so three ids give 2.
    EXPECT_EQ(runTask(notes().deleteWhere(NotesTable::id.isIn({"n0", "n1", "zz"}))), 2);
    // An empty list matches no row. It must not turn into a missing condition, which would delete
    // the whole table.
    EXPECT_EQ(runTask(notes().deleteWhere(NotesTable::id.isIn({}))), 0);
    // Rows n2, n3 and n4 remain, and selectOne treats more than one match as an error rather than
    // picking the first.
    EXPECT_THROW(runTask(notes().selectOne()), InvalidDataException);
}

TEST_F(TableTest, RowReaderUsesNamesAndPrefixesAndRefusesNullInNotNullColumns)
{
    runTask(notes().insert(NotesCompanion{.id = QString("n1"), .blob = QByteArray("x")}));
    // The columns are selected in reverse order, so a reader that went by position would fail
    // here. The prefix "n" makes it look for names such as "n.id".
    auto aliased = runTask(db->select("SELECT blob AS \"n.blob\", pinned AS \"n.pinned\", rank AS \"n.rank\", "
                                      "title AS \"n.title\", id AS \"n.id\" FROM notes"));
    EXPECT_EQ(TableRef<NotesTable>::read(aliased.front(), "n").id, "n1");
    // The column rank is present under its right name but holds NULL, which the int64_t member
    // cannot represent.
    auto withNull = runTask(db->select("SELECT id, title, NULL AS rank, pinned, blob FROM notes"));
    EXPECT_THROW(TableRef<NotesTable>::read(withNull.front()), InvalidDataException);
}

TEST_F(TableTest, AnAliasedCopyNamesItsColumnsThroughTheAlias)
{
    runTask(notes().insert(NotesCompanion{.id = QString("n1"), .rank = int64_t{3}, .blob = QByteArray("x")}));
    // Aliasing yields a separate reference; a fresh notes() still reports the plain table name.
    auto n = notes().aliased("n");
    EXPECT_EQ(n.sqlName(), "n");
    EXPECT_EQ(notes().sqlName(), "notes");
    // The column is written through the alias because SQLite no longer resolves the original table
    // name once the table has one. The 2 is bound as an argument, and the stored rank 3 passes.
    sqltable::Expr ranked{NotesTable::rank.ref(n.alias()).sql + " > ?", {int64_t{2}}};
    auto rows = runTask(n.select({.where = ranked}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, "n1");
}

TEST_F(TableTest, RecordsCompareByValueAndPrintTheirFields)
{
    NoteRow a{"n1", std::nullopt, 1, true, QByteArray("\x01\x02")};
    NoteRow b = a;
    b.blob = QByteArray("\x01\x02"); // another buffer, same bytes
    EXPECT_EQ(a, b);
    // Equal records must hash equally, or a QHash lookup could miss them. Hashing the buffer's
    // address instead of its bytes would break this.
    EXPECT_EQ(qHash(a), qHash(b));
    b.rank = 2;
    EXPECT_NE(a, b);
    EXPECT_EQ(toString(a), QString("NoteRow(id: n1, title: null, rank: 1, pinned: true, blob: [1, 2])"));
    EXPECT_EQ(toString(NotesCompanion{.id = QString("n1")}),
              QString("NotesCompanion(id: Value(n1), title: Value.absent(), rank: Value.absent(), pinned: Value.absent(), "
                      "blob: Value.absent(), rowid: Value.absent())"));
    EXPECT_EQ(toJson(a).dump(), R"({"id":"n1","title":null,"rank":1,"pinned":true,"blob":[1,2]})");
    auto cols = sqltable::rowColumns<NotesTable>(a);
    // Four columns are left: id, rank, pinned and blob.
    EXPECT_EQ(cols.size(), 4u); // the NULL title is left out
}

namespace {

// Passes statements through to the database, leaving selectResult to its default (made from
// select()'s rows), as a wrapping executor does.
class Forwarding : public SqlExecutor {
public:
    explicit Forwarding(Database& db) : db_(db) {}
    Task<std::vector<SqlRow>> select(QString sql, std::vector<SqlValue> args) override
    {
        return db_.select(std::move(sql), std::move(args));
    }
    Task<ExecResult> execute(QString sql, std::vector<SqlValue> args) override
    {
        return db_.execute(std::move(sql), std::move(args));
    }
    Task<void> batch(std::vector<SqlStatement> statements) override { return db_.batch(std::move(statements)); }

protected:
    // The transaction is the database's own, so the body works with the Tx that the database
    // supplies and its statements do not come back through this wrapper.
    Task<void> runTransaction(std::function<Task<void>(Tx&)> body) override { return db_.transaction(std::move(body)); }

private:
    // Not owned: the database has to outlive this object.
    Database& db_;
};

// The record, or the error's text.
template <typename Fn> std::variant<NoteRow, std::string> outcome(Fn read)
{
    try {
        // The reading runs inside the try, so an error thrown while the task runs is turned into
        // text as well. Exceptions of other types pass through and fail the test.
        return read();
    } catch (const InvalidDataException& e) {
        return std::string(e.what());
    }
}

} // namespace

TEST_F(TableTest, SelectedRecordsMatchTheRowReaderForEveryStoredType)
{
    struct Case {
        const char* values; // as SQL, in column order; SQLite keeps what the affinity cannot convert
        std::variant<NoteRow, std::string> expected;
    };
    // Column affinity decides what is stored. In the INTEGER column 3.7 stays a real number and is
    // read as 3, while 'many' stays text and is refused. The TEXT column turns 42 into '42' but
    // keeps the blob x'41', read as "A". The BLOB column converts nothing, so 'text' is read as
    // its bytes and 7 is refused. The first blob passes its length because it starts with a zero
    // byte.
    const std::vector<Case> cases{
        {"'a', NULL, 5, 0, x'00ff'", NoteRow{"a", std::nullopt, 5, false, QByteArray("\0\xff", 2)}},
        {"'b', 'Grüße ✓', 3.7, 1, 'text'", NoteRow{"b", QString("Grüße ✓"), 3, true, QByteArray("text")}},
        {"'', '', -1, 0, x''", NoteRow{"", QString(""), -1, false, QByteArray("")}},
        {"x'41', 42, 1, 0, x'01'", NoteRow{"A", QString("42"), 1, false, QByteArray("\1")}},
        {"'e', NULL, 'many', 0, x'01'", std::string("column rank: the value is not an integer")},
        {"'f', NULL, 1, 0, 7", std::string("column blob: the value is not bytes")},
    };
    Forwarding forwarding(*db);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values);
        runTask(db->execute("DELETE FROM notes"));
        // The literals are pasted into the statement rather than bound, so SQLite sees the exact
        // literal types listed in the case.
        runTask(db->execute(QString("INSERT INTO notes (id, title, rank, pinned, blob) VALUES (%1)").arg(c.values)));
        // Three routes read the same single row: the database's own result, the result a wrapper
        // makes from select()'s rows, and the reader that looks columns up by name. They have to
        // agree on values and on error texts.
        const auto direct = outcome([&] { return runTask(notes().select()).at(0); });
        const auto wrapped = outcome([&] { return runTask(table<NotesTable>(forwarding).select()).at(0); });
        const auto byName = outcome([&] { return TableRef<NotesTable>::read(runTask(db->select("SELECT * FROM notes")).at(0)); });
        EXPECT_EQ(direct, c.expected);
        EXPECT_EQ(wrapped, c.expected);
        EXPECT_EQ(byName, c.expected);
    }
}
