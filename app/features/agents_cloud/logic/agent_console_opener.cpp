/*
 * Starts as an empty function; calling it before binding throws std::bad_function_call.
 */
#include "app/features/agents_cloud/logic/agent_console_opener.h"

const Provider<AgentConsoleOpener> agentConsoleOpenerProvider{"agentConsoleOpener", [](Ref&) { return AgentConsoleOpener(); }};
