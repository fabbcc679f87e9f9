#pragma once
// The signed-in user's database of a scope once it is open, for a benchmark that polls for it;
// null while it opens, while signed out and when opening failed.
//
//   benchsupport::spinUntil([&] { return benchsupport::openDatabase(scope) != nullptr; });

#include "app/core/db/app_database.h"
#include "app/core/db/app_database_provider.h"
#include "platform/state/state.h"

#include <memory>

namespace benchsupport {

inline std::shared_ptr<AppDatabase> openDatabase(ProviderContainer& scope)
{
    const auto db = scope.read(appDatabaseProvider);
    const auto* open = db.isLoading() ? nullptr : db.valueOrNull();
    return open ? *open : nullptr;
}

} // namespace benchsupport
