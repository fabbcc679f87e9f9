/*
 * Supplies the default set, in which the five functions are empty, and declares each as a bindable
 * port member; an empty std::function throws when called, so test it first.
 */
#include "app/features/agents_cloud/logic/agent_manage_ports.h"

#include "platform/state/ports.h"

const Provider<AgentManagePorts> agentManagePortsProvider{"agentManagePorts", [](Ref&) { return AgentManagePorts{}; }};
const PortDeclaration agentManagePortsPort = declarePort(agentManagePortsProvider, PORT_MEMBER(AgentManagePorts, pickAvatarImage), PORT_MEMBER(AgentManagePorts, removeAgentZandels), PORT_MEMBER(AgentManagePorts, modelField), PORT_MEMBER(AgentManagePorts, openPersonaEditor), PORT_MEMBER(AgentManagePorts, openScheduleEditor));
