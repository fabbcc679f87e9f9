#pragma once
// Number formats of the machine channel's away reports. They carry no words, so every language
// shows them the same way.

#include <QString>

#include <cstdint>

namespace l10n {

// A token count: up to 999 its digits, above that thousands with one decimal below ten thousand
// and whole from ten thousand on, followed by "k" (999 → "999", 1000 → "1.0k", 12300 → "12k").
QString shortCountText(int64_t count);

// Output tokens per minute of running time in the short form, or "—" while the session has run
// for less than a minute (too little time for a rate to mean anything).
QString tokenRateText(int64_t outputTokens, int64_t elapsedMs);

} // namespace l10n
