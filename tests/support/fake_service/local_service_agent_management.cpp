// What an agent's management page finds on the local chat service: the demo agent reports a
// plug-in version, is offered a newer plug-in, and carries a settings form; an agent's record
// as its owner reads it also holds its picture, bio, source and versions.
#include "tests/support/fake_service/local_service.h"

#include "tests/support/fake_service/local_service_parts.h"

namespace testsupport {

using namespace localservice;

Json LocalChatService::agentManagementRecord(const Json& agent) const
{
    Json out = cloudAgentRecord(agent);
    for (const char* key : {"behavior", "source", "plugin_version", "plugin_runtime_name", "plugin_runtime_version",
                            "plugin_last_report_at", "agent_version"})
        if (agent.contains(key) && agent[key].is_string() && !agent[key].get<std::string>().empty()) out[key] = agent[key];
    return out;
}

void LocalChatService::seedAgentManagementDemo(Json& agent)
{
    agent["plugin_version"] = "1.2.0";
    agent["plugin_runtime_name"] = "node";
    agent["plugin_runtime_version"] = "20";
    agent["agent_version"] = "0.9.4";
    agent["plugin_last_report_at"] = "2026-12-01T09:30:00Z";
    agent["plugin_update"] = {{"available", true},
                              {"current_version", "1.2.0"},
                              {"latest_version", "1.3.0"},
                              {"prompt", ""},
                              {"description", "Faster replies and a tidier status line."}};
    agent["config"] = {{"sections", Json::array({{{"title", "Replies"},
                                                  {"items", Json::array({{{"type", "toggle"},
                                                                          {"id", "quiet_hours"},
                                                                          {"label", "Quiet hours"},
                                                                          {"value", false}}})}}})}};
}

} // namespace testsupport
