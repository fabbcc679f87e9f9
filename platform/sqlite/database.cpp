#include "platform/sqlite/database.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMetaObject>

#include "platform/async/fire_and_forget.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// ---------------------------------------------------------------------------------------------
// The connection, touched only on the worker thread.

class SqliteConnection {
public:
    ~SqliteConnection() { close(); }

    void open(const QString& path)
    {
        configureOnce();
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
        const SqlResult threshold = selectNow(QStringLiteral("PRAGMA wal_autocheckpoint"), {});
        checkpointFrames_ = threshold.empty() ? 0 : static_cast<int>(threshold.integer(0, 0));
        logFrames_ = 0;
        sqlite3_wal_hook(db_, &walCommitted, this);
        // Set once: setting an authorizer expires every prepared statement.
        sqlite3_set_authorizer(db_, &authorize, this);
    }

    // Counts from now on the statements that may write `table`, except those with a text in
    // `ignoring`. Statements prepared before are prepared again to learn what they write.
    void watch(const QString& table, std::vector<QString> ignoring, std::shared_ptr<std::atomic<uint64_t>> count)
    {
        if (watches_.size() >= 32) throw std::logic_error("too many write watches on one connection");
        watches_.push_back(Watch{table.toUtf8(), std::move(ignoring), std::move(count)});
        lastPrepared_ = nullptr;
        lastSql_ = QString();
        for (auto& p : cache_) sqlite3_finalize(p.stmt);
        cache_.clear();
    }

    // Learns, while a statement is prepared, which watched tables it writes (its triggers'
    // statements and foreign key actions included). Never refuses anything.
    static int authorize(void* self, int action, const char* first, const char* second, const char*, const char*)
    {
        auto* c = static_cast<SqliteConnection*>(self);
        if (!c->collecting_) return SQLITE_OK;
        const char* table = nullptr;
        switch (action) {
        case SQLITE_INSERT:
        case SQLITE_UPDATE:
        case SQLITE_DELETE:
        case SQLITE_DROP_TABLE:
        case SQLITE_DROP_TEMP_TABLE:
            table = first;
            break;
        case SQLITE_ALTER_TABLE:
        case SQLITE_CREATE_TRIGGER:
        case SQLITE_CREATE_TEMP_TRIGGER:
        case SQLITE_DROP_TRIGGER:
        case SQLITE_DROP_TEMP_TRIGGER:
            table = second; // a trigger may change what a write does
            break;
        default:
            return SQLITE_OK;
        }
        if (!table) return SQLITE_OK;
        for (size_t i = 0; i < c->watches_.size(); ++i)
            if (sqlite3_stricmp(table, c->watches_[i].table.constData()) == 0) *c->collecting_ |= 1u << i;
        return SQLITE_OK;
    }

    // Whether a commit of up to `frames` more frames stays short of the checkpoint that SQLite
    // runs after a commit once the log holds its threshold of frames.
    bool commitSkipsCheckpoint(int frames) const
    {
        return checkpointFrames_ <= 0 || logFrames_ + frames < checkpointFrames_;
    }

    // Takes the place of the hook of SQLite's automatic checkpoint (sqlite3_wal_autocheckpoint)
    // to learn the log's length, and checkpoints as that one does: passively, at the threshold.
    static int walCommitted(void* self, sqlite3* db, const char* schema, int frames)
    {
        auto* c = static_cast<SqliteConnection*>(self);
        c->logFrames_ = frames;
        if (c->checkpointFrames_ > 0 && frames >= c->checkpointFrames_) sqlite3_wal_checkpoint(db, schema);
        return SQLITE_OK;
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
        if (db_) {
            try {
                settle(); // the level the connection had, for the checkpoint of the close
            } catch (...) {
            }
        }
        lastPrepared_ = nullptr;
        lastSql_ = QString();
        for (auto& p : cache_) sqlite3_finalize(p.stmt);
        cache_.clear();
        if (db_) sqlite3_close_v2(db_);
        db_ = nullptr;
        synchronous_ = kUnknownLevel;
        lowered_ = 0;
    }

    bool isOpen() const { return db_ != nullptr; }

    // Ends the open transaction, if any, without a word: its first error is what counts.
    void rollbackQuietly()
    {
        if (db_ && sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }

    SqlResult select(const QString& sql, const std::vector<SqlValue>& args)
    {
        settle();
        return selectNow(sql, args);
    }

    ExecResult execute(const QString& sql, const std::vector<SqlValue>& args)
    {
        settle();
        return executeNow(sql, args);
    }

    // BEGIN of a commit that does not wait for the disk: at synchronous NORMAL, which stays
    // through a run of such commits and is put back before any other statement outside them
    // (setting the level costs a fresh compile of the pragma every time).
    void beginDeferred()
    {
        if (lowered_ == 0) {
            const int level = synchronous();
            if (level > 1) {
                setSynchronous(1);
                lowered_ = level;
            }
        }
        executeNow(QStringLiteral("BEGIN"), {});
    }

private:
    SqlResult selectNow(const QString& sql, const std::vector<SqlValue>& args)
    {
        Prepared& p = prepare(sql, args);
        Reset reset{p.stmt};
        if (p.setsSynchronous) synchronous_ = kUnknownLevel;
        if (p.writes) countWrites(p.writes);
        SqlResult result(p.names);
        const int n = static_cast<int>(p.names->size());
        repeats_.start(n);
        // Sized as the statement's last result was (a page is mostly as long as the one before),
        // instead of growing through a copy at every doubling.
        result.reserveRows(p.lastRows);
        result.reserveBytes(p.lastBytes);
        for (;;) {
            int rc = sqlite3_step(p.stmt);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) fail(sql);
            for (int i = 0; i < n; ++i) addColumn(result, p.stmt, i);
            result.endRow();
        }
        p.lastRows = std::min(static_cast<size_t>(result.rowCount()), kReserveRowsLimit);
        p.lastBytes = std::min(result.byteCount(), kReserveBytesLimit);
        return result;
    }

    ExecResult executeNow(const QString& sql, const std::vector<SqlValue>& args)
    {
        Prepared& p = prepare(sql, args);
        Reset reset{p.stmt};
        if (p.setsSynchronous) synchronous_ = kUnknownLevel;
        if (p.writes) countWrites(p.writes);
        for (;;) {
            int rc = sqlite3_step(p.stmt);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) fail(sql);
        }
        return {sqlite3_changes64(db_), sqlite3_last_insert_rowid(db_)};
    }

    // Outside a transaction, the level a run of deferred commits lowered comes back first.
    void settle()
    {
        if (lowered_ == 0 || !db_ || sqlite3_get_autocommit(db_) == 0) return;
        setSynchronous(lowered_);
        lowered_ = 0;
    }

public:
    // All or nothing: inside an open transaction a savepoint, otherwise a transaction.
    void batch(const std::vector<SqlStatement>& statements)
    {
        requireOpen();
        settle();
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

    // The connection's "PRAGMA synchronous" level, read once after the open and again only after
    // a statement that may have set it (outside a transaction: SQLite refuses it inside one).
    int synchronous()
    {
        if (synchronous_ == kUnknownLevel) {
            const SqlResult level = selectNow(QStringLiteral("PRAGMA synchronous"), {});
            synchronous_ = level.empty() ? 0 : static_cast<int>(level.integer(0, 0));
        }
        return synchronous_;
    }

    void setSynchronous(int level)
    {
        static const QString texts[] = {QStringLiteral("PRAGMA synchronous=0"), QStringLiteral("PRAGMA synchronous=1"),
                                        QStringLiteral("PRAGMA synchronous=2"), QStringLiteral("PRAGMA synchronous=3")};
        executeNow(level >= 0 && level <= 3 ? texts[level] : QStringLiteral("PRAGMA synchronous=%1").arg(level), {});
        synchronous_ = level;
    }

private:
    struct Prepared {
        sqlite3_stmt* stmt = nullptr;
        std::shared_ptr<const std::vector<QString>> names;
        bool setsSynchronous = false; // a pragma that may change the level
        uint32_t writes = 0;          // the watches (by bit) of the tables it may write
        size_t lastRows = 0;          // of its last result, as far as it is reserved for the next
        size_t lastBytes = 0;
    };
    static constexpr size_t kReserveRowsLimit = 1024;
    static constexpr size_t kReserveBytesLimit = 256 * 1024;

    static constexpr int kUnknownLevel = -1;
    static constexpr qsizetype kAsciiBufferLimit = 4096; // longer texts are not kept for reuse

    // Any "PRAGMA [schema.]synchronous ...", reads included: those only cost a read later.
    static bool mentionsSynchronous(const QString& sql)
    {
        const QString head = sql.trimmed();
        return head.startsWith(QLatin1String("PRAGMA"), Qt::CaseInsensitive) &&
               head.contains(QLatin1String("synchronous"), Qt::CaseInsensitive);
    }
    struct Reset {
        sqlite3_stmt* stmt;
        ~Reset()
        {
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
        }
    };

    static constexpr int kCacheLimit = 64;

    static void configureOnce()
    {
        static std::once_flag once;
        std::call_once(once, [] {
            // Nothing reads SQLite's memory statistics, and keeping them takes a global lock around
            // every allocation SQLite makes. Refused, harmlessly, when SQLite was started before.
            sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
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
        // A batch runs copies of one text row after row: the same characters as last time (kept
        // alive by lastSql_, so never another text's at the same place) are the same statement,
        // found without hashing and comparing the whole text.
        if (!lastPrepared_ || sql.constData() != lastSql_.constData() || sql.size() != lastSql_.size()) {
            lastPrepared_ = &cached(sql);
            lastSql_ = sql;
        }
        bind(lastPrepared_->stmt, sql, args);
        return *lastPrepared_;
    }

    Prepared& cached(const QString& sql)
    {
        auto it = cache_.find(sql);
        if (it == cache_.end()) {
            lastPrepared_ = nullptr; // a node may move when the cache grows or empties
            if (cache_.size() >= kCacheLimit) {
                for (auto& p : cache_) sqlite3_finalize(p.stmt);
                cache_.clear();
            }
            QByteArray text = sql.toUtf8();
            sqlite3_stmt* stmt = nullptr;
            const char* tail = nullptr;
            uint32_t writes = 0;
            collecting_ = &writes;
            const int rc = sqlite3_prepare_v3(db_, text.constData(), static_cast<int>(text.size()),
                                              SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
            collecting_ = nullptr;
            if (rc != SQLITE_OK) fail(sql);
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
            it = cache_.insert(sql, Prepared{stmt, std::move(names), mentionsSynchronous(sql), watchedWrites(sql, writes)});
        }
        return *it;
    }

    uint32_t watchedWrites(const QString& sql, uint32_t writes) const
    {
        for (size_t i = 0; i < watches_.size(); ++i) {
            const std::vector<QString>& own = watches_[i].ignoring;
            if (std::find(own.begin(), own.end(), sql) != own.end()) writes &= ~(1u << i);
        }
        return writes;
    }

    void countWrites(uint32_t writes)
    {
        for (size_t i = 0; i < watches_.size(); ++i)
            if (writes & (1u << i)) watches_[i].count->fetch_add(1, std::memory_order_release);
    }

    // Texts and blobs are bound without a copy of SQLite's own: the arguments and the ASCII
    // buffers outlive the statement's run (it is reset before the call returns). A NULL is not
    // bound at all: every parameter is NULL after a fresh prepare and after Reset clears them.
    void bind(sqlite3_stmt* stmt, const QString& sql, const std::vector<SqlValue>& args)
    {
        const int expected = sqlite3_bind_parameter_count(stmt);
        if (expected != static_cast<int>(args.size()))
            throw SqliteException(SQLITE_RANGE,
                                  "expected " + std::to_string(expected) + " arguments, got " + std::to_string(args.size()),
                                  sql.toStdString());
        // Sized before any bind: growing later would move the short texts already bound.
        if (ascii_.size() < args.size()) ascii_.resize(args.size());
        for (int i = 0; i < expected; ++i) {
            const SqlValue& v = args[static_cast<size_t>(i)];
            int rc = SQLITE_OK;
            if (auto s = std::get_if<QString>(&v)) {
                rc = bindText(stmt, i, *s);
            } else if (auto n = std::get_if<int64_t>(&v)) {
                rc = sqlite3_bind_int64(stmt, i + 1, *n);
            } else if (auto d = std::get_if<double>(&v)) {
                rc = sqlite3_bind_double(stmt, i + 1, *d);
            } else if (auto b = std::get_if<QByteArray>(&v)) {
                rc = b->isEmpty() ? sqlite3_bind_zeroblob(stmt, i + 1, 0)
                                  : sqlite3_bind_blob64(stmt, i + 1, b->constData(),
                                                        static_cast<sqlite3_uint64>(b->size()), SQLITE_STATIC);
            }
            if (rc != SQLITE_OK) {
                sqlite3_clear_bindings(stmt);
                fail(sql);
            }
        }
    }

    int bindText(sqlite3_stmt* stmt, int i, const QString& s)
    {
        if (s.isEmpty()) return sqlite3_bind_text64(stmt, i + 1, "", 0, SQLITE_STATIC, SQLITE_UTF8);
        std::string& ascii = asciiBuffer(i);
        if (s.size() <= kAsciiBufferLimit && narrowAscii(s, ascii))
            return sqlite3_bind_text64(stmt, i + 1, ascii.data(), ascii.size(), SQLITE_STATIC, SQLITE_UTF8);
        const QByteArray utf8 = s.toUtf8();
        return sqlite3_bind_text64(stmt, i + 1, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()),
                                   SQLITE_TRANSIENT, SQLITE_UTF8);
    }

    std::string& asciiBuffer(int i) { return ascii_[static_cast<size_t>(i)]; }

    // The text's bytes when it is all ASCII (its UTF-8 then), else false. One pass that narrows
    // and checks at once, over pointers that cannot overlap, so the compiler may do it in vectors.
    static bool narrowAscii(const QString& text, std::string& out)
    {
        const size_t n = static_cast<size_t>(text.size());
        out.resize(n);
        const char16_t* __restrict in = reinterpret_cast<const char16_t*>(text.utf16());
        char* __restrict to = out.data();
        char16_t any = 0;
        for (size_t k = 0; k < n; ++k) {
            any |= in[k];
            to[k] = static_cast<char>(in[k]);
        }
        return any < 0x80;
    }

    void addColumn(SqlResult& result, sqlite3_stmt* stmt, int i)
    {
        switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_INTEGER:
            result.addInteger(static_cast<int64_t>(sqlite3_column_int64(stmt, i)));
            break;
        case SQLITE_FLOAT:
            result.addReal(sqlite3_column_double(stmt, i));
            break;
        case SQLITE_TEXT: {
            auto text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
            result.addText(i, text, static_cast<size_t>(sqlite3_column_bytes(stmt, i)), repeats_);
            break;
        }
        case SQLITE_BLOB: {
            auto data = static_cast<const char*>(sqlite3_column_blob(stmt, i));
            result.addBytes(SqlResult::Type::blob, data, static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
            break;
        }
        default:
            result.addNull();
        }
    }

    struct Watch {
        QByteArray table;
        std::vector<QString> ignoring;
        std::shared_ptr<std::atomic<uint64_t>> count;
    };

    sqlite3* db_ = nullptr;
    std::vector<Watch> watches_; // outlive a close: the owner set them once
    uint32_t* collecting_ = nullptr; // while a statement is prepared: the watches it writes
    int synchronous_ = kUnknownLevel;
    int lowered_ = 0; // while deferred commits run at NORMAL: the level to put back, else 0
    int logFrames_ = 0;        // in the log after the last commit
    int checkpointFrames_ = 0; // the automatic checkpoint's threshold (0: none)
    std::vector<std::string> ascii_; // one per parameter, reused
    SqlTextRepeats repeats_;         // of the result being filled
    QHash<QString, Prepared> cache_;
    Prepared* lastPrepared_ = nullptr; // in cache_, under the text lastSql_
    QString lastSql_;
};

// ---------------------------------------------------------------------------------------------
// The dedicated thread: a FIFO of jobs, each resumed back on the owner's thread.
//
// A trip to a sleeping thread costs two wake-ups (the worker's, then the owner's event loop),
// tens to hundreds of microseconds on a busy machine, several times a short statement. So the
// worker stays awake briefly after a job for the next one, and the owner waits briefly for a
// short statement's result and goes on with it at once; a longer one (a commit that flushes)
// resumes the owner through its event loop as before.

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr auto kWorkerLinger = std::chrono::microseconds(100);
// After a commit that does not wait for the disk: a send's ratchet step, and the next one of a
// burst comes once its frame is built and the frames read meanwhile are handled, mostly later
// than kWorkerLinger, and then paid a wake-up of this thread each (measured: the owner's wait
// for such a commit went from 75-93 to 62-75 us with the longer linger).
constexpr auto kDeferredCommitLinger = std::chrono::microseconds(300);
constexpr auto kOwnerWait = std::chrono::microseconds(500);
// The most frames a send's deferred commit is taken to add to the log (its session row, a few
// kept keys): one that could reach the checkpoint's threshold runs on the worker.
constexpr int kDeferredCommitFrames = 32;

// Yields rather than spins: on a machine with more runnable threads than cores the thread
// waited for may be queued behind this one.
inline void cpuRelax() { std::this_thread::yield(); }

} // namespace

// One piece of work for the worker thread.
class WorkerJob {
public:
    virtual ~WorkerJob() = default;
    virtual void run(SqliteConnection& c) = 0;
    // How long the worker stays awake after this job for the next one.
    std::chrono::microseconds linger = kWorkerLinger;
    // A short commit of up to this many frames that the owner may run on its own thread when
    // the worker has nothing else (0: never).
    int hereFrames = 0;
    // The owner goes on at once, without waiting in place; the result comes through its event loop.
    bool leave = false;
};

// A job nobody awaits.
class PlainJob final : public WorkerJob {
public:
    explicit PlainJob(std::function<void(SqliteConnection&)> fn) : fn_(std::move(fn)) {}
    void run(SqliteConnection& c) override { fn_(c); }

private:
    std::function<void(SqliteConnection&)> fn_;
};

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

    void post(std::shared_ptr<WorkerJob> job)
    {
        bool sleeping = false;
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
            queued_.fetch_add(1, std::memory_order_release);
            sleeping = sleeping_;
        }
        if (sleeping) ready_.notify_one();
    }

    // Resumes h on the thread that created the worker, on a fresh turn of its event loop.
    void resumeOnOwner(std::coroutine_handle<> h)
    {
        QMetaObject::invokeMethod(&context_, [h] { h.resume(); }, Qt::QueuedConnection);
    }

    // Whether the last job was short enough for the owner to wait for the next one in place.
    bool lastJobWasShort() const { return lastJobShort_.load(std::memory_order_relaxed); }

    // Runs the job on the calling (owner's) thread when nothing is queued or running and the
    // commit it makes stays short of a checkpoint: the owner would wait for it in place anyway,
    // and a trip costs two hand-overs between the threads. The order of jobs is kept: only the
    // owner queues them, and it is busy here until the job is done.
    bool runHere(WorkerJob& job)
    {
        {
            std::lock_guard lock(mutex_);
            if (busy_ || !jobs_.empty() || stop_ || !connection_.commitSkipsCheckpoint(job.hereFrames)) return false;
            busy_ = true;
        }
        job.run(connection_);
        std::lock_guard lock(mutex_);
        busy_ = false;
        return true;
    }

private:
    void loop()
    {
        auto linger = kWorkerLinger;
        for (;;) {
            std::shared_ptr<WorkerJob> job;
            // Awake for a little while: the owner's next statement often follows at once.
            const auto lingerUntil = SteadyClock::now() + linger;
            while (queued_.load(std::memory_order_acquire) == 0 && SteadyClock::now() < lingerUntil) cpuRelax();
            {
                std::unique_lock lock(mutex_);
                sleeping_ = true;
                ready_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
                sleeping_ = false;
                if (jobs_.empty()) break;
                job = std::move(jobs_.front());
                jobs_.pop_front();
                queued_.fetch_sub(1, std::memory_order_relaxed);
                busy_ = true;
            }
            const auto start = SteadyClock::now();
            job->run(connection_);
            lastJobShort_.store(SteadyClock::now() - start < kOwnerWait, std::memory_order_relaxed);
            linger = job->linger;
            job.reset();
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
        connection_.close();
    }

    QObject context_; // lives on the owner's thread; outlives the worker thread
    SqliteConnection connection_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::shared_ptr<WorkerJob>> jobs_;
    std::atomic<size_t> queued_{0};
    std::atomic<bool> lastJobShort_{true};
    bool sleeping_ = false;
    bool busy_ = false; // a job is running, on either thread
    bool stop_ = false;
    std::thread thread_; // last: starts after everything above exists
};

// ---------------------------------------------------------------------------------------------
// The log's flusher: a thread of its own that makes deferred commits durable with fdatasync on
// the write-ahead log, while the worker goes on committing. Each flush covers every commit the
// owner had seen return when it asked, and the requests that arrive during a flush share the
// next one. Its own descriptor on the log is safe beside SQLite's: the log file carries no
// POSIX locks (those are on the main file and the shared-memory index), so closing it drops none.

class WalFlusher {
public:
    using Done = std::function<void(uint64_t upTo, std::exception_ptr error)>;

    WalFlusher(QString databasePath, std::function<void()> hook, Done done)
        : wal_((databasePath + QStringLiteral("-wal")).toUtf8()),
          folder_(QFileInfo(databasePath).absolutePath().toUtf8()), hook_(std::move(hook)), done_(std::move(done)),
          thread_([this] { loop(); })
    {
    }
    ~WalFlusher()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        ready_.notify_one();
        thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }

    // A flush that starts after this call, covering up to `target`.
    void request(uint64_t target)
    {
        {
            std::lock_guard lock(mutex_);
            requested_ = std::max(requested_, target);
        }
        ready_.notify_one();
    }

private:
    void loop()
    {
        for (;;) {
            uint64_t target = 0;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return stop_ || requested_ > started_; });
                if (requested_ <= started_) break; // stopping, nothing asked
                target = started_ = requested_;
            }
            std::exception_ptr error;
            try {
                if (hook_) hook_();
                flush();
            } catch (...) {
                error = std::current_exception();
                std::lock_guard lock(mutex_);
                // Not covered: a request after this flush began gets a flush of its own, as after
                // a success; with none, the next request flushes again.
                started_ = flushed_;
                if (requested_ <= target) requested_ = flushed_;
            }
            if (!error) {
                std::lock_guard lock(mutex_);
                flushed_ = target;
            }
            done_(target, error);
        }
    }

    [[noreturn]] static void fail(const char* what, const QByteArray& path)
    {
        throw std::runtime_error(std::string(what) + " " + path.toStdString() + ": " + std::strerror(errno));
    }

    void flush()
    {
        struct stat now {};
        if (::stat(wal_.constData(), &now) != 0) {
            // No log: the last connection closed, after copying it into the main file and
            // syncing that.
            if (errno == ENOENT) return;
            fail("cannot stat", wal_);
        }
        if (fd_ < 0 || now.st_ino != inode_) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = ::open(wal_.constData(), O_RDONLY | O_CLOEXEC);
            if (fd_ < 0) fail("cannot open", wal_);
            inode_ = now.st_ino;
            // The log's name in its folder must survive a power cut as well as its content.
            const int folder = ::open(folder_.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (folder >= 0) {
                ::fsync(folder);
                ::close(folder);
            }
        }
        if (::fdatasync(fd_) != 0) fail("cannot flush", wal_);
    }

    QByteArray wal_;
    QByteArray folder_;
    std::function<void()> hook_;
    Done done_;
    int fd_ = -1;
    ino_t inode_ = 0;
    std::mutex mutex_;
    std::condition_variable ready_;
    uint64_t requested_ = 0;
    uint64_t started_ = 0;
    uint64_t flushed_ = 0;
    bool stop_ = false;
    std::thread thread_; // last: starts after everything above exists
};

namespace {

// Runs fn on the worker and resumes the awaiting coroutine with its value or error. The awaiter
// and the worker share one job (the call, its result and its phase): one allocation a statement.
template <typename Fn> struct WorkerCall {
    using R = std::invoke_result_t<Fn, SqliteConnection&>;
    // running -> done when the owner is still waiting in place; running -> away when it left,
    // and then the worker resumes it through its event loop.
    enum Phase : int { running, done, away };

    struct Job final : WorkerJob {
        Job(SqliteWorker* w, Fn f) : worker(w), fn(std::move(f)) {}
        void run(SqliteConnection& c) override
        {
            try {
                value.emplace(fn(c));
            } catch (...) {
                error = std::current_exception();
            }
            if (phase.exchange(done, std::memory_order_acq_rel) == away) worker->resumeOnOwner(handle);
        }
        SqliteWorker* worker;
        Fn fn;
        std::optional<R> value;
        std::exception_ptr error;
        std::coroutine_handle<> handle;
        std::atomic<int> phase{running};
    };
    std::shared_ptr<Job> job; // shared: the coroutine machinery may copy the awaiter

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> h)
    {
        SqliteWorker* worker = job->worker;
        job->handle = h;
        if (job->hereFrames > 0 && !job->leave && worker->runHere(*job)) return false; // done: go on now
        const bool waitInPlace = !job->leave && worker->lastJobWasShort();
        worker->post(job);
        if (waitInPlace) {
            const auto until = SteadyClock::now() + kOwnerWait;
            while (job->phase.load(std::memory_order_acquire) == running && SteadyClock::now() < until) cpuRelax();
        }
        int expected = running;
        // Still running: leave, to be resumed later. Done: go on now.
        return job->phase.compare_exchange_strong(expected, away, std::memory_order_acq_rel);
    }
    R await_resume()
    {
        if (job->error) std::rethrow_exception(job->error);
        return std::move(*job->value);
    }
};

template <typename Fn> auto onWorker(SqliteWorker* worker, Fn fn)
{
    return WorkerCall<Fn>{std::make_shared<typename WorkerCall<Fn>::Job>(worker, std::move(fn))};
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
    Task<SqlResult> selectResult(QString sql, std::vector<SqlValue> args = {}) override
    {
        return db_->rawSelectResult(std::move(sql), std::move(args));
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
    worker_.reset();  // runs what is queued (a background commit asks the flusher), closes the connection
    flusher_.reset(); // finishes the flush under way
    // Unanswered: what waits on them must not go ahead as if flushed.
    for (auto& [upTo, done] : flushWaiters_) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [done = done]() mutable { done.completeError(std::make_exception_ptr(DatabaseStateError("the database is closed"))); },
            Qt::QueuedConnection);
    }
}

void Database::setFlushHook(std::function<void()> hook) { flushHook_ = std::move(hook); }

Completer<void> Database::flushed()
{
    const uint64_t upTo = settledCommits_;
    if (flushedUpTo_ >= upTo) {
        Completer<void> done;
        done.complete();
        return done;
    }
    if (!flushWaiters_.empty() && flushWaiters_.back().first == upTo) return flushWaiters_.back().second;
    Completer<void> done;
    flushWaiters_.emplace_back(upTo, done);
    ensureFlusher().request(upTo);
    return done;
}

WalFlusher& Database::ensureFlusher()
{
    if (!flusher_) {
        std::weak_ptr<bool> alive = alive_;
        flusher_ = std::make_unique<WalFlusher>(path_, flushHook_, [this, alive](uint64_t flushed, std::exception_ptr error) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [this, alive, flushed, error] {
                    const auto live = alive.lock();
                    if (live && *live) flushDone(flushed, error);
                },
                Qt::QueuedConnection);
        });
    }
    return *flusher_;
}

void Database::flushDone(uint64_t upTo, std::exception_ptr error)
{
    if (!error) flushedUpTo_ = std::max(flushedUpTo_, upTo);
    // Taken off before completing: a resumed waiter may ask again.
    while (!flushWaiters_.empty() && flushWaiters_.front().first <= upTo) {
        Completer<void> done = flushWaiters_.front().second;
        flushWaiters_.pop_front();
        if (error) {
            done.completeError(error);
        } else {
            done.complete();
        }
    }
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
        wake(turnWaiters_, error); // what queued behind the opening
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
    // A pragma takes no bound arguments; the version is our own integer.
    const QString setVersion = QStringLiteral("PRAGMA user_version = %1").arg(target);
    bool versionSet = false;
    if (before == 0) {
        // The whole schema and its version in one transaction: a creation cut short leaves no
        // half-made file for the next start to trip over, and a first start on a slow disk
        // waits for one commit instead of one per table and index.
        std::function<Task<void>(Tx&)> create = [this, setVersion](Tx& tx) -> Task<void> {
            if (migration_.onCreate) co_await migration_.onCreate(tx);
            co_await tx.execute(setVersion);
        };
        co_await rawTransaction(std::move(create), 1);
        versionSet = true;
    } else if (before != target) {
        if (migration_.onUpgrade) co_await migration_.onUpgrade(exec, before, target);
    }
    if (migration_.beforeOpen) co_await migration_.beforeOpen(exec, OpeningDetails{before, target});
    if (before != target && !versionSet) co_await rawExecute(setVersion, {});
}

Task<void> Database::enter(bool takesTurn)
{
    if (state_ == State::closing || state_ == State::closed) throw DatabaseStateError("the database is closed");
    if (state_ == State::idle && !txActive_ && releasing_ == 0 && turnWaiters_.empty()) {
        // The first opens the file; what is issued meanwhile queues behind it.
        co_await ensureOpen();
    } else if (state_ != State::open || txActive_ || releasing_ > 0 || !turnWaiters_.empty()) {
        // In issue order: a transaction waiting for its turn is not overtaken by what comes later.
        Suspend wait;
        wait.onSuspend = [this, &wait, takesTurn](std::coroutine_handle<> h) {
            turnWaiters_.push_back({h, &wait.error, takesTurn});
        };
        co_await wait; // let through by grant(), a transaction holding the turn already
        --releasing_;
        if (state_ == State::closing || state_ == State::closed) {
            if (takesTurn) txActive_ = false;
            throw DatabaseStateError("the database is closed");
        }
        if (releasing_ == 0) grant();
        co_return;
    }
    if (takesTurn) txActive_ = true;
    grant();
}

void Database::grant()
{
    // Statements go together up to the first transaction, which takes the turn before it runs.
    while (!txActive_ && !turnWaiters_.empty()) {
        const Waiter w = turnWaiters_.front();
        turnWaiters_.pop_front();
        if (w.takesTurn) txActive_ = true;
        ++releasing_;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [h = w.handle] { h.resume(); }, Qt::QueuedConnection);
    }
}

Task<void> Database::endTurn()
{
    txActive_ = false;
    grant();
    co_return;
}

Task<std::vector<SqlRow>> Database::select(QString sql, std::vector<SqlValue> args)
{
    co_await enter(false);
    co_return co_await rawSelect(std::move(sql), std::move(args));
}

Task<SqlResult> Database::selectResult(QString sql, std::vector<SqlValue> args)
{
    co_await enter(false);
    co_return co_await rawSelectResult(std::move(sql), std::move(args));
}

Task<ExecResult> Database::execute(QString sql, std::vector<SqlValue> args)
{
    co_await enter(false);
    co_return co_await rawExecute(std::move(sql), std::move(args));
}

Task<void> Database::batch(std::vector<SqlStatement> statements)
{
    co_await enter(false);
    co_await rawBatch(std::move(statements));
}

Task<void> Database::runTransaction(std::function<Task<void>(Tx&)> body)
{
    return runTransactionWith(std::move(body), CommitFlush::wait);
}

Task<void> Database::runTransactionWith(std::function<Task<void>(Tx&)> body, CommitFlush flush)
{
    co_await enter(true);
    std::exception_ptr error;
    try {
        co_await rawTransaction(std::move(body), 1, flush);
    } catch (...) {
        error = std::current_exception();
    }
    co_await endTurn();
    if (error) std::rethrow_exception(error);
}

namespace {

void runOpenings(const std::vector<std::function<void(SqliteConnection&)>>& openings, SqliteConnection& c)
{
    for (const auto& open : openings) open(c);
}

// Awaits a commit handed to the worker and tells its statements' completers, after `committed`.
template <typename Call>
void finishInBackground(Call call, std::vector<Completer<ExecResult>> dones, std::function<void()> committed)
{
    auto finish = [](Call call, std::vector<Completer<ExecResult>> dones, std::function<void()> committed) -> Task<void> {
        std::vector<ExecResult> results;
        std::exception_ptr error;
        try {
            results = co_await call;
        } catch (...) {
            error = std::current_exception();
        }
        committed(); // failed or not: flushed() may count it, there is nothing of it to flush
        for (size_t i = 0; i < dones.size(); ++i) {
            if (error) {
                dones[i].completeError(error);
            } else {
                dones[i].complete(results[i]);
            }
        }
    };
    fireAndForget("sqlite.background_commit", finish(std::move(call), std::move(dones), std::move(committed)));
}

} // namespace

Task<void> Database::rawTransaction(std::function<Task<void>(Tx&)> body, int depth, CommitFlush flush)
{
    const QString savepoint = depth == 1 ? QString() : QStringLiteral("halvorn_sp%1").arg(depth);
    const bool background = depth == 1 && flush == CommitFlush::background;
    const bool deferred = depth == 1 && (flush == CommitFlush::deferred || background);
    if (depth == 1) {
        openings_.push_back([deferred](SqliteConnection& c) {
            if (deferred) {
                c.beginDeferred();
            } else {
                c.execute(QStringLiteral("BEGIN"), {});
            }
        });
    } else {
        openings_.push_back([savepoint](SqliteConnection& c) { c.execute("SAVEPOINT " + savepoint, {}); });
    }
    // Openings leave all at once, with the next statement: ours is still here while the count is.
    const size_t mine = openings_.size();
    Tx tx(this, depth);
    std::exception_ptr error;
    try {
        co_await body(tx);
    } catch (...) {
        error = std::current_exception();
    }
    tx.active_ = false;
    std::vector<Tx::AtCommit> atCommit = std::exchange(tx.atCommit_, {});
    // Told after the transaction is over, whatever its outcome.
    auto tell = [&atCommit](std::exception_ptr failure, const std::vector<ExecResult>& results) {
        for (size_t i = 0; i < atCommit.size(); ++i) {
            if (failure) {
                atCommit[i].done.completeError(failure);
            } else {
                atCommit[i].done.complete(results[i]);
            }
        }
    };
    if (error && !atCommit.empty()) {
        tell(error, {});
        atCommit.clear();
    }
    if (openings_.size() >= mine && atCommit.empty()) {
        // No statement ran inside: nothing was begun, nothing to end.
        openings_.pop_back();
        if (error) std::rethrow_exception(error);
        co_return;
    }
    if (!error) {
        try {
            // Not begun yet (only statements for the commit): the openings go in the same job.
            std::vector<Opening> openings = openings_.size() >= mine ? takeOpenings() : std::vector<Opening>{};
            std::vector<SqlStatement> last;
            last.reserve(atCommit.size());
            for (Tx::AtCommit& a : atCommit) last.push_back(std::move(a.statement));
            // Numbered in the order the worker runs them. A background commit asks for its flush
            // as soon as it is in the log: its frame waits for that.
            const uint64_t number = deferred ? deferredCommits_ + 1 : 0;
            WalFlusher* flusher = background ? &ensureFlusher() : nullptr;
            auto call = onWorker(worker_.get(), [depth, savepoint, openings = std::move(openings), last = std::move(last),
                                                 background, flusher, number](SqliteConnection& c) {
                try {
                    runOpenings(openings, c);
                    std::vector<ExecResult> results;
                    results.reserve(last.size());
                    for (const SqlStatement& s : last) results.push_back(c.execute(s.sql, s.args));
                    if (depth == 1) {
                        c.execute(QStringLiteral("COMMIT"), {});
                    } else {
                        c.execute("RELEASE " + savepoint, {});
                    }
                    if (flusher) flusher->request(number);
                    return results;
                } catch (...) {
                    // Nobody waits to roll it back, and the next jobs may be queued already.
                    if (background) c.rollbackQuietly();
                    throw;
                }
            });
            if (deferred) {
                deferredCommits_ = number;
                call.job->linger = kDeferredCommitLinger;
                call.job->hereFrames = kDeferredCommitFrames;
            }
            if (background) {
                call.job->leave = true;
                std::vector<Completer<ExecResult>> dones;
                dones.reserve(atCommit.size());
                for (Tx::AtCommit& a : atCommit) dones.push_back(std::move(a.done));
                std::weak_ptr<bool> alive = alive_;
                finishInBackground(std::move(call), std::move(dones), [this, alive, number] {
                    const auto live = alive.lock();
                    if (live && *live) settledCommits_ = std::max(settledCommits_, number);
                });
                co_return;
            }
            const std::vector<ExecResult> results = co_await call;
            if (deferred) settledCommits_ = std::max(settledCommits_, number);
            tell(nullptr, results);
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
    tell(error, {});
    std::rethrow_exception(error);
}

Database::WriteCount Database::watchWrites(QString table, std::vector<QString> ignoring)
{
    auto count = std::make_shared<std::atomic<uint64_t>>(0);
    worker_->post(std::make_shared<PlainJob>([table = std::move(table), ignoring = std::move(ignoring), count](SqliteConnection& c) mutable {
        c.watch(table, std::move(ignoring), count);
    }));
    return count;
}

Task<std::vector<SqlRow>> Database::rawSelect(QString sql, std::vector<SqlValue> args)
{
    SqlResult result = co_await rawSelectResult(std::move(sql), std::move(args));
    co_return result.toRows(); // the values are made here, on the caller's thread
}

Task<SqlResult> Database::rawSelectResult(QString sql, std::vector<SqlValue> args)
{
    auto call = onWorker(worker_.get(), [openings = takeOpenings(), sql = std::move(sql),
                                         args = std::move(args)](SqliteConnection& c) {
        runOpenings(openings, c);
        return c.select(sql, args);
    });
    co_return co_await call;
}

Task<ExecResult> Database::rawExecute(QString sql, std::vector<SqlValue> args)
{
    auto call = onWorker(worker_.get(), [openings = takeOpenings(), sql = std::move(sql),
                                         args = std::move(args)](SqliteConnection& c) {
        runOpenings(openings, c);
        return c.execute(sql, args);
    });
    co_return co_await call;
}

Task<void> Database::rawBatch(std::vector<SqlStatement> statements)
{
    return rawBatchBuilt([statements = std::move(statements)]() mutable { return std::move(statements); });
}

Task<void> Database::rawBatchBuilt(std::function<std::vector<SqlStatement>()> build)
{
    auto call = onWorker(worker_.get(), [openings = takeOpenings(), build = std::move(build)](SqliteConnection& c) {
        runOpenings(openings, c);
        // Made, run and freed here: nothing of them crosses back.
        const std::vector<SqlStatement> statements = build();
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

Task<SqlResult> Tx::selectResult(QString sql, std::vector<SqlValue> args)
{
    checkActive();
    return db_->rawSelectResult(std::move(sql), std::move(args));
}

Completer<ExecResult> Tx::executeAtCommit(QString sql, std::vector<SqlValue> args)
{
    checkActive();
    Completer<ExecResult> done;
    atCommit_.push_back({SqlStatement{std::move(sql), std::move(args)}, done});
    return done;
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

Task<void> Tx::batchBuilt(std::function<std::vector<SqlStatement>()> build)
{
    checkActive();
    return db_->rawBatchBuilt(std::move(build));
}

Completer<void> Tx::flushed() { return db_->flushed(); }

Task<void> Tx::runTransaction(std::function<Task<void>(Tx&)> body)
{
    checkActive();
    return db_->rawTransaction(std::move(body), depth_ + 1);
}
