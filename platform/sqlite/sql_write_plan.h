#pragma once
// Statements another store asks to run inside a transaction it does not own, and what it does
// once that transaction ended. settle(true) after the commit, settle(false) after a rollback;
// a plan dropped unsettled counts as rolled back.
//
//   SqlWritePlan plan = co_await other.planFor(rows);
//   statements.insert(statements.end(), plan.statements.begin(), plan.statements.end());
//   co_await db.batch(std::move(statements));
//   plan.settle(true);

#include "platform/sqlite/sql_executor.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class SqlWritePlan {
public:
    SqlWritePlan() = default;
    SqlWritePlan(std::vector<SqlStatement> statements, std::function<void(bool committed)> onSettled)
        : statements(std::move(statements)), settled_(std::make_shared<Settled>(std::move(onSettled)))
    {
    }

    std::vector<SqlStatement> statements;

    // Only the first call counts.
    void settle(bool committed)
    {
        if (settled_) settled_->run(committed);
    }

private:
    struct Settled {
        explicit Settled(std::function<void(bool)> fn) : fn(std::move(fn)) {}
        ~Settled() { run(false); }
        Settled(const Settled&) = delete;
        Settled& operator=(const Settled&) = delete;
        void run(bool committed)
        {
            if (auto f = std::exchange(fn, {})) f(committed);
        }
        std::function<void(bool)> fn;
    };
    std::shared_ptr<Settled> settled_;
};
