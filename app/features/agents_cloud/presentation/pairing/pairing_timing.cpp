/*
 * Works out when a connect code ends and how its countdown and pie look, from millisecond times
 * the caller passes in.
 */
#include "app/features/agents_cloud/presentation/pairing/pairing_timing.h"

#include "app/features/agents_cloud/permission/expires_at_parser.h"

#include <QDateTime>

#include <algorithm>

int64_t connectCodeExpiryMs(const Json& expiresAt, int64_t nowMs)
{
    const int64_t fallback = nowMs + kConnectCodeFallbackMs;
    const int64_t parsed = parseExpiresAt(expiresAt, QDateTime::fromMSecsSinceEpoch(fallback)).toMSecsSinceEpoch();
    return parsed > nowMs ? parsed : fallback;
}

bool pairingCountdownIsDanger(int64_t remainingMs)
{
    // Compares whole seconds after the cut, so 30,999 ms counts as 30 and is danger already, while
    // 31,000 ms is not.
    return pairingCountdownSeconds(remainingMs) <= 30;
}

int64_t pairingCountdownSeconds(int64_t remainingMs)
{
    return std::max<int64_t>(0, remainingMs) / 1000;
}

double pairingPieFraction(int64_t remainingMs, int64_t budgetMs)
{
    // Keeps a zero budget from becoming a divisor.
    if (budgetMs <= 0) return 0.0;
    return std::clamp(static_cast<double>(remainingMs) / static_cast<double>(budgetMs), 0.0, 1.0);
}
