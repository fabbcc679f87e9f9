/*
 * Reads the steady clock, which wall-clock changes do not move.
 */
#include "platform/time/monotonic.h"

#include <chrono>

int64_t monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
