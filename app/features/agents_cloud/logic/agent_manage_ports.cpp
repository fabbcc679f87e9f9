#include "app/features/agents_cloud/logic/agent_manage_ports.h"

const Provider<AgentManagePorts> agentManagePortsProvider{"agentManagePorts", [](Ref&) { return AgentManagePorts{}; }};
