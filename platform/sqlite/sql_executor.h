#pragma once
// What can run statements: the database itself, an open transaction, or the connection that
// migrations use while the file is being opened. Every value is a bound argument ("?"), never
// spliced into the SQL text.
//
//   auto rows = co_await exec.select("SELECT id FROM messages WHERE chat_id = ?", {chatId});
//   co_await exec.transaction([&](Tx& tx) -> Task<void> { co_await tx.execute(...); });

#include "platform/async/completer.h"
#include "platform/async/task.h"
#include "platform/sqlite/sql_value.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

struct SqlStatement {
    QString sql;
    std::vector<SqlValue> args;
};

struct ExecResult {
    int64_t changes = 0;         // rows changed by the statement
    int64_t lastInsertRowId = 0; // row id of the latest insert on the connection
};

class Tx;

// When a transaction's commit reaches the disk. `wait`: before the commit returns (the
// database's synchronous mode). `deferred`: the commit returns once it is in the log, safe from
// an application crash but not from a power cut until the next flush; whatever depends on it
// outside the process waits for flushed(). `background`: deferred, and the transaction returns
// once its commit is handed over, before it ran; the commit's outcome comes through the
// completers of Tx::executeAtCommit (an error there is the commit's, which was rolled back),
// flushed() covers it only once that outcome is in, and later statements run after it. An
// executor that cannot hand a commit over waits for it, which the caller cannot tell apart.
enum class CommitFlush { wait, deferred, background };

class SqlExecutor {
public:
    virtual ~SqlExecutor() = default;

    virtual Task<std::vector<SqlRow>> select(QString sql, std::vector<SqlValue> args = {}) = 0;
    // The rows of select() in one result set, cheaper to read into records; by default made
    // from select()'s rows.
    virtual Task<SqlResult> selectResult(QString sql, std::vector<SqlValue> args = {})
    {
        std::vector<SqlRow> rows = co_await select(std::move(sql), std::move(args));
        co_return SqlResult::fromRows(rows);
    }
    virtual Task<ExecResult> execute(QString sql, std::vector<SqlValue> args = {}) = 0;
    // All statements in one worker job, atomically: all succeed or none leaves a trace.
    virtual Task<void> batch(std::vector<SqlStatement> statements) = 0;

    // Runs body inside a transaction (a savepoint when this executor is already one);
    // commits when body returns, rolls back and rethrows when it throws. Inside body, run
    // statements through the Tx it receives: the database itself holds back other work until
    // the transaction ends.
    template <typename Fn> auto transaction(Fn body, CommitFlush flush = CommitFlush::wait) -> std::invoke_result_t<Fn, Tx&>
    {
        using R = typename std::invoke_result_t<Fn, Tx&>::value_type;
        if constexpr (std::is_void_v<R>) {
            std::function<Task<void>(Tx&)> run = [body = std::move(body)](Tx& tx) mutable -> Task<void> {
                co_await body(tx);
            };
            if (flush == CommitFlush::wait) {
                co_await runTransaction(std::move(run));
            } else {
                co_await runTransactionWith(std::move(run), flush);
            }
        } else {
            std::optional<R> result;
            std::function<Task<void>(Tx&)> run = [&result, body = std::move(body)](Tx& tx) mutable -> Task<void> {
                result.emplace(co_await body(tx));
            };
            if (flush == CommitFlush::wait) {
                co_await runTransaction(std::move(run));
            } else {
                co_await runTransactionWith(std::move(run), flush);
            }
            co_return std::move(*result);
        }
    }

    // Completes once every commit made before the call is on disk, deferred ones included; with
    // an error when the flush failed. An executor without deferred commits is always flushed.
    virtual Completer<void> flushed()
    {
        Completer<void> done;
        done.complete();
        return done;
    }

    // A count of the statements run so far that may have written `table` (inserted, updated,
    // deleted rows, dropped or altered it, added or dropped a trigger on it), those with a text
    // in `ignoring` aside: its owner writes through
    // them and knows what they did. The count has gone up before the awaiter of such a statement
    // resumes. Null when this executor cannot watch.
    using WriteCount = std::shared_ptr<const std::atomic<uint64_t>>;
    virtual WriteCount watchWrites(QString table, std::vector<QString> ignoring)
    {
        (void)table;
        (void)ignoring;
        return nullptr;
    }

protected:
    virtual Task<void> runTransaction(std::function<Task<void>(Tx&)> body) = 0;
    // An executor that cannot defer a flush commits as it always does, which is never less safe.
    virtual Task<void> runTransactionWith(std::function<Task<void>(Tx&)> body, CommitFlush)
    {
        return runTransaction(std::move(body));
    }
};
