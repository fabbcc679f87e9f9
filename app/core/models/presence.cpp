/*
 * Reads a presence object, leaving the last-seen time unset unless its text parses, and marks the
 * result as coming from the service, unlike a default Presence.
 */
#include "app/core/models/presence.h"

#include "app/core/models/iso_time.h"
#include "app/core/models/wire_json.h"

Presence Presence::fromJson(const Json& j)
{
    json::asObject(j, "presence");
    Presence p;
    p.online = json::read<bool>(j, "online", false);
    if (auto text = wire::optText(j, "last_seen_at")) {
        if (auto ms = parseIsoDateTimeMs(*text)) p.lastSeenTime = QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
    }
    p.fromServer = true;
    return p;
}
