#pragma once
// The time labels of the transcript: whether two message times share a local calendar day, and
// the text of a bubble's time pill ("14:03", "Yesterday at 09:05", "Mar 5 09:05").

#include <QString>

#include <cstdint>

// False when either time is 0.
bool isSameLocalDay(int64_t aMs, int64_t bMs);
// The active locale's catalogue; today is taken from the clock in force unless given.
QString formatMessageTimestamp(int64_t ms);
QString formatMessageTimestamp(int64_t ms, int64_t nowMs);
