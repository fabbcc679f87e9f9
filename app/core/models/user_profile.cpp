/*
 * Builds a UserProfile from profile JSON with the wire readers: absent keys fall back to defaults,
 * a text of the wrong type raises. The name rule is a free function, so other records can use it.
 */
#include "app/core/models/user_profile.h"

#include "app/core/models/wire_json.h"
#include "app/core/utils/display_name.h"

QString profileDisplayName(const Json& j)
{
    for (const char* key : {"nickname", "name", "username"}) {
        if (auto v = wire::optText(j, key)) return sanitizeDisplayName(*v);
    }
    return sanitizeDisplayName(QString());
}

UserProfile UserProfile::fromJson(const Json& j)
{
    json::asObject(j, "profile");
    UserProfile p;
    // Ids may arrive as numbers: 42 becomes "42", and an absent id becomes an empty text.
    p.id = wire::optAnyText(j, "id").value_or(QString());
    p.name = profileDisplayName(j);
    p.type = wire::text(j, "type", QStringLiteral("human"));
    p.avatarUrl = wire::text(j, "avatar_url");
    p.bio = wire::text(j, "bio");
    p.agentId = wire::optAnyText(j, "agent_id").value_or(QString());
    p.ownerId = wire::optAnyText(j, "owner_id").value_or(QString());
    p.platform = wire::text(j, "platform");
    p.source = wire::text(j, "source", QStringLiteral("self"));
    p.thirdPartyAgentId = wire::optAnyText(j, "third_party_agent_id").value_or(QString());
    return p;
}
