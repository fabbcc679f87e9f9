/*
 * Reads the plug-in offer from one JSON object, which itself must be an object; textOrEmpty and
 * the check on "available" absorb badly typed members.
 */
#include "app/features/agents_cloud/data/agent_plugin_update_dto.h"

namespace {

QString textOrEmpty(const Json& j, const char* key)
{
    const Json* v = json::find(j, key);
    return v && v->is_string() ? json::toQString(v->get<std::string>()) : QString();
}

} // namespace

AgentPluginUpdate AgentPluginUpdate::fromJson(const Json& j)
{
    json::asObject(j, "plugin_update");
    AgentPluginUpdate u;
    const Json* available = json::find(j, "available");
    // Just the JSON value true makes an offer; the text "true" or the number 1 reads as false.
    u.available = available && available->is_boolean() && available->get<bool>();
    u.currentVersion = textOrEmpty(j, "current_version");
    u.latestVersion = textOrEmpty(j, "latest_version");
    u.prompt = textOrEmpty(j, "prompt");
    u.description = textOrEmpty(j, "description");
    return u;
}
