#pragma once
// What can run statements: the database itself, an open transaction, or the connection that
// migrations use while the file is being opened. Every value is a bound argument ("?"), never
// spliced into the SQL text.
//
//   auto rows = co_await exec.select("SELECT id FROM messages WHERE chat_id = ?", {chatId});
//   co_await exec.transaction([&](Tx& tx) -> Task<void> { co_await tx.execute(...); });

#include "platform/async/task.h"
#include "platform/sqlite/sql_value.h"

#include <functional>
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

class SqlExecutor {
public:
    virtual ~SqlExecutor() = default;

    virtual Task<std::vector<SqlRow>> select(QString sql, std::vector<SqlValue> args = {}) = 0;
    virtual Task<ExecResult> execute(QString sql, std::vector<SqlValue> args = {}) = 0;
    // All statements in one worker job, atomically: all succeed or none leaves a trace.
    virtual Task<void> batch(std::vector<SqlStatement> statements) = 0;

    // Runs body inside a transaction (a savepoint when this executor is already one);
    // commits when body returns, rolls back and rethrows when it throws. Inside body, run
    // statements through the Tx it receives: the database itself holds back other work until
    // the transaction ends.
    template <typename Fn> auto transaction(Fn body) -> std::invoke_result_t<Fn, Tx&>
    {
        using R = typename std::invoke_result_t<Fn, Tx&>::value_type;
        if constexpr (std::is_void_v<R>) {
            std::function<Task<void>(Tx&)> run = [body = std::move(body)](Tx& tx) mutable -> Task<void> {
                co_await body(tx);
            };
            co_await runTransaction(std::move(run));
        } else {
            std::optional<R> result;
            std::function<Task<void>(Tx&)> run = [&result, body = std::move(body)](Tx& tx) mutable -> Task<void> {
                result.emplace(co_await body(tx));
            };
            co_await runTransaction(std::move(run));
            co_return std::move(*result);
        }
    }

protected:
    virtual Task<void> runTransaction(std::function<Task<void>(Tx&)> body) = 0;
};
