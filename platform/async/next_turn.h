#pragma once
// Resumes at the next turn of the event loop, after what was posted before it; at once when
// no application runs a loop. Lets a long step or a caller's pending work in between.
//
//   co_await nextEventLoopTurn();

#include "platform/async/task.h"

Task<void> nextEventLoopTurn();
