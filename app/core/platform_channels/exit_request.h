#pragma once
// The app's answer when the runner asks it to exit: its exit steps (closing the database,
// shutting down attached harnesses), each bounded by its owner, then the clean-ups of what
// nothing will use again. The runner bounds the whole.
//
//   setExitHandler([]() -> Task<void> { co_await closeDatabase(); });

#include "platform/async/task.h"

#include <functional>

using ExitHandler = std::function<Task<void>()>;

// Replaces the exit handler; an empty one means nothing to do.
void setExitHandler(ExitHandler handler);

// A step run after the handler, for what a part of the app leaves behind (its own files in the
// temporary folder); kept until the process ends, run in the order added.
void addExitCleanup(std::function<void()> step);

// Runs the handler (its failures are logged and swallowed), then the clean-ups, then `done`
// once.
void runExitRequest(std::function<void()> done);
