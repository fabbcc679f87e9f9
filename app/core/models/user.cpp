/*
 * Reads a user from JSON, with both username and nickname sanitised; locale stays optional instead
 * of falling back to an empty text.
 */
#include "app/core/models/user.h"

#include "app/core/models/wire_json.h"
#include "app/core/utils/display_name.h"

User User::fromJson(const Json& j)
{
    json::asObject(j, "user");
    User u;
    // The "id" key wins; "user_id" counts only when "id" yields nothing.
    u.id = wire::optAnyText(j, "id").value_or(wire::optAnyText(j, "user_id").value_or(QString()));
    u.username = sanitizeDisplayName(wire::text(j, "username"));
    u.phone = wire::text(j, "phone");
    u.email = wire::text(j, "email");
    u.avatarUrl = wire::text(j, "avatar_url");
    u.type = wire::text(j, "type", QStringLiteral("human"));
    u.nickname = sanitizeDisplayName(wire::text(j, "nickname"));
    u.locale = wire::optText(j, "locale");
    return u;
}
