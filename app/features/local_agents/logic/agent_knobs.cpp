#include "app/features/local_agents/logic/agent_knobs.h"

#include "app/core/services/local_agent/api_model_host.h"
#include "app/core/services/local_agent/channel_attach_host.h"
#include "app/core/services/local_agent/claude_code_host.h"

AgentKnobVocabulary resolveAgentKnobs(const std::optional<ApiServiceConfig>& config, const LocalAgentHost& host)
{
    AgentKnobVocabulary knobs;
    if (dynamic_cast<const ClaudeCodeHost*>(&host)) {
        knobs.efforts = {"low", "medium", "high", "xhigh", "max"};
        knobs.freeModelNames = true;
    } else if (dynamic_cast<const ChannelAttachHost*>(&host)) {
        if (config) {
            knobs.models = config->knownModels;
            knobs.efforts = config->knownEfforts;
        }
    } else if (dynamic_cast<const ApiModelHost*>(&host)) {
        if (config) {
            knobs.models = config->knownModels;
            if (!config->defaultModel.isEmpty()) knobs.defaultModel = config->defaultModel;
        }
    }
    return knobs;
}
