#pragma once
// Test teardown: work still on its way (a list write, a frame being stored) holds the per-user
// database; it has to finish and the database close before the test ends, or the frames
// outlive the test and read as leaks.
//
//   auto db = testsupport::openDatabaseOf(*scope);
//   scope.reset();
//   testsupport::awaitClosed({db});

#include "app/core/db/app_database_provider.h"
#include "platform/state/state.h"
#include "tests/support/run_task.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace testsupport {

// The scope's open database, or an expired pointer when none is open. One still opening is let
// finish first (its opening, cut off by the scope's end, would outlive the test); none is
// started here.
inline std::weak_ptr<AppDatabase> openDatabaseOf(ProviderContainer& scope)
{
    if (!scope.exists(appDatabaseProvider)) return {};
    spinUntil([&] { return !scope.read(appDatabaseProvider).isLoading(); }, 5'000);
    const auto value = scope.read(appDatabaseProvider);
    if (const auto* open = value.valueOrNull()) return *open;
    return {};
}

// Waits until each database has closed (its last holder let go; closing joins its worker), then
// lets the answers already queued for the UI thread run.
inline void awaitClosed(const std::vector<std::weak_ptr<AppDatabase>>& databases)
{
    spinUntil([&] { return std::all_of(databases.begin(), databases.end(), [](const auto& db) { return db.expired(); }); },
              5'000);
    processEvents();
}

} // namespace testsupport
