#pragma once
// Binds the agent console opener to the console page in a standard desktop modal.

#include "platform/state/state.h"

ProviderOverride agentConsoleOpenerBinding();
