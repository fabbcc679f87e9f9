#pragma once
// The two groups of the local agents screens: agent programs and model services.

#include "app/core/services/local_agent/local_agent_host.h"

#include <QString>

enum class LocalAgentServiceClass { program, modelApi };

namespace localagentserviceclass {

LocalAgentServiceClass of(const LocalAgentHost& host);
QString label(LocalAgentServiceClass serviceClass);

} // namespace localagentserviceclass
