#pragma once
// Ties the agent pairing pages to what they need beside them: the chat hand-off and the
// continue-on-desktop sheet of the Local Agents tab, and the create-agent sheet for the
// conversation list's empty guide; adds the "/agents" and "/agents/create" pages; opens a
// shared agent image's preview as a sheet over the window that host gives.

#include "platform/state/state.h"

#include <functional>

class QWidget;
class RoutePages;

ProviderOverride agentPairingPortBinding();
ProviderOverride agentImageOpenerBinding(std::function<QWidget*()> host);
void addAgentPairingPages(RoutePages& pages, ProviderContainer& scope);
