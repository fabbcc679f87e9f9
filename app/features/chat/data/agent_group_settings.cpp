/*
 * Builds the agent settings values from the service's JSON, with defaults for missing settings,
 * and applies partial changes to a copy.
 */
#include "app/features/chat/data/agent_group_settings.h"

#include "app/core/models/wire_json.h"
#include "app/core/utils/display_name.h"

AgentGroupSettings AgentGroupSettings::fromJson(const Json& j)
{
    json::asObject(j, "settings");
    AgentGroupSettings s;
    // These fallbacks match the member initialisers in the header, so an empty object reads as a
    // default-constructed value; keep the two in step.
    s.muted = json::read<bool>(j, "muted", false);
    s.replyMode = wire::text(j, "reply_mode", QStringLiteral("all"));
    s.batchDelaySeconds = wire::optTruncated(j, "batch_delay_seconds").value_or(10);
    s.version = wire::optTruncated(j, "version").value_or(0);
    return s;
}

AgentGroupSettings AgentGroupSettings::copyWith(const AgentGroupSettingsChanges& changes) const
{
    AgentGroupSettings s = *this;
    // The test is for presence, so a given false or 0 still overrides the current value.
    if (changes.muted) s.muted = *changes.muted;
    if (changes.replyMode) s.replyMode = *changes.replyMode;
    if (changes.batchDelaySeconds) s.batchDelaySeconds = *changes.batchDelaySeconds;
    return s;
}

OwnerAgentSettings OwnerAgentSettings::fromJson(const Json& j)
{
    json::asObject(j, "agent_settings");
    OwnerAgentSettings a;
    a.agentId = wire::optAnyText(j, "agent_id").value_or(QString());
    a.nickname = sanitizeDisplayName(wire::text(j, "nickname"));
    a.avatar = wire::text(j, "avatar");
    const Json* settings = json::find(j, "settings");
    // Settings that are missing, null or not an object are replaced by an empty object, which
    // yields the defaults.
    a.settings = AgentGroupSettings::fromJson(settings && settings->is_object() ? *settings : Json::object());
    return a;
}
