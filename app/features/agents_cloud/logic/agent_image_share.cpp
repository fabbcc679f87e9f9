/*
 * Starts as an empty function, so callers test it before calling.
 */
#include "app/features/agents_cloud/logic/agent_image_share.h"

const Provider<AgentImageOpener> agentImageOpenerProvider{"agentImageOpener", [](Ref&) { return AgentImageOpener(); }};
