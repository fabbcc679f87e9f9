// The database object: open sequence, worker order, transactions, batches, errors, close.
#include "platform/sqlite/database.h"

#include "platform/async/completer.h"

#include "tests/support/flush_gate.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>

using testsupport::runTask;

namespace {

Database::PathSource fixedPath(QString path)
{
    return [path]() -> Task<QString> { co_return path; };
}

struct Recorder {
    std::vector<QString> steps;
    bool failUpgrade = false;
};

Migration schema(int version, Recorder* rec)
{
    Migration m;
    m.schemaVersion = version;
    m.onCreate = [rec](SqlExecutor& e) -> Task<void> {
        rec->steps.push_back("create");
        co_await e.execute("CREATE TABLE IF NOT EXISTS t (k TEXT PRIMARY KEY, v INTEGER NOT NULL, b BLOB)");
    };
    m.onUpgrade = [rec](SqlExecutor& e, int from, int to) -> Task<void> {
        rec->steps.push_back(QStringLiteral("upgrade %1->%2").arg(from).arg(to));
        co_await e.execute("CREATE TABLE IF NOT EXISTS extra (x INTEGER)");
        if (rec->failUpgrade) throw std::runtime_error("step failed");
    };
    m.beforeOpen = [rec](SqlExecutor& e, OpeningDetails d) -> Task<void> {
        rec->steps.push_back(QStringLiteral("beforeOpen %1").arg(d.versionBefore));
        co_await e.execute("PRAGMA journal_mode=WAL;");
    };
    return m;
}

int64_t scalar(SqlExecutor& db, const QString& sql, std::vector<SqlValue> args = {})
{
    auto rows = runTask(db.select(sql, std::move(args)));
    return sqlvalue::Codec<int64_t>::decode(rows.front().at(0));
}

int64_t count(SqlExecutor& db) { return scalar(db, "SELECT COUNT(*) FROM t"); }

// Runs commit(i) for each i and checks that the log never held more than a header, SQLite's
// checkpoint threshold of 1000 frames and one commit's: it started over each time.
void expectLogBoundedThrough(const QString& wal, int64_t page, int commits, const std::function<void(int)>& commit)
{
    qint64 largest = 0;
    for (int i = 0; i < commits; ++i) {
        commit(i);
        largest = std::max(largest, QFileInfo(wal).size());
    }
    EXPECT_GT(largest, 0);
    EXPECT_LT(largest, 32 + 1100 * (page + 24));
}

class DatabaseTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    QString file = dir.file("db.sqlite");
    Recorder rec;
};

} // namespace

TEST_F(DatabaseTest, OpenRunsCreateOnceThenOnlyBeforeOpenAndUpgradesOnNewVersion)
{
    {
        Database db(fixedPath(file), schema(3, &rec));
        EXPECT_FALSE(db.isOpen()); // opened by the first statement only
        EXPECT_EQ(scalar(db, "PRAGMA user_version"), 3);
        EXPECT_TRUE(db.isOpen());
        runTask(db.close());
    }
    {
        Database db(fixedPath(file), schema(3, &rec));
        EXPECT_EQ(count(db), 0);
        runTask(db.close());
    }
    {
        Database db(fixedPath(file), schema(5, &rec));
        EXPECT_EQ(scalar(db, "PRAGMA user_version"), 5);
        runTask(db.close());
    }
    EXPECT_EQ(rec.steps, (std::vector<QString>{"create", "beforeOpen 0", "beforeOpen 3", "upgrade 3->5", "beforeOpen 3"}));
}

TEST_F(DatabaseTest, FailedMigrationKeepsTheVersionAndTheNextStatementOpensAgain)
{
    {
        Database db(fixedPath(file), schema(1, &rec));
        EXPECT_EQ(count(db), 0);
        runTask(db.close());
    }
    rec.failUpgrade = true;
    Database db(fixedPath(file), schema(2, &rec));
    EXPECT_THROW(runTask(db.select("SELECT 1")), std::runtime_error);
    EXPECT_FALSE(db.isOpen());
    rec.failUpgrade = false;
    EXPECT_EQ(scalar(db, "PRAGMA user_version"), 2); // the step ran again, without error
    runTask(db.close());
}

TEST_F(DatabaseTest, ACreationCutShortLeavesNothingAndTheNextOpenCreatesWhole)
{
    // Tables without IF NOT EXISTS: a creation that kept its first table would fail the next one.
    bool failAfterFirst = true;
    Migration m;
    m.schemaVersion = 4;
    m.onCreate = [&failAfterFirst](SqlExecutor& e) -> Task<void> {
        co_await e.execute("CREATE TABLE a (x INTEGER)");
        if (failAfterFirst) throw std::runtime_error("disk full");
        co_await e.execute("CREATE TABLE b (y INTEGER)");
    };
    {
        Database db(fixedPath(file), m);
        EXPECT_THROW(runTask(db.select("SELECT 1")), std::runtime_error);
        EXPECT_FALSE(db.isOpen());
        failAfterFirst = false;
        EXPECT_EQ(scalar(db, "PRAGMA user_version"), 4);
        EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), 2);
        runTask(db.close());
    }
}

TEST_F(DatabaseTest, StatementsRunInIssueOrderWithoutAwaitingEachOther)
{
    Database db(fixedPath(file), schema(1, &rec));
    std::vector<Task<ExecResult>> pending;
    for (int i = 0; i < 50; ++i)
        pending.push_back(db.execute("INSERT INTO t (k, v) VALUES (?, ?)", {QString::number(i), int64_t{i}}));
    // Each insert sees the rows of the ones issued before it.
    auto last = runTask(db.select("SELECT MAX(rowid) AS r, COUNT(*) AS n FROM t"));
    EXPECT_EQ(last.front().read<int64_t>("n"), 50);
    for (auto& t : pending) runTask(std::move(t));
    auto rows = runTask(db.select("SELECT v FROM t ORDER BY rowid"));
    for (int i = 0; i < 50; ++i) EXPECT_EQ(rows[static_cast<size_t>(i)].read<int64_t>("v"), i);
    runTask(db.close());
}

TEST_F(DatabaseTest, ValuesAreBoundNeverSplicedAndRoundTrip)
{
    Database db(fixedPath(file), schema(1, &rec));
    const QString hostile = "x'); DROP TABLE t; --";
    runTask(db.execute("INSERT INTO t (k, v, b) VALUES (?, ?, ?)", {hostile, int64_t{1}, QByteArray("\0\1\2", 3)}));
    runTask(db.execute("INSERT INTO t (k, v, b) VALUES (?, ?, ?)", {QString(), int64_t{2}, QByteArray()}));
    auto rows = runTask(db.select("SELECT k, b, typeof(b) AS tb FROM t ORDER BY v"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].read<QString>("k"), hostile);
    EXPECT_EQ(rows[0].read<QByteArray>("b"), QByteArray("\0\1\2", 3));
    EXPECT_EQ(rows[1].read<QString>("k"), QString("")); // an empty text, not NULL
    EXPECT_EQ(rows[1].read<QString>("tb"), QString("blob"));
    EXPECT_THROW(runTask(db.select("SELECT * FROM t WHERE k = ?", {})), SqliteException);
    runTask(db.close());
}

// Rows of a batch run one statement text again and again, between others; a NULL is left unbound
// and must not read the value an earlier run of the statement bound there.
TEST_F(DatabaseTest, EachRunOfAStatementBindsOnlyItsOwnValues)
{
    Database db(fixedPath(file), schema(1, &rec));
    const QString insert = "INSERT INTO t (k, v, b) VALUES (?, ?, ?)";
    const QString update = "UPDATE t SET b = ? WHERE k = ?";
    std::vector<SqlStatement> rows;
    for (int i = 0; i < 6; ++i) {
        const SqlValue blob = i % 2 == 0 ? SqlValue{QByteArray("x") + QByteArray::number(i)} : SqlValue{};
        rows.push_back({insert, {QString("k%1").arg(i), int64_t{i}, blob}});
        if (i == 3) rows.push_back({update, {QByteArray("u"), QString("k0")}});
    }
    runTask(db.batch(std::move(rows)));
    const auto read = runTask(db.select("SELECT k, b FROM t ORDER BY v"));
    ASSERT_EQ(read.size(), 6u);
    EXPECT_EQ(read[0].readNullable<QByteArray>("b"), QByteArray("u"));
    for (int i = 1; i < 6; ++i) {
        const auto b = read[static_cast<size_t>(i)].readNullable<QByteArray>("b");
        EXPECT_EQ(b, i % 2 == 0 ? std::optional<QByteArray>(QByteArray("x") + QByteArray::number(i)) : std::nullopt) << i;
    }
    runTask(db.close());
}

// A short text that comes again in its column is kept once in a result; every cell still reads
// as SQLite gave it: one text all along, a few alternating (one not ASCII), a column that stops
// being looked at after its misses and repeats later, texts too long to look for, empty texts and
// NULLs, and pairs past the number of shared strings one result holds.
TEST_F(DatabaseTest, RepeatedTextsReadBackAsGivenPastTheSharedStringsLimit)
{
    Database db(fixedPath(file), schema(1, &rec));
    const QString sql = "WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < ?) "
                        "SELECT x, 'p' || (x / 2) AS pair, CASE x % 3 WHEN 1 THEN 'bé' ELSE 'a' END AS few, "
                        "CASE WHEN x < 40 THEN 'u' || x ELSE 'late' END AS late, printf('%070d', x % 2) AS long, "
                        "CASE x % 4 WHEN 0 THEN NULL WHEN 1 THEN '' ELSE 'a' END AS odd FROM n";
    const auto expected = [](int64_t x, int column) -> SqlValue {
        switch (column) {
        case 0: return x;
        case 1: return QString("p%1").arg(x / 2);
        case 2: return x % 3 == 1 ? QString("bé") : QString("a");
        case 3: return x < 40 ? QString("u%1").arg(x) : QString("late");
        case 4: return QString("%1").arg(x % 2, 70, 10, QChar('0'));
        default: return x % 4 == 0 ? SqlValue{} : SqlValue{x % 4 == 1 ? QString("") : QString("a")};
        }
    };
    constexpr int kRows = 140'000; // 70,000 repeated pairs
    const SqlResult result = runTask(db.selectResult(sql, {int64_t{kRows - 1}}));
    ASSERT_EQ(result.rowCount(), kRows);
    int wrong = 0;
    for (int r = 0; r < kRows && wrong < 5; ++r) {
        for (int c = 0; c < 6; ++c) {
            if (result.value(r, c) == expected(r, c)) continue;
            ADD_FAILURE() << "row " << r << " column " << c << ": " << sqlValueText(result.value(r, c)).toStdString();
            ++wrong;
        }
    }
    // Rows read by name share them too.
    const auto rows = runTask(db.select(sql, {int64_t{9}}));
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows[4].read<QString>("few"), QString("bé"));
    EXPECT_EQ(rows[1].read<QString>("few").constData(), rows[7].read<QString>("few").constData());
    EXPECT_EQ(rows[9].read<QString>("pair"), QString("p4"));
    runTask(db.close());
}

TEST_F(DatabaseTest, FoldCaseFoldsEveryScriptAsQtDoes)
{
    Database db(fixedPath(file), schema(1, &rec));
    auto rows = runTask(db.select("SELECT fold_case(?) AS f, fold_case(NULL) IS NULL AS n, "
                                  "fold_case(?) LIKE ? AS hit",
                                  {QString("ÄRGER Σοφία ПЛАН"), QString("Büro"), QString("%BÜRO%").toCaseFolded()}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].read<QString>("f"), QString("ÄRGER Σοφία ПЛАН").toCaseFolded());
    EXPECT_EQ(rows[0].read<QString>("f"), QString("ärger σοφία план"));
    EXPECT_EQ(rows[0].read<int64_t>("n"), 1);
    EXPECT_EQ(rows[0].read<int64_t>("hit"), 1);
    runTask(db.close());
}

TEST_F(DatabaseTest, ErrorsCarrySqlitesOwnMessage)
{
    Database db(fixedPath(file), schema(1, &rec));
    runTask(db.execute("INSERT INTO t (k, v) VALUES ('a', 1)"));
    try {
        runTask(db.execute("INSERT INTO t (k, v) VALUES ('a', 2)"));
        FAIL() << "constraint not reported";
    } catch (const SqliteException& e) {
        EXPECT_EQ(e.primaryCode(), 19); // SQLITE_CONSTRAINT
        EXPECT_NE(std::string(e.what()).find("UNIQUE constraint failed: t.k"), std::string::npos) << e.what();
    }
    try {
        runTask(db.select("SELECT nope FROM t"));
        FAIL() << "error not reported";
    } catch (const SqliteException& e) {
        EXPECT_NE(std::string(e.what()).find("no such column: nope"), std::string::npos) << e.what();
    }
    runTask(db.close());
}

TEST_F(DatabaseTest, TransactionCommitsOrRollsBackAndSavepointsNest)
{
    Database db(fixedPath(file), schema(1, &rec));
    int value = runTask(db.transaction([](Tx& tx) -> Task<int> {
        co_await tx.execute("INSERT INTO t (k, v) VALUES ('a', 1)");
        co_return 7;
    }));
    EXPECT_EQ(value, 7);

    EXPECT_THROW(runTask(db.transaction([](Tx& tx) -> Task<void> {
                     co_await tx.execute("INSERT INTO t (k, v) VALUES ('b', 2)");
                     throw std::runtime_error("abort");
                 })),
                 std::runtime_error);
    EXPECT_EQ(count(db), 1);

    runTask(db.transaction([](Tx& tx) -> Task<void> {
        co_await tx.execute("INSERT INTO t (k, v) VALUES ('c', 3)");
        try {
            co_await tx.transaction([](Tx& inner) -> Task<void> {
                EXPECT_EQ(inner.depth(), 2);
                co_await inner.execute("INSERT INTO t (k, v) VALUES ('d', 4)");
                throw std::runtime_error("inner abort");
            });
        } catch (const std::runtime_error&) {
        }
    }));
    auto keys = runTask(db.select("SELECT k FROM t ORDER BY k"));
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[1].read<QString>("k"), QString("c"));
    runTask(db.close());
}

TEST_F(DatabaseTest, OtherWorkWaitsUntilTheTransactionEnds)
{
    Database db(fixedPath(file), schema(1, &rec));
    int64_t seenInside = -1;
    bool outsideDone = false;
    Task<ExecResult> outside;
    runTask(db.transaction([&](Tx& tx) -> Task<void> {
        co_await tx.execute("DELETE FROM t");
        // Issued by other code while the transaction runs: must not land between our statements.
        outside = db.execute("INSERT INTO t (k, v) VALUES ('other', 9)");
        co_await tx.execute("INSERT INTO t (k, v) VALUES ('mine', 1)");
        auto rows = co_await tx.select("SELECT COUNT(*) AS n FROM t");
        seenInside = rows.front().read<int64_t>("n");
        outsideDone = outside.isReady();
    }));
    runTask(std::move(outside));
    EXPECT_EQ(seenInside, 1);
    EXPECT_FALSE(outsideDone);
    EXPECT_EQ(count(db), 2);
    runTask(db.close());
}

// Each row records how many rows were there before it, so the table shows the order.
Task<void> insertInOrder(SqlExecutor& e, QString key)
{
    std::vector<SqlValue> args{std::move(key)};
    co_await e.execute("INSERT INTO t (k, v) VALUES (?, (SELECT COUNT(*) FROM t))", std::move(args));
}

TEST_F(DatabaseTest, WorkQueuedBehindATransactionRunsInIssueOrderAheadOfWorkIssuedLater)
{
    Database db(fixedPath(file), schema(1, &rec));
    EXPECT_EQ(count(db), 0);
    Completer<void> hold;
    Task<void> later;
    std::function<Task<void>(Tx&)> holding = [&](Tx& tx) -> Task<void> {
        co_await insertInOrder(tx, "a");
        co_await hold.future();
    };
    std::function<Task<void>(Tx&)> queued = [](Tx& tx) { return insertInOrder(tx, "b"); };
    std::function<Task<void>(Tx&)> issuedLater = [](Tx& tx) { return insertInOrder(tx, "d"); };
    auto first = [&]() -> Task<void> {
        co_await db.transaction(holding);
        // Issued the moment the turn ends, before the waiters behind it have resumed.
        later = db.transaction(issuedLater);
    };
    Task<void> running = first();
    Task<void> second = db.transaction(queued);
    Task<void> third = insertInOrder(db, "c");
    hold.complete();
    runTask(std::move(running));
    runTask(std::move(second));
    runTask(std::move(third));
    runTask(std::move(later));
    std::vector<QString> order;
    for (const SqlRow& row : runTask(db.select("SELECT k FROM t ORDER BY v"))) order.push_back(row.read<QString>("k"));
    EXPECT_EQ(order, (std::vector<QString>{"a", "b", "c", "d"}));
    runTask(db.close());
}

TEST_F(DatabaseTest, BatchIsAllOrNothing)
{
    Database db(fixedPath(file), schema(1, &rec));
    EXPECT_THROW(runTask(db.batch({{"INSERT INTO t (k, v) VALUES (?, ?)", {QString("a"), int64_t{1}}},
                                   {"INSERT INTO t (k, v) VALUES (?, ?)", {QString("a"), int64_t{2}}}})),
                 SqliteException);
    EXPECT_EQ(count(db), 0);
    runTask(db.batch({{"INSERT INTO t (k, v) VALUES (?, ?)", {QString("a"), int64_t{1}}},
                      {"INSERT INTO t (k, v) VALUES (?, ?)", {QString("b"), int64_t{2}}}}));
    EXPECT_EQ(count(db), 2);
    // Inside a transaction the batch is a savepoint: its failure leaves the transaction's own work.
    runTask(db.transaction([](Tx& tx) -> Task<void> {
        co_await tx.execute("INSERT INTO t (k, v) VALUES ('c', 3)");
        std::vector<SqlStatement> failing{SqlStatement{"INSERT INTO t (k, v) VALUES ('d', 4)", {}},
                                          SqlStatement{"INSERT INTO t (k, v) VALUES ('a', 5)", {}}};
        try {
            co_await tx.batch(std::move(failing));
        } catch (const SqliteException&) {
        }
    }));
    EXPECT_EQ(count(db), 3);

    // Built on the worker: the statements run in their place in the transaction, and a builder
    // that throws fails the transaction as a failing statement does.
    runTask(db.transaction([](Tx& tx) -> Task<void> {
        co_await tx.execute("INSERT INTO t (k, v) VALUES ('e', 6)");
        co_await tx.batchBuilt([] {
            return std::vector<SqlStatement>{{"UPDATE t SET v = v + 10 WHERE k = 'e'", {}},
                                             {"INSERT INTO t (k, v) VALUES (?, ?)", {QString("f"), int64_t{7}}}};
        });
    }));
    EXPECT_EQ(count(db), 5);
    EXPECT_EQ(runTask(db.select("SELECT v FROM t WHERE k = 'e'")).front().read<int64_t>("v"), 16);
    EXPECT_THROW(runTask(db.transaction([](Tx& tx) -> Task<void> {
                     co_await tx.execute("INSERT INTO t (k, v) VALUES ('g', 8)");
                     co_await tx.batchBuilt([]() -> std::vector<SqlStatement> { throw std::runtime_error("no rows"); });
                 })),
                 std::runtime_error);
    EXPECT_EQ(count(db), 5);
    runTask(db.close());
}

TEST_F(DatabaseTest, CloseWaitsForIssuedWorkAndRefusesLaterStatements)
{
    {
        Database db(fixedPath(file), schema(1, &rec));
        auto insert = db.execute("INSERT INTO t (k, v) VALUES ('a', 1)");
        runTask(db.close());
        EXPECT_TRUE(insert.isReady());
        EXPECT_TRUE(db.isClosed());
        EXPECT_THROW(runTask(db.select("SELECT 1")), DatabaseStateError);
        runTask(db.close()); // twice is harmless
    }
    Database again(fixedPath(file), schema(1, &rec));
    EXPECT_EQ(count(again), 1);
    runTask(again.close());
}

TEST_F(DatabaseTest, GarbageFileFailsWithNotADatabase)
{
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'x'));
    f.close();
    Database db(fixedPath(file), schema(1, &rec));
    try {
        runTask(db.select("SELECT 1"));
        FAIL() << "garbage file opened";
    } catch (const SqliteException& e) {
        EXPECT_NE(std::string(e.what()).find("file is not a database"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(db.isOpen());
    runTask(db.close());
}

TEST_F(DatabaseTest, DeferredCommitIsKeptAndFlushedCoversExactlyTheCommitsBeforeIt)
{
    testsupport::FlushGate gate;
    {
        Database db(fixedPath(file), schema(1, &rec));
        db.setFlushHook(gate.hook());
        runTask(db.execute("PRAGMA synchronous=FULL"));
        EXPECT_TRUE(db.flushed().isCompleted()); // nothing deferred yet

        int64_t levelInside = -1;
        auto insert = [&](QString key) {
            runTask(db.transaction(
                [&levelInside, key](Tx& tx) -> Task<void> {
                    std::vector<SqlValue> args{key};
                    co_await tx.execute("INSERT INTO t (k, v) VALUES (?, 1)", std::move(args));
                    auto rows = co_await tx.select("PRAGMA synchronous");
                    levelInside = rows.front().read<int64_t>("synchronous");
                },
                CommitFlush::deferred));
        };
        insert("a");
        EXPECT_EQ(levelInside, 1);                             // NORMAL for that commit
        EXPECT_EQ(scalar(db, "PRAGMA synchronous"), 2);        // FULL again for the others
        Completer<void> first = db.flushed();
        ASSERT_TRUE(testsupport::spinUntil([&] { return gate.entered() == 1; }));
        EXPECT_FALSE(first.isCompleted());
        EXPECT_FALSE(db.flushed().isCompleted());

        insert("b"); // during the first flush: that flush may have started before it was written
        Completer<void> second = db.flushed();
        gate.release();
        ASSERT_TRUE(testsupport::spinUntil([&] { return second.isCompleted(); }));
        EXPECT_TRUE(first.isCompleted());
        EXPECT_EQ(gate.entered(), 2);
        EXPECT_TRUE(db.flushed().isCompleted());

        // A rolled-back deferred transaction puts the level back as well.
        EXPECT_THROW(runTask(db.transaction(
                         [](Tx& tx) -> Task<void> {
                             co_await tx.execute("INSERT INTO t (k, v) VALUES ('c', 1)");
                             throw std::runtime_error("abort");
                         },
                         CommitFlush::deferred)),
                     std::runtime_error);
        EXPECT_EQ(scalar(db, "PRAGMA synchronous"), 2);
        runTask(db.close());
    }
    Database again(fixedPath(file), schema(1, &rec));
    EXPECT_EQ(count(again), 2);
    runTask(again.close());
}

TEST_F(DatabaseTest, AFlushAskedForWhileAnotherFailsGetsAFlushOfItsOwn)
{
    // The first flush waits until the second is asked for, then fails; later ones succeed.
    std::mutex mutex;
    std::condition_variable changed;
    bool secondAsked = false;
    std::atomic<int> calls{0};
    Database db(fixedPath(file), schema(1, &rec));
    db.setFlushHook([&] {
        if (calls.fetch_add(1) > 0) return;
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return secondAsked; });
        throw std::runtime_error("disk gone");
    });
    runTask(db.execute("PRAGMA synchronous=FULL"));
    auto insert = [&](QString key) {
        runTask(db.transaction(
            [key](Tx& tx) -> Task<void> {
                std::vector<SqlValue> args{key};
                co_await tx.execute("INSERT INTO t (k, v) VALUES (?, 1)", std::move(args));
            },
            CommitFlush::deferred));
    };
    insert("a");
    Completer<void> first = db.flushed();
    ASSERT_TRUE(testsupport::spinUntil([&] { return calls.load() == 1; }));
    insert("b");
    Completer<void> second = db.flushed();
    {
        std::lock_guard lock(mutex);
        secondAsked = true;
    }
    changed.notify_all();
    ASSERT_TRUE(testsupport::spinUntil([&] { return first.isCompleted() && second.isCompleted(); }));
    EXPECT_THROW(runTask(first.future()), std::runtime_error);
    EXPECT_NO_THROW(runTask(second.future()));
    EXPECT_EQ(calls.load(), 2);
    runTask(db.close());
}

TEST_F(DatabaseTest, TransactionsThatRunNoStatementLeaveNoTrace)
{
    Database db(fixedPath(file), schema(1, &rec));
    EXPECT_EQ(runTask(db.transaction([](Tx&) -> Task<int> { co_return 3; })), 3);
    EXPECT_THROW(runTask(db.transaction([](Tx&) -> Task<void> {
                     throw std::runtime_error("before any statement");
                     co_return;
                 })),
                 std::runtime_error);
    runTask(db.transaction([](Tx& tx) -> Task<void> {
        // An empty savepoint, committed or thrown out of, leaves the transaction as it was.
        co_await tx.transaction([](Tx&) -> Task<void> { co_return; });
        try {
            co_await tx.transaction([](Tx&) -> Task<void> {
                throw std::runtime_error("inner");
                co_return;
            });
        } catch (const std::runtime_error&) {
        }
        co_await tx.execute("INSERT INTO t (k, v) VALUES ('a', 1)");
        co_await tx.transaction([](Tx& inner) -> Task<void> { co_await inner.execute("INSERT INTO t (k, v) VALUES ('b', 2)"); });
        co_await tx.transaction([](Tx&) -> Task<void> { co_return; });
    }));
    EXPECT_EQ(count(db), 2);
    // The connection is out of any transaction: a plain BEGIN works.
    runTask(db.execute("BEGIN"));
    runTask(db.execute("COMMIT"));
    runTask(db.close());
}

TEST_F(DatabaseTest, DeferredCommitPutsBackWhateverLevelWasSetLast)
{
    Database db(fixedPath(file), schema(1, &rec));
    struct Case {
        QString setter;
        int64_t level;
    };
    const std::vector<Case> cases{{"PRAGMA synchronous=EXTRA", 3},
                                  {"  pragma main.synchronous = 1", 1},
                                  {"PRAGMA synchronous=OFF", 0},
                                  {"PRAGMA synchronous=FULL", 2}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setter.toStdString());
        runTask(db.execute(c.setter));
        int64_t inside = -1;
        const QString key = QString::number(n++);
        runTask(db.transaction(
            [&inside, key](Tx& tx) -> Task<void> {
                std::vector<SqlValue> args{key};
                co_await tx.execute("INSERT INTO t (k, v) VALUES (?, 1)", std::move(args));
                auto rows = co_await tx.select("PRAGMA synchronous");
                inside = rows.front().read<int64_t>("synchronous");
            },
            CommitFlush::deferred));
        EXPECT_EQ(inside, std::min<int64_t>(c.level, 1));
        EXPECT_EQ(scalar(db, "PRAGMA synchronous"), c.level);
    }
    EXPECT_EQ(count(db), 4);
    runTask(db.close());
}

TEST_F(DatabaseTest, AfterDeferredCommitsTheNextTransactionRunsAtTheLevelSet)
{
    Database db(fixedPath(file), schema(1, &rec));
    runTask(db.execute("PRAGMA synchronous=FULL"));
    int n = 0;
    // The level seen inside a transaction of each kind, in an order that mixes both.
    auto levelIn = [&](CommitFlush flush) {
        int64_t inside = -1;
        const QString key = QString::number(n++);
        runTask(db.transaction(
            [&inside, key](Tx& tx) -> Task<void> {
                std::vector<SqlValue> args{key};
                co_await tx.execute("INSERT INTO t (k, v) VALUES (?, 1)", std::move(args));
                auto rows = co_await tx.select("PRAGMA synchronous");
                inside = rows.front().read<int64_t>("synchronous");
            },
            flush));
        return inside;
    };
    EXPECT_EQ(levelIn(CommitFlush::deferred), 1);
    EXPECT_EQ(levelIn(CommitFlush::deferred), 1);
    EXPECT_EQ(levelIn(CommitFlush::wait), 2);
    EXPECT_EQ(levelIn(CommitFlush::deferred), 1);
    // A statement of its own outside a transaction commits at FULL too; the next one sees it.
    runTask(db.execute("INSERT INTO t (k, v) VALUES ('plain', 1)"));
    EXPECT_EQ(levelIn(CommitFlush::wait), 2);
    EXPECT_EQ(count(db), 6);
    runTask(db.close());
}

TEST_F(DatabaseTest, StatementsForTheCommitRunLastAndTheirFailureUndoesTheTransaction)
{
    testsupport::FlushGate gate;
    Database db(fixedPath(file), schema(1, &rec));
    db.setFlushHook(gate.hook());
    runTask(db.execute("PRAGMA synchronous=FULL"));
    // After the body's own statements, whatever order they were given in; results after the commit.
    std::optional<Completer<ExecResult>> updated, missed;
    runTask(db.transaction([&](Tx& tx) -> Task<void> {
        updated = tx.executeAtCommit("UPDATE t SET v = v + 10 WHERE k = 'a'");
        missed = tx.executeAtCommit("UPDATE t SET v = 0 WHERE k = 'zz'");
        co_await tx.execute("INSERT INTO t (k, v) VALUES ('a', 1)");
        EXPECT_FALSE(updated->isCompleted());
    }));
    EXPECT_EQ(scalar(db, "SELECT v FROM t WHERE k = 'a'"), 11);
    EXPECT_EQ(runTask(updated->future()).changes, 1);
    EXPECT_EQ(runTask(missed->future()).changes, 0);

    // Only statements for the commit: the transaction begins and commits in that one job.
    runTask(db.transaction(
        [](Tx& tx) -> Task<void> {
            tx.executeAtCommit("INSERT INTO t (k, v) VALUES (?, 2)", {QString("b")});
            tx.executeAtCommit("INSERT INTO t (k, v) VALUES (?, 3)", {QString("c")});
            co_return;
        },
        CommitFlush::deferred));
    EXPECT_EQ(count(db), 3);
    EXPECT_EQ(scalar(db, "PRAGMA synchronous"), 2);
    Completer<void> flushed = db.flushed(); // the commit counts as deferred
    ASSERT_TRUE(testsupport::spinUntil([&] { return gate.entered() == 1; }));
    gate.release();
    ASSERT_TRUE(testsupport::spinUntil([&] { return flushed.isCompleted(); }));

    // A failing one rolls everything back and is what the transaction throws.
    std::optional<Completer<ExecResult>> before;
    EXPECT_THROW(runTask(db.transaction([&](Tx& tx) -> Task<void> {
                     co_await tx.execute("INSERT INTO t (k, v) VALUES ('d', 4)");
                     before = tx.executeAtCommit("INSERT INTO t (k, v) VALUES ('h', 5)");
                     tx.executeAtCommit("INSERT INTO t (k, v) VALUES ('a', 5)");
                 })),
                 SqliteException);
    EXPECT_EQ(count(db), 3);
    EXPECT_THROW(runTask(before->future()), SqliteException);

    // In a savepoint: run at its release, dropped when its body throws, and a failure there
    // leaves the outer transaction's work.
    runTask(db.transaction([](Tx& tx) -> Task<void> {
        co_await tx.transaction([](Tx& inner) -> Task<void> {
            inner.executeAtCommit("INSERT INTO t (k, v) VALUES ('e', 6)");
            co_return;
        });
        auto rows = co_await tx.select("SELECT COUNT(*) AS n FROM t WHERE k = 'e'");
        EXPECT_EQ(rows.front().read<int64_t>("n"), 1);
        try {
            co_await tx.transaction([](Tx& inner) -> Task<void> {
                inner.executeAtCommit("INSERT INTO t (k, v) VALUES ('f', 7)");
                throw std::runtime_error("inner abort");
                co_return;
            });
        } catch (const std::runtime_error&) {
        }
        try {
            co_await tx.transaction([](Tx& inner) -> Task<void> {
                co_await inner.execute("INSERT INTO t (k, v) VALUES ('g', 8)");
                inner.executeAtCommit("INSERT INTO t (k, v) VALUES ('a', 9)");
            });
        } catch (const SqliteException&) {
        }
    }));
    auto keys = runTask(db.select("SELECT k FROM t ORDER BY k"));
    std::vector<QString> seen;
    for (const auto& row : keys) seen.push_back(row.read<QString>("k"));
    EXPECT_EQ(seen, (std::vector<QString>{"a", "b", "c", "e"}));
    runTask(db.close());
}

TEST_F(DatabaseTest, LogStaysBoundedThroughALongRunOfCommitsAndCloseStillRemovesIt)
{
    constexpr int kCommits = 6000; // two or three frames each: far past any threshold unchecked
    const QString wal = file + "-wal";
    {
        Database db(fixedPath(file), schema(1, &rec));
        runTask(db.execute("PRAGMA synchronous=OFF")); // quick commits; the bound does not depend on it
        const int64_t page = scalar(db, "PRAGMA page_size");
        expectLogBoundedThrough(wal, page, kCommits, [&](int i) {
            std::vector<SqlValue> args{QString::number(i), QByteArray(qsizetype(page / 2), 'x')};
            runTask(db.execute("INSERT INTO t (k, v, b) VALUES (?, 1, ?)", std::move(args)));
        });
        runTask(db.close());
        EXPECT_FALSE(QFile::exists(wal)); // copied into the main file by the last connection
    }
    Database again(fixedPath(file), schema(1, &rec));
    EXPECT_EQ(count(again), kCommits);
    runTask(again.close());
}

// A send's deferred commit may run on the caller's thread: only behind everything issued
// before it, and the log still starts over at SQLite's threshold.
TEST_F(DatabaseTest, DeferredCommitsKeepIssueOrderAndTheLogBounded)
{
    constexpr int kCommits = 3000; // two or three frames each
    const QString wal = file + "-wal";
    Database db(fixedPath(file), schema(1, &rec));
    runTask(db.execute("PRAGMA synchronous=OFF"));
    const int64_t page = scalar(db, "PRAGMA page_size");
    auto deferredInsert = [&db, page](int i) {
        return db.transaction(
            [i, page](Tx& tx) -> Task<void> {
                tx.executeAtCommit("INSERT INTO t (k, v, b) VALUES (?, ?, ?)",
                                   {QString("d%1").arg(i), int64_t{i}, QByteArray(qsizetype(page / 2), 'x')});
                co_return;
            },
            CommitFlush::deferred);
    };

    expectLogBoundedThrough(wal, page, kCommits, [&](int i) { runTask(deferredInsert(i)); });
    EXPECT_EQ(count(db), kCommits);

    // Still running on the worker (the caller has stopped waiting for it in place) when the
    // commit comes: the commit goes behind it.
    constexpr int kSlowRows = 300000;
    Task<ExecResult> slow = db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO t (k, v) SELECT 's' || i, i FROM n",
        {int64_t{kSlowRows}});
    runTask(deferredInsert(-1));
    EXPECT_EQ(runTask(std::move(slow)).changes, kSlowRows);
    EXPECT_EQ(scalar(db, "SELECT rowid FROM t WHERE k = 'd-1'"), kCommits + kSlowRows + 1);
    runTask(db.flushed().future());
    runTask(db.close());
    EXPECT_FALSE(QFile::exists(wal));
}

// A background commit: the transaction is over once its commit is handed to the worker, what is
// issued later runs after it, and its outcome comes through its statements.
TEST_F(DatabaseTest, ABackgroundCommitReturnsAtOnceAndTellsItsOutcomeThroughItsStatements)
{
    testsupport::FlushGate gate;
    Database db(fixedPath(file), schema(1, &rec));
    db.setFlushHook(gate.hook());
    runTask(db.execute("PRAGMA synchronous=FULL"));

    // Behind a long statement still running: the transaction does not wait for either.
    Task<ExecResult> slow = db.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300000) "
                                       "INSERT INTO t (k, v) SELECT 's' || i, i FROM n");
    std::optional<Completer<ExecResult>> put;
    runTask(db.transaction(
        [&put](Tx& tx) -> Task<void> {
            put = tx.executeAtCommit("INSERT INTO t (k, v) VALUES ('a', 1)");
            co_return;
        },
        CommitFlush::background));
    EXPECT_FALSE(put->isCompleted());
    EXPECT_EQ(scalar(db, "SELECT v FROM t WHERE k = 'a'"), 1);
    EXPECT_EQ(runTask(put->future()).changes, 1);
    EXPECT_EQ(runTask(std::move(slow)).changes, 300000);
    EXPECT_EQ(scalar(db, "PRAGMA synchronous"), 2);

    // It asks for its flush itself; flushed() covers it once its outcome is in.
    ASSERT_TRUE(testsupport::spinUntil([&] { return gate.entered() == 1; }));
    Completer<void> flushed = db.flushed();
    EXPECT_FALSE(flushed.isCompleted());
    gate.release();
    ASSERT_TRUE(testsupport::spinUntil([&] { return flushed.isCompleted(); }));
    runTask(flushed.future());

    // A failing one is rolled back on the worker: nothing of it stays, each of its statements
    // gets the error, and the next transaction runs as usual.
    std::optional<Completer<ExecResult>> kept, clash;
    runTask(db.transaction(
        [&](Tx& tx) -> Task<void> {
            co_await tx.execute("INSERT INTO t (k, v) VALUES ('b', 2)");
            kept = tx.executeAtCommit("INSERT INTO t (k, v) VALUES ('c', 3)");
            clash = tx.executeAtCommit("INSERT INTO t (k, v) VALUES ('a', 4)");
        },
        CommitFlush::background));
    runTask(db.transaction([](Tx& tx) -> Task<void> { co_await tx.execute("INSERT INTO t (k, v) VALUES ('d', 5)"); }));
    EXPECT_THROW(runTask(clash->future()), SqliteException);
    EXPECT_THROW(runTask(kept->future()), SqliteException);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM t WHERE k IN ('b', 'c')"), 0);
    EXPECT_EQ(scalar(db, "SELECT v FROM t WHERE k = 'd'"), 5);
    runTask(db.close());
}

// Every statement that may write the watched table counts, whatever its form, but those of
// the texts its owner writes through.
TEST_F(DatabaseTest, AWriteWatchCountsTheStatementsThatMayWriteItsTableButItsOwners)
{
    Database db(fixedPath(file), schema(1, &rec));
    runTask(db.execute("CREATE TABLE other (x INTEGER)"));
    runTask(db.execute("CREATE TABLE log (x INTEGER)"));
    runTask(db.execute("CREATE TEMP TRIGGER log_clears_t AFTER INSERT ON log BEGIN DELETE FROM t WHERE k = 'x'; END"));
    const QString own = "UPDATE t SET v = v + 1 WHERE k = ?";
    const QString upsert = "INSERT OR REPLACE INTO t (k, v) VALUES ('a', 1)";
    runTask(db.execute(upsert)); // prepared before the watch: what it writes is learnt again
    const SqlExecutor::WriteCount writes = db.watchWrites("t", {own});
    ASSERT_TRUE(writes);
    struct Case {
        const char* name;
        QString sql;
        std::vector<SqlValue> args;
        uint64_t counted;
    };
    const std::vector<Case> cases{
        {"the owner's text", own, {QString("a")}, 0},
        {"a read", "SELECT COUNT(*) FROM t", {}, 0},
        {"a write of another table", "INSERT INTO other (x) VALUES (1)", {}, 0},
        {"an insert prepared before", upsert, {}, 1},
        {"an update", "UPDATE t SET v = 2", {}, 1},
        {"a trigger's delete", "INSERT INTO log (x) VALUES (1)", {}, 1},
        {"a delete of every row", "DELETE FROM t", {}, 1},
        {"a trigger added to it", "CREATE TRIGGER t_checked BEFORE UPDATE ON t BEGIN SELECT 1; END", {}, 1},
        {"a drop", "DROP TABLE t", {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t before = writes->load();
        runTask(db.execute(c.sql, c.args));
        EXPECT_EQ(writes->load() - before, c.counted);
    }
    runTask(db.close());
}
