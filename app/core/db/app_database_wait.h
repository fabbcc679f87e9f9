#pragma once
// Waits for the signed-in user's database while it is being opened.
//
//   std::shared_ptr<AppDatabase> db = co_await awaitAppDatabase(scope); // nullptr: none open

#include "app/core/db/app_database.h"
#include "platform/async/task.h"
#include "platform/state/state.h"

#include <memory>

// nullptr while signed out or when opening failed; rethrows the provider's error.
Task<std::shared_ptr<AppDatabase>> awaitAppDatabase(ProviderContainer& scope);
