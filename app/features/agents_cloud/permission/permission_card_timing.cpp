/*
 * Works out a card's countdown from three millisecond times; 1001 ms left shows as 2 seconds, and
 * a total under 1 ms gives fraction 0.
 */
#include "app/features/agents_cloud/permission/permission_card_timing.h"

#include <algorithm>

PermissionCardTiming permissionCardTiming(int64_t expiresAtMs, int64_t firstShownMs, int64_t nowMs)
{
    PermissionCardTiming t;
    t.remainingMs = expiresAtMs - nowMs;
    t.shownSeconds = t.remainingMs <= 0 ? 0 : static_cast<int>((t.remainingMs + 999) / 1000);
    const int64_t total = expiresAtMs - firstShownMs;
    t.fraction = total < 1 ? 0.0 : std::clamp(double(t.remainingMs) / double(total), 0.0, 1.0);
    return t;
}
