/*
 * Builds the conversation and participant values from the service's JSON. The conversation parser
 * runs the participant parser on each list entry, and both read ids through one helper, so an id
 * has the same text form wherever it is compared.
 */
#include "app/features/chat/logic/conversation_details.h"

#include "app/core/models/wire_json.h"
#include "app/core/utils/display_name.h"

namespace {

QString idText(const Json& j, std::string_view key)
{
    return wire::optAnyText(j, key).value_or(QString());
}

} // namespace

ConversationParticipant ConversationParticipant::fromJson(const Json& j)
{
    json::asObject(j, "participant");
    ConversationParticipant p;
    p.userId = idText(j, "user_id");
    p.role = wire::text(j, "role", QStringLiteral("member"));
    p.groupNickname = wire::text(j, "group_nickname");
    return p;
}

ConversationDetails ConversationDetails::fromJson(const Json& j)
{
    json::asObject(j, "conversation");
    ConversationDetails d;
    d.id = idText(j, "id");
    d.type = wire::text(j, "type");
    // Sanitised while parsing, so whoever gets the details, fetched or cached, sees the same
    // cleaned title.
    d.title = sanitizeDisplayName(wire::text(j, "title"));
    d.creatorId = idText(j, "creator_id");
    d.avatarUrl = wire::text(j, "avatar_url");
    d.description = wire::text(j, "description");
    for (ConversationParticipant& p :
         json::readList(j, "participants", [](const Json& item) { return ConversationParticipant::fromJson(item); }))
        d.participants.append(std::move(p));
    d.memberAddPolicy = wire::text(j, "member_add_policy", QStringLiteral("all_members"));
    // Without a revision the count is 0, the same as in a default-constructed value.
    d.announcementRevision = wire::optTruncated(j, "announcement_revision").value_or(0);
    return d;
}
