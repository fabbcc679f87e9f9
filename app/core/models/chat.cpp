/*
 * Builds conversations and their peers from the service's JSON and makes changed copies of them.
 * Names and titles pass through sanitizeDisplayName as they are read, while copyWith takes its
 * values as given. Unread count, preview, mention flag and last message time are not read from the
 * JSON and start at their defaults.
 */
#include "app/core/models/chat.h"

#include "app/core/models/iso_time.h"
#include "app/core/models/wire_json.h"
#include "app/core/utils/display_name.h"

namespace {

int64_t timeMs(const std::optional<QString>& text)
{
    if (!text || text->isEmpty()) return 0;
    return parseIsoDateTimeMs(*text).value_or(0);
}

} // namespace

ChatPeer ChatPeer::fromJson(const Json& j)
{
    json::asObject(j, "peer");
    ChatPeer p;
    p.id = wire::requireText(j, "id");
    p.nickname = sanitizeDisplayName(wire::text(j, "nickname"));
    p.avatarUrl = wire::optText(j, "avatar_url");
    p.type = wire::text(j, "type", QStringLiteral("user"));
    return p;
}

Chat Chat::fromJson(const Json& j)
{
    json::asObject(j, "chat");
    Chat c;
    c.id = wire::requireText(j, "id");
    c.type = wire::text(j, "type", QStringLiteral("direct"));
    c.title = sanitizeDisplayName(wire::text(j, "title"));
    if (const Json* peer = json::find(j, "peer")) c.peer = ChatPeer::fromJson(json::asObject(*peer, "peer"));
    c.createdAt = timeMs(wire::optText(j, "created_at"));
    // The raw text is kept even when it does not parse and updatedAt becomes 0.
    c.updatedAtRaw = wire::optText(j, "updated_at");
    c.updatedAt = timeMs(c.updatedAtRaw);
    c.avatarUrl = wire::text(j, "avatar_url");
    return c;
}

Chat Chat::copyWith(const ChatChanges& ch) const
{
    Chat c = *this;
    // Tests whether a field is set, not its value: an unread count of 0 or an empty preview does
    // overwrite. The parsed and raw update times are independent, so a caller must pass both to
    // keep them in step.
    if (ch.avatarUrl) c.avatarUrl = *ch.avatarUrl;
    if (ch.id) c.id = *ch.id;
    if (ch.lastMessageEmittedAt) c.lastMessageEmittedAt = *ch.lastMessageEmittedAt;
    if (ch.lastMessagePreview) c.lastMessagePreview = *ch.lastMessagePreview;
    if (ch.mentionedMe) c.mentionedMe = *ch.mentionedMe;
    if (ch.peer) c.peer = *ch.peer;
    if (ch.title) c.title = *ch.title;
    if (ch.type) c.type = *ch.type;
    if (ch.unreadCount) c.unreadCount = *ch.unreadCount;
    if (ch.updatedAt) c.updatedAt = *ch.updatedAt;
    if (ch.updatedAtRaw) c.updatedAtRaw = *ch.updatedAtRaw;
    return c;
}
