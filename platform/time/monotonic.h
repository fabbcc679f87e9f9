#pragma once
// Milliseconds of the system's monotonic clock, for names that must differ within a run (a
// temporary file's, say). Never virtual: what the application times goes through Clock.

#include <cstdint>

int64_t monotonicMs();
