#pragma once
// The desktop shell's ports and the root's deep-link port, tied to the conversation list, the
// pending agent questions, the friend requests, the local agents and the QR resolver.

#include "platform/state/state.h"

#include <vector>

std::vector<ProviderOverride> shellBindings();
