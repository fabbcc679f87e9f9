#pragma once
// Binds the prompt half of the owner-assets bridge to the service: the owner's agents through
// the agent repository, the groups through the conversation list and their details.
//
//   bindOwnerPrompts(bridge, agentRepository, apiClient, [&] { return me; });

#include "app/features/local_agents/logic/machine_channel/machine_owner_assets_bridge.h"

#include <functional>
#include <memory>

class AgentRepository;
class ApiClient;

void bindOwnerPrompts(MachineOwnerAssetsBridge& bridge, std::shared_ptr<AgentRepository> agents,
                      std::shared_ptr<ApiClient> api, std::function<QString()> selfId);
