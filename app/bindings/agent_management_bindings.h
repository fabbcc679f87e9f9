#pragma once
// Ties an agent's management page to the rest of the application: the opener other features
// call, the owner's picture choice over the system file dialog, and the local agents' model
// field and persona and schedule editors.

#include "platform/state/state.h"

#include <vector>

std::vector<ProviderOverride> agentManagementBindings();
