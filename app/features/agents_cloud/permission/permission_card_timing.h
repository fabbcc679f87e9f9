#pragma once
// What a permission card shows of the time left: whole seconds rounded up, and the pie's
// fraction measured from the card's first display, so it starts full whatever the request's age.

#include <cstdint>

struct PermissionCardTiming {
    int64_t remainingMs = 0;
    int shownSeconds = 0;
    double fraction = 0;
    bool expired() const { return remainingMs <= 0; }
};

PermissionCardTiming permissionCardTiming(int64_t expiresAtMs, int64_t firstShownMs, int64_t nowMs);
