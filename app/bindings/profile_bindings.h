#pragma once
// Ties the profile page and the avatar card to their doors (every "who is this" of the other
// screens) and to what they show from features beside them.

#include "platform/state/state.h"

#include <vector>

std::vector<ProviderOverride> profileBindings();
