/*
 * Reads one friend from a JSON object, giving ids that cannot be read an empty string and passing
 * both nickname and remark through the sanitiser, so displayName() chooses between two texts
 * already sanitised.
 */
#include "app/core/models/friendship.h"

#include "app/core/models/wire_json.h"
#include "app/core/utils/display_name.h"

Friendship Friendship::fromJson(const Json& j)
{
    json::asObject(j, "friend");
    Friendship f;
    f.id = wire::optAnyText(j, "id").value_or(QString());
    f.name = sanitizeDisplayName(wire::text(j, "nickname"));
    f.avatarUrl = wire::text(j, "avatar_url");
    f.type = wire::text(j, "type", QStringLiteral("human"));
    f.bio = wire::text(j, "bio");
    f.status = wire::text(j, "status", QStringLiteral("offline"));
    f.remark = sanitizeDisplayName(wire::text(j, "remark"));
    f.ownerId = wire::optAnyText(j, "owner_id").value_or(QString());
    return f;
}
