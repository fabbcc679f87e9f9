#pragma once
// The desktop message notifications tied to the realtime hub's alerts of incoming messages and
// to the root widget's start-up step and taps.

#include "platform/state/state.h"

#include <vector>

std::vector<ProviderOverride> desktopNotificationBindings();
