#pragma once
// One exit step that may not hold the exit up: it ends when the step does or when its time is
// up on the injectable clock, whichever comes first; its failure is logged and swallowed.

#include "platform/async/task.h"

#include <functional>
#include <string>

Task<void> boundedStep(std::string name, int64_t limitMs, std::function<Task<void>()> step);
