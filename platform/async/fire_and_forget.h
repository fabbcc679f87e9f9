#pragma once
// Starts a task nobody awaits. A failure is logged as "fire-and-forget [tag] failed" with the
// error, handed to the uncaught-error handler, and never escapes.
//
//   fireAndForget("journal.insert", journal.insert(row));

#include "platform/async/task.h"

#include <string>

void fireAndForget(std::string tag, Task<void> task);
