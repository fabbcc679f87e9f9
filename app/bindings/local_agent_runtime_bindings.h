#pragma once
// The local agents' place in the root scope: the start-up seed of the added services and the
// auto-connect rule that keeps the agents online for as long as the application runs.

#include "app/core/providers/preferences/local_agent_settings.h"
#include "platform/state/state.h"

// Seeds the added services from the stored bindings when no list is stored yet.
AddedLocalAgentServicesNotifier::Detector localAgentServicesSeed();

// Starts the auto-connect rule when a connection factory is bound; false (and a warning)
// while none is, so the agents stay offline.
bool startLocalAgentRuntime(ProviderContainer& scope);
