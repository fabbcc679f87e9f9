#pragma once
// Ties the local agent runtime's connection factory to the agent chat bridge, whose turns get
// the loopback tool server.

#include "platform/state/state.h"

#include <vector>

std::vector<ProviderOverride> localAgentConnectionBindings();
