#pragma once
// Ties the agent pairing pages to what they need beside them: the chat hand-off and the
// continue-on-desktop sheet of the Local Agents tab, and the create-agent sheet for the
// conversation list's empty guide; adds the "/agents" and "/agents/create" pages.

#include "platform/state/state.h"

class RoutePages;

ProviderOverride agentPairingPortBinding();
void addAgentPairingPages(RoutePages& pages, ProviderContainer& scope);
