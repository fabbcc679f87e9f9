/*
 * Builds a Zandel from one JSON object, cleaning just the name; getAgentZandel afterwards drops
 * results whose url is empty.
 */
#include "app/features/agents_cloud/data/zandel.h"

#include "app/core/models/wire_json.h"
#include "app/core/utils/display_name.h"

Zandel Zandel::fromJson(const Json& j)
{
    json::asObject(j, "zandel");
    Zandel z;
    z.name = sanitizeDisplayName(wire::text(j, "name"));
    z.iconUrl = wire::text(j, "icon_url");
    z.url = wire::text(j, "url");
    return z;
}
