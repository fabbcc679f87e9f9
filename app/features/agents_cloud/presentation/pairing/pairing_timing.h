#pragma once
// The clock rules of the pairing pages: how long a connect code counts down, when a countdown
// turns to the danger colour, and how full its pie is.
//
//   const int64_t until = connectCodeExpiryMs(data.value("expires_at", Json()), now);

#include "platform/json/json.h"

#include <cstdint>

// A connect code's budget when the service gives none, and the connect page's full pie.
inline constexpr int64_t kConnectCodeFallbackMs = 1'800'000;
// What an agent made from an image may take to start and pair.
inline constexpr int64_t kAgentImageBudgetMs = 900'000;
inline constexpr int64_t kPairingPollMs = 3'000;
inline constexpr int64_t kPairingHandoffMs = 1'200;

// The end of a code that arrived now: the service's expiry, or now + 1,800 s when it gives
// none, cannot be read, or is already past (a clock running behind the service's would
// otherwise fetch a new code every second).
int64_t connectCodeExpiryMs(const Json& expiresAt, int64_t nowMs);

// Danger once 30 whole seconds or fewer remain.
bool pairingCountdownIsDanger(int64_t remainingMs);
// The whole seconds shown.
int64_t pairingCountdownSeconds(int64_t remainingMs);
// remaining / budget, clamped to 0..1.
double pairingPieFraction(int64_t remainingMs, int64_t budgetMs);
