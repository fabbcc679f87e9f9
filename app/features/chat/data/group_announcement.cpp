/*
 * Decodes one announcement from the service's JSON, taking ids as text whatever scalar they arrive
 * as.
 */
#include "app/features/chat/data/group_announcement.h"

#include "app/core/models/iso_time.h"
#include "app/core/models/wire_json.h"

GroupAnnouncement GroupAnnouncement::fromJson(const Json& j)
{
    json::asObject(j, "announcement");
    GroupAnnouncement a;
    a.id = wire::optAnyText(j, "id").value_or(QString());
    a.content = wire::text(j, "content");
    a.authorId = wire::optAnyText(j, "author_id").value_or(QString());
    // A missing, non-text or empty time leaves createdAt absent, so the announcement itself is
    // still returned.
    if (const Json* created = json::find(j, "created_at"); created && created->is_string()) {
        const QString text = json::toQString(created->get<std::string>());
        if (!text.isEmpty()) a.createdAt = parseIsoDateTimeMs(text);
    }
    return a;
}
