#pragma once
// The signed-in user's database of a scope once it is open, for a benchmark that polls for it;
// null while it opens, while signed out and when opening failed. And a scope's end that waits
// for that database's close.
//
//   benchsupport::spinUntil([&] { return benchsupport::openDatabase(scope) != nullptr; });
//   benchsupport::endScopeAndAwaitClose(*scope, [&] { keep.close(); scope.reset(); }, 5'000);

#include "app/core/db/app_database.h"
#include "app/core/db/app_database_provider.h"
#include "benchmarks/support/bench_loop.h"
#include "platform/state/state.h"

#include <memory>
#include <utility>

namespace benchsupport {

inline std::shared_ptr<AppDatabase> openDatabase(ProviderContainer& scope)
{
    const auto db = scope.read(appDatabaseProvider);
    const auto* open = db.isLoading() ? nullptr : db.valueOrNull();
    return open ? *open : nullptr;
}

// The scope's end only starts the database's close; it has to finish before the run goes on, or
// its worker and the answers it queues outlive the run. end() releases what holds the scope (its
// listeners, the objects that read it) and destroys it; the scope is not touched after. A scope
// that never read the database opens none here; one still opening it is let finish first.
template <typename End> void endScopeAndAwaitClose(ProviderContainer& scope, End&& end, int guardMs = 60'000)
{
    std::weak_ptr<AppDatabase> db;
    if (scope.exists(appDatabaseProvider)) {
        spinUntil([&] { return !scope.read(appDatabaseProvider).isLoading(); }, guardMs);
        db = openDatabase(scope);
    }
    std::forward<End>(end)();
    spinUntil([&] { return db.expired(); }, guardMs);
}

} // namespace benchsupport
