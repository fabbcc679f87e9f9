#pragma once
// One SQLite file behind one connection on a background thread of its own. Statements run
// there one at a time, in the order they were issued; a transaction takes its place in that
// order too, and what was issued after it waits until it ends. Callers co_await the results on
// their own thread. The file is opened, migrated and given its pragmas when the first statement
// arrives; the schema version ("PRAGMA user_version") is stored only after every migration
// step has succeeded. Every connection has the SQL function fold_case(text): Unicode case
// folding, the same as QString::toCaseFolded.
//
// A transaction costs one trip to the worker per statement and one for the commit: BEGIN goes
// with its first statement, statements given to Tx::executeAtCommit go with the commit, and a
// transaction that ran no statement sends nothing. A commit
// with CommitFlush::deferred does not wait for the disk; flushed() waits, on a thread of its
// own, for a flush that covers it, so commits go on meanwhile and the deferred ones made in the
// meantime share the next flush. Such a commit runs on the caller's thread instead when the
// worker is idle and the log is short of its checkpoint: still one at a time and in order, without
// the two hand-overs of a trip. With CommitFlush::background the caller does not wait for the
// commit at all: it runs on the worker behind what was issued before, asks for its own flush once
// it is in the log, and tells its outcome through its Tx::executeAtCommit statements.
//
//   Database db(pathSource, Migration{16, onCreate, onUpgrade, beforeOpen});
//   auto rows = co_await db.select("SELECT 1");
//   co_await db.close();

#include "platform/sqlite/sql_executor.h"

#include <QObject>

#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

struct OpeningDetails {
    int versionBefore = 0; // 0 for a new file
    int versionNow = 0;
    bool wasCreated() const { return versionBefore == 0; }
    bool hadUpgrade() const { return versionBefore != 0 && versionBefore != versionNow; }
};

// Callbacks of the open sequence. They run on the caller's thread and reach the connection
// through the executor they are given (not through the database, which is still opening).
struct Migration {
    int schemaVersion = 1;
    std::function<Task<void>(SqlExecutor&)> onCreate;
    std::function<Task<void>(SqlExecutor&, int from, int to)> onUpgrade;
    std::function<Task<void>(SqlExecutor&, OpeningDetails)> beforeOpen;
};

class SqliteConnection;
class SqliteWorker;
class WalFlusher;

class Database : public SqlExecutor {
public:
    // Yields the file's path; asked once, on the first statement.
    using PathSource = std::function<Task<QString>()>;

    Database(PathSource path, Migration migration);
    ~Database() override; // closes the connection if close() was not awaited
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    Task<std::vector<SqlRow>> select(QString sql, std::vector<SqlValue> args = {}) override;
    Task<SqlResult> selectResult(QString sql, std::vector<SqlValue> args = {}) override;
    Task<ExecResult> execute(QString sql, std::vector<SqlValue> args = {}) override;
    Task<void> batch(std::vector<SqlStatement> statements) override;
    Completer<void> flushed() override;
    WriteCount watchWrites(QString table, std::vector<QString> ignoring) override;

    // Runs on the flusher's thread before each flush of the log (tests hold a flush there).
    void setFlushHook(std::function<void()> hook);

    // Waits for every statement issued before, then closes the connection. Later statements
    // fail with DatabaseStateError. Closing twice is harmless.
    Task<void> close();

    bool isOpen() const { return state_ == State::open; }
    bool isClosed() const { return state_ == State::closed; }
    QString path() const { return path_; }

protected:
    Task<void> runTransaction(std::function<Task<void>(Tx&)> body) override;
    Task<void> runTransactionWith(std::function<Task<void>(Tx&)> body, CommitFlush flush) override;

private:
    friend class Tx;
    friend class OpeningExecutor;
    enum class State { idle, opening, open, closing, closed };

    Task<void> ensureOpen();
    Task<void> openNow();
    // Returns once the file is open and everything issued before has gone to the worker (a
    // transaction: has ended); takesTurn: the caller's transaction then holds the connection.
    Task<void> enter(bool takesTurn);
    void grant(); // lets the queue's head through while no transaction holds the turn
    Task<void> endTurn();

    // Straight to the worker, past the gates (transactions and migrations).
    Task<std::vector<SqlRow>> rawSelect(QString sql, std::vector<SqlValue> args);
    Task<SqlResult> rawSelectResult(QString sql, std::vector<SqlValue> args);
    Task<ExecResult> rawExecute(QString sql, std::vector<SqlValue> args);
    Task<void> rawBatch(std::vector<SqlStatement> statements);
    Task<void> rawBatchBuilt(std::function<std::vector<SqlStatement>()> build);
    Task<void> rawTransaction(std::function<Task<void>(Tx&)> body, int depth, CommitFlush flush = CommitFlush::wait);
    using Opening = std::function<void(SqliteConnection&)>;
    // The BEGIN and SAVEPOINTs not sent yet, to run before the next statement.
    std::vector<Opening> takeOpenings() { return std::exchange(openings_, {}); }
    void flushDone(uint64_t upTo, std::exception_ptr error);
    WalFlusher& ensureFlusher();

    struct Waiter {
        std::coroutine_handle<> handle;
        std::exception_ptr* error;
        bool takesTurn = false;
    };
    void wake(std::deque<Waiter>& waiters, std::exception_ptr error);

    PathSource pathSource_;
    Migration migration_;
    QString path_;
    std::unique_ptr<SqliteWorker> worker_;
    State state_ = State::idle;
    bool txActive_ = false;
    int releasing_ = 0; // let through by grant(), not resumed yet
    std::deque<Waiter> openWaiters_;
    std::deque<Waiter> turnWaiters_;
    std::vector<Opening> openings_;
    uint64_t deferredCommits_ = 0; // deferred commits handed to the worker so far (their numbers)
    uint64_t settledCommits_ = 0;  // the last of them whose outcome is in here
    uint64_t flushedUpTo_ = 0;     // of those, the ones a finished flush covers
    std::deque<std::pair<uint64_t, Completer<void>>> flushWaiters_;
    std::function<void()> flushHook_;
    std::unique_ptr<WalFlusher> flusher_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A running transaction (or savepoint). Valid only while its body runs.
class Tx : public SqlExecutor {
public:
    Task<std::vector<SqlRow>> select(QString sql, std::vector<SqlValue> args = {}) override;
    Task<SqlResult> selectResult(QString sql, std::vector<SqlValue> args = {}) override;
    Task<ExecResult> execute(QString sql, std::vector<SqlValue> args = {}) override;
    Task<void> batch(std::vector<SqlStatement> statements) override;
    Completer<void> flushed() override;
    int depth() const { return depth_; }

    // A statement the body does not wait for: it runs in the commit's job (a savepoint's: in its
    // release's), after the body's own statements, in the order given, so a transaction whose
    // last statements go this way costs a trip fewer. One that fails rolls this transaction
    // (savepoint) back, and its error is what the transaction throws. The completer gets its
    // result once the commit is done (an outer rollback still undoes a savepoint's), or the
    // transaction's error; dropped when the body throws. Awaited inside the body it would wait
    // forever.
    Completer<ExecResult> executeAtCommit(QString sql, std::vector<SqlValue> args = {});

    // A batch whose statements `build` makes on the worker, just before they run: for rows
    // that cost more to turn into statements than to write, so the caller's thread goes on.
    // `build` must read only what the caller leaves untouched until the batch is done.
    Task<void> batchBuilt(std::function<std::vector<SqlStatement>()> build);

protected:
    Task<void> runTransaction(std::function<Task<void>(Tx&)> body) override;

private:
    friend class Database;
    Tx(Database* db, int depth) : db_(db), depth_(depth) {}
    void checkActive() const;

    Database* db_;
    int depth_;
    bool active_ = true;
    struct AtCommit {
        SqlStatement statement;
        Completer<ExecResult> done;
    };
    std::vector<AtCommit> atCommit_;
};
