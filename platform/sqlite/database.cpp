#include "platform/sqlite/database.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QMetaObject>

#include <sqlite3.h>

#include <cctype>
#include <condition_variable>
#include <mutex>
#include <thread>

// ---------------------------------------------------------------------------------------------
// The connection, touched only on the worker thread.

class SqliteConnection {
public:
    ~SqliteConnection() { close(); }

    void open(const QString& path)
    {
        setTemporaryFolderOnce();
        close();
        QByteArray file = path.toUtf8();
        int rc = sqlite3_open_v2(file.constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
        if (rc != SQLITE_OK) {
            std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            close();
            throw SqliteException(rc, message);
        }
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_create_function_v2(db_, "fold_case", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, &foldCaseSql,
                                   nullptr, nullptr, nullptr);
    }

    // fold_case(text): the text with Unicode case folding, as QString::toCaseFolded gives it, so
    // SQL comparisons fold every script the way the code beside them does; NULL stays NULL.
    static void foldCaseSql(sqlite3_context* context, int, sqlite3_value** argv)
    {
        const unsigned char* text = sqlite3_value_text(argv[0]);
        if (!text) {
            sqlite3_result_null(context);
            return;
        }
        const QByteArray folded =
            QString::fromUtf8(reinterpret_cast<const char*>(text), sqlite3_value_bytes(argv[0])).toCaseFolded().toUtf8();
        sqlite3_result_text(context, folded.constData(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
    }

    void close()
    {
        for (auto& p : cache_) sqlite3_finalize(p.stmt);
        cache_.clear();
        if (db_) sqlite3_close_v2(db_);
        db_ = nullptr;
    }

    bool isOpen() const { return db_ != nullptr; }

    std::vector<SqlRow> select(const QString& sql, const std::vector<SqlValue>& args)
    {
        Prepared& p = prepare(sql, args);
        Reset reset{p.stmt};
        std::vector<SqlRow> rows;
        const int n = static_cast<int>(p.names->size());
        for (;;) {
            int rc = sqlite3_step(p.stmt);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) fail(sql);
            std::vector<SqlValue> values;
            values.reserve(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) values.push_back(columnValue(p.stmt, i));
            rows.emplace_back(p.names, std::move(values));
        }
        return rows;
    }

    ExecResult execute(const QString& sql, const std::vector<SqlValue>& args)
    {
        Prepared& p = prepare(sql, args);
        Reset reset{p.stmt};
        for (;;) {
            int rc = sqlite3_step(p.stmt);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) fail(sql);
        }
        return {sqlite3_changes64(db_), sqlite3_last_insert_rowid(db_)};
    }

    // All or nothing: inside an open transaction a savepoint, otherwise a transaction.
    void batch(const std::vector<SqlStatement>& statements)
    {
        requireOpen();
        const bool own = sqlite3_get_autocommit(db_) != 0;
        execute(own ? QStringLiteral("BEGIN") : QStringLiteral("SAVEPOINT halvorn_batch"), {});
        try {
            for (const auto& s : statements) execute(s.sql, s.args);
        } catch (...) {
            if (own) {
                if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            } else {
                sqlite3_exec(db_, "ROLLBACK TO halvorn_batch; RELEASE halvorn_batch", nullptr, nullptr, nullptr);
            }
            throw;
        }
        execute(own ? QStringLiteral("COMMIT") : QStringLiteral("RELEASE halvorn_batch"), {});
    }

private:
    struct Prepared {
        sqlite3_stmt* stmt = nullptr;
        std::shared_ptr<const std::vector<QString>> names;
    };
    struct Reset {
        sqlite3_stmt* stmt;
        ~Reset()
        {
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
        }
    };

    static constexpr int kCacheLimit = 64;

    static void setTemporaryFolderOnce()
    {
        static std::once_flag once;
        std::call_once(once, [] {
            QByteArray tmp = QDir::toNativeSeparators(QDir::tempPath()).toUtf8();
            sqlite3_temp_directory = sqlite3_mprintf("%s", tmp.constData());
        });
    }

    void requireOpen() const
    {
        if (!db_) throw DatabaseStateError("the database connection is not open");
    }

    [[noreturn]] void fail(const QString& sql) const
    {
        throw SqliteException(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_), sql.toStdString());
    }

    Prepared& prepare(const QString& sql, const std::vector<SqlValue>& args)
    {
        requireOpen();
        auto it = cache_.find(sql);
        if (it == cache_.end()) {
            if (cache_.size() >= kCacheLimit) {
                for (auto& p : cache_) sqlite3_finalize(p.stmt);
                cache_.clear();
            }
            QByteArray text = sql.toUtf8();
            sqlite3_stmt* stmt = nullptr;
            const char* tail = nullptr;
            if (sqlite3_prepare_v3(db_, text.constData(), static_cast<int>(text.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                   &tail) != SQLITE_OK)
                fail(sql);
            if (!stmt) throw SqliteException(SQLITE_MISUSE, "empty statement", sql.toStdString());
            for (const char* c = tail; c && *c; ++c) {
                if (*c != ';' && !std::isspace(static_cast<unsigned char>(*c))) {
                    sqlite3_finalize(stmt);
                    throw SqliteException(SQLITE_MISUSE, "one statement at a time", sql.toStdString());
                }
            }
            auto names = std::make_shared<std::vector<QString>>();
            const int n = sqlite3_column_count(stmt);
            for (int i = 0; i < n; ++i) names->push_back(QString::fromUtf8(sqlite3_column_name(stmt, i)));
            it = cache_.insert(sql, Prepared{stmt, std::move(names)});
        }
        bind(it->stmt, sql, args);
        return *it;
    }

    void bind(sqlite3_stmt* stmt, const QString& sql, const std::vector<SqlValue>& args) const
    {
        const int expected = sqlite3_bind_parameter_count(stmt);
        if (expected != static_cast<int>(args.size()))
            throw SqliteException(SQLITE_RANGE,
                                  "expected " + std::to_string(expected) + " arguments, got " + std::to_string(args.size()),
                                  sql.toStdString());
        for (int i = 0; i < expected; ++i) {
            const SqlValue& v = args[static_cast<size_t>(i)];
            int rc = SQLITE_OK;
            if (isNull(v)) {
                rc = sqlite3_bind_null(stmt, i + 1);
            } else if (auto n = std::get_if<int64_t>(&v)) {
                rc = sqlite3_bind_int64(stmt, i + 1, *n);
            } else if (auto d = std::get_if<double>(&v)) {
                rc = sqlite3_bind_double(stmt, i + 1, *d);
            } else if (auto s = std::get_if<QString>(&v)) {
                QByteArray utf8 = s->toUtf8();
                rc = sqlite3_bind_text64(stmt, i + 1, utf8.isEmpty() ? "" : utf8.constData(),
                                         static_cast<sqlite3_uint64>(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
            } else if (auto b = std::get_if<QByteArray>(&v)) {
                rc = b->isEmpty() ? sqlite3_bind_zeroblob(stmt, i + 1, 0)
                                  : sqlite3_bind_blob64(stmt, i + 1, b->constData(),
                                                        static_cast<sqlite3_uint64>(b->size()), SQLITE_TRANSIENT);
            }
            if (rc != SQLITE_OK) {
                sqlite3_clear_bindings(stmt);
                fail(sql);
            }
        }
    }

    static SqlValue columnValue(sqlite3_stmt* stmt, int i)
    {
        switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_INTEGER:
            return static_cast<int64_t>(sqlite3_column_int64(stmt, i));
        case SQLITE_FLOAT:
            return sqlite3_column_double(stmt, i);
        case SQLITE_TEXT: {
            auto text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
            return QString::fromUtf8(text, sqlite3_column_bytes(stmt, i));
        }
        case SQLITE_BLOB: {
            auto data = static_cast<const char*>(sqlite3_column_blob(stmt, i));
            int size = sqlite3_column_bytes(stmt, i);
            return size > 0 ? QByteArray(data, size) : QByteArray("");
        }
        default:
            return SqlValue{};
        }
    }

    sqlite3* db_ = nullptr;
    QHash<QString, Prepared> cache_;
};

// ---------------------------------------------------------------------------------------------
// The dedicated thread: a FIFO of jobs, each resumed back on the owner's thread.

class SqliteWorker {
public:
    SqliteWorker() : thread_([this] { loop(); }) {}
    ~SqliteWorker()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        ready_.notify_one();
        thread_.join();
    }

    void post(std::function<void(SqliteConnection&)> job)
    {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        ready_.notify_one();
    }

    // Resumes h on the thread that created the worker, on a fresh turn of its event loop.
    void resumeOnOwner(std::coroutine_handle<> h)
    {
        QMetaObject::invokeMethod(&context_, [h] { h.resume(); }, Qt::QueuedConnection);
    }

private:
    void loop()
    {
        for (;;) {
            std::function<void(SqliteConnection&)> job;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
                if (jobs_.empty()) break;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job(connection_);
        }
        connection_.close();
    }

    QObject context_; // lives on the owner's thread; outlives the worker thread
    SqliteConnection connection_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void(SqliteConnection&)>> jobs_;
    bool stop_ = false;
    std::thread thread_; // last: starts after everything above exists
};

namespace {

// Runs fn on the worker and resumes the awaiting coroutine with its value or error.
template <typename R> struct WorkerCall {
    SqliteWorker* worker;
    std::function<R(SqliteConnection&)> fn;
    std::optional<R> value;
    std::exception_ptr error;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h)
    {
        worker->post([this, h](SqliteConnection& c) {
            try {
                value.emplace(fn(c));
            } catch (...) {
                error = std::current_exception();
            }
            worker->resumeOnOwner(h);
        });
    }
    R await_resume()
    {
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }
};

template <typename Fn> auto onWorker(SqliteWorker* worker, Fn fn)
{
    using R = std::invoke_result_t<Fn, SqliteConnection&>;
    return WorkerCall<R>{worker, std::move(fn), {}, {}};
}

} // namespace

// The executor handed to migration callbacks: the connection, past the open gate.
class OpeningExecutor final : public SqlExecutor {
public:
    explicit OpeningExecutor(Database* db) : db_(db) {}
    Task<std::vector<SqlRow>> select(QString sql, std::vector<SqlValue> args = {}) override
    {
        return db_->rawSelect(std::move(sql), std::move(args));
    }
    Task<ExecResult> execute(QString sql, std::vector<SqlValue> args = {}) override
    {
        return db_->rawExecute(std::move(sql), std::move(args));
    }
    Task<void> batch(std::vector<SqlStatement> statements) override { return db_->rawBatch(std::move(statements)); }

protected:
    Task<void> runTransaction(std::function<Task<void>(Tx&)> body) override
    {
        return db_->rawTransaction(std::move(body), 1);
    }

private:
    Database* db_;
};

// ---------------------------------------------------------------------------------------------
// Database

Database::Database(PathSource path, Migration migration)
    : pathSource_(std::move(path)), migration_(std::move(migration)), worker_(std::make_unique<SqliteWorker>())
{
}

Database::~Database()
{
    *alive_ = false;
    worker_.reset(); // runs what is queued, closes the connection, joins the thread
}

void Database::wake(std::deque<Waiter>& waiters, std::exception_ptr error)
{
    std::deque<Waiter> woken;
    woken.swap(waiters);
    for (auto& w : woken) {
        *w.error = error;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [h = w.handle] { h.resume(); }, Qt::QueuedConnection);
    }
}

namespace {

// Suspends until the database wakes it; rethrows the error it was woken with.
struct Suspend {
    std::function<void(std::coroutine_handle<>)> onSuspend;
    std::exception_ptr error;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) { onSuspend(h); }
    void await_resume()
    {
        if (error) std::rethrow_exception(error);
    }
};

} // namespace

Task<void> Database::ensureOpen()
{
    switch (state_) {
    case State::open:
        co_return;
    case State::closing:
    case State::closed:
        throw DatabaseStateError("the database is closed");
    case State::opening: {
        Suspend wait;
        wait.onSuspend = [this, &wait](std::coroutine_handle<> h) { openWaiters_.push_back({h, &wait.error}); };
        co_await wait;
        co_return;
    }
    case State::idle:
        break;
    }
    state_ = State::opening;
    std::exception_ptr error;
    try {
        co_await openNow();
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        auto call = onWorker(worker_.get(), [](SqliteConnection& c) {
            c.close();
            return true;
        });
        co_await call;
        state_ = State::idle;
    } else {
        state_ = State::open;
    }
    wake(openWaiters_, error);
    if (error) std::rethrow_exception(error);
}

Task<void> Database::openNow()
{
    path_ = co_await pathSource_();
    QString file = path_;
    auto call = onWorker(worker_.get(), [file](SqliteConnection& c) {
        c.open(file);
        return true;
    });
    co_await call;
    OpeningExecutor exec(this);
    auto rows = co_await rawSelect(QStringLiteral("PRAGMA user_version"), {});
    const int before = rows.empty() ? 0 : static_cast<int>(rows.front().read<int64_t>(QStringLiteral("user_version")));
    const int target = migration_.schemaVersion;
    if (before == 0) {
        if (migration_.onCreate) co_await migration_.onCreate(exec);
    } else if (before != target) {
        if (migration_.onUpgrade) co_await migration_.onUpgrade(exec, before, target);
    }
    if (migration_.beforeOpen) co_await migration_.beforeOpen(exec, OpeningDetails{before, target});
    // A pragma takes no bound arguments; the version is our own integer.
    if (before != target) co_await rawExecute(QStringLiteral("PRAGMA user_version = %1").arg(target), {});
}

Task<void> Database::waitForTurn()
{
    while (txActive_) {
        Suspend wait;
        wait.onSuspend = [this, &wait](std::coroutine_handle<> h) { turnWaiters_.push_back({h, &wait.error}); };
        co_await wait;
    }
}

Task<void> Database::endTurn()
{
    txActive_ = false;
    wake(turnWaiters_, nullptr);
    co_return;
}

Task<std::vector<SqlRow>> Database::select(QString sql, std::vector<SqlValue> args)
{
    co_await ensureOpen();
    co_await waitForTurn();
    co_return co_await rawSelect(std::move(sql), std::move(args));
}

Task<ExecResult> Database::execute(QString sql, std::vector<SqlValue> args)
{
    co_await ensureOpen();
    co_await waitForTurn();
    co_return co_await rawExecute(std::move(sql), std::move(args));
}

Task<void> Database::batch(std::vector<SqlStatement> statements)
{
    co_await ensureOpen();
    co_await waitForTurn();
    co_await rawBatch(std::move(statements));
}

Task<void> Database::runTransaction(std::function<Task<void>(Tx&)> body)
{
    co_await ensureOpen();
    co_await waitForTurn();
    txActive_ = true;
    std::exception_ptr error;
    try {
        co_await rawTransaction(std::move(body), 1);
    } catch (...) {
        error = std::current_exception();
    }
    co_await endTurn();
    if (error) std::rethrow_exception(error);
}

Task<void> Database::rawTransaction(std::function<Task<void>(Tx&)> body, int depth)
{
    const QString savepoint = QStringLiteral("halvorn_sp%1").arg(depth);
    // Statements as named locals: GCC 12 may destroy temporaries of a co_await operand twice.
    QString begin = depth == 1 ? QStringLiteral("BEGIN") : "SAVEPOINT " + savepoint;
    QString commit = depth == 1 ? QStringLiteral("COMMIT") : "RELEASE " + savepoint;
    co_await rawExecute(std::move(begin), {});
    Tx tx(this, depth);
    std::exception_ptr error;
    try {
        co_await body(tx);
    } catch (...) {
        error = std::current_exception();
    }
    tx.active_ = false;
    if (!error) {
        try {
            co_await rawExecute(std::move(commit), {});
            co_return;
        } catch (...) {
            error = std::current_exception();
        }
    }
    // Roll back on the worker in one job; a failed rollback must not hide the first error.
    auto call = onWorker(worker_.get(), [depth, savepoint](SqliteConnection& c) {
        try {
            if (depth == 1) {
                c.execute(QStringLiteral("ROLLBACK"), {});
            } else {
                c.execute("ROLLBACK TO " + savepoint, {});
                c.execute("RELEASE " + savepoint, {});
            }
        } catch (...) {
        }
        return true;
    });
    co_await call;
    std::rethrow_exception(error);
}

Task<std::vector<SqlRow>> Database::rawSelect(QString sql, std::vector<SqlValue> args)
{
    auto call = onWorker(worker_.get(), [sql = std::move(sql), args = std::move(args)](SqliteConnection& c) {
        return c.select(sql, args);
    });
    co_return co_await call;
}

Task<ExecResult> Database::rawExecute(QString sql, std::vector<SqlValue> args)
{
    auto call = onWorker(worker_.get(), [sql = std::move(sql), args = std::move(args)](SqliteConnection& c) {
        return c.execute(sql, args);
    });
    co_return co_await call;
}

Task<void> Database::rawBatch(std::vector<SqlStatement> statements)
{
    auto call = onWorker(worker_.get(), [statements = std::move(statements)](SqliteConnection& c) {
        c.batch(statements);
        return true;
    });
    co_await call;
}

Task<void> Database::close()
{
    if (state_ == State::closed || state_ == State::closing) co_return;
    if (state_ == State::opening) {
        try {
            co_await ensureOpen();
        } catch (...) {
        }
    }
    state_ = State::closing;
    auto call = onWorker(worker_.get(), [](SqliteConnection& c) {
        c.close();
        return true;
    });
    co_await call;
    state_ = State::closed;
    wake(turnWaiters_, std::make_exception_ptr(DatabaseStateError("the database is closed")));
}

// ---------------------------------------------------------------------------------------------
// Tx

void Tx::checkActive() const
{
    if (!active_) throw DatabaseStateError("transaction used after it ended");
}

Task<std::vector<SqlRow>> Tx::select(QString sql, std::vector<SqlValue> args)
{
    checkActive();
    return db_->rawSelect(std::move(sql), std::move(args));
}

Task<ExecResult> Tx::execute(QString sql, std::vector<SqlValue> args)
{
    checkActive();
    return db_->rawExecute(std::move(sql), std::move(args));
}

Task<void> Tx::batch(std::vector<SqlStatement> statements)
{
    checkActive();
    return db_->rawBatch(std::move(statements));
}

Task<void> Tx::runTransaction(std::function<Task<void>(Tx&)> body)
{
    checkActive();
    return db_->rawTransaction(std::move(body), depth_ + 1);
}
