/*
 * Reads one agent object of the service's JSON into a plain value and builds the version label
 * from three of its fields. Values are taken key by key with no request or shared state. The
 * version texts stay optional until the label is made, where absent and empty count the same.
 */
#include "app/features/agents_cloud/data/agent_info.h"

#include "app/core/models/iso_time.h"
#include "app/core/models/wire_json.h"
#include "app/core/utils/display_name.h"

#include <QStringList>

AgentInfo AgentInfo::fromJson(const Json& j)
{
    json::asObject(j, "agent");
    AgentInfo a;
    // "id" wins when both keys are present; with neither, the id stays empty and the read still
    // succeeds.
    a.id = wire::optAnyText(j, "id").value_or(wire::optAnyText(j, "agent_id").value_or(QString()));
    a.userId = wire::text(j, "user_id");
    const std::optional<QString> nickname = wire::optText(j, "nickname");
    a.nickname = sanitizeDisplayName(nickname ? *nickname : wire::text(j, "name"));
    a.avatarUrl = wire::text(j, "avatar_url");
    a.bio = wire::text(j, "bio");
    a.platform = wire::text(j, "platform");
    a.source = wire::text(j, "source", QStringLiteral("self"));
    a.behavior = wire::text(j, "behavior");
    a.pluginVersion = wire::optText(j, "plugin_version");
    a.pluginRuntimeName = wire::optText(j, "plugin_runtime_name");
    a.pluginRuntimeVersion = wire::optText(j, "plugin_runtime_version");
    // A report time that is absent or not a string leaves the field unset instead of failing the
    // whole agent.
    if (const Json* at = json::find(j, "plugin_last_report_at"); at && at->is_string())
        a.pluginLastReportAtMs = parseIsoDateTimeMs(json::toQString(at->get<std::string>()));
    a.agentVersion = wire::optText(j, "agent_version");
    return a;
}

std::optional<QString> AgentInfo::pluginVersionDisplay() const
{
    if (!pluginVersion || pluginVersion->isEmpty()) return std::nullopt;
    QStringList runtime;
    if (pluginRuntimeName && !pluginRuntimeName->isEmpty()) runtime << *pluginRuntimeName;
    if (pluginRuntimeVersion && !pluginRuntimeVersion->isEmpty()) runtime << *pluginRuntimeVersion;
    // Joining a list puts the space only between two present parts: "node" and "20" give "node
    // 20", "20" alone gives no stray blank.
    if (runtime.isEmpty()) return *pluginVersion;
    return *pluginVersion + QStringLiteral(" (") + runtime.join(u' ') + u')';
}
