#pragma once
// The app's answer when the runner asks it to exit: its exit steps (closing the database,
// shutting down attached harnesses), each bounded by its owner. The runner bounds the whole.
//
//   setExitHandler([]() -> Task<void> { co_await closeDatabase(); });

#include "platform/async/task.h"

#include <functional>

using ExitHandler = std::function<Task<void>()>;

// Replaces the exit handler; an empty one means nothing to do.
void setExitHandler(ExitHandler handler);

// Runs the handler (its failures are logged and swallowed), then `done` once.
void runExitRequest(std::function<void()> done);
