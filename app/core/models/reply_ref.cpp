/*
 * Builds the quoted part of a reply from a local message or from JSON, and writes it back with the
 * preview nested under its own key.
 */
#include "app/core/models/reply_ref.h"

#include "app/core/models/message.h"
#include "app/core/models/wire_json.h"
#include "app/core/utils/display_name.h"

ReplyRef ReplyRef::quoting(const Message& quoted)
{
    // Filled by position, so the order must follow the fields of ReplyRef. A message not yet
    // acknowledged has an empty id, which is copied as it is.
    return {quoted.id, quoted.senderId, quoted.senderDisplayName, quoted.fragments};
}

ReplyRef ReplyRef::fromJson(const Json& j)
{
    json::asObject(j, "reply");
    ReplyRef r;
    r.replyToMsgId = wire::requireText(j, "reply_to_msg_id");
    const Json* preview = json::find(j, "reply_preview");
    // A reply without a preview is accepted with only its target id set.
    if (!preview) return r;
    json::asObject(*preview, "reply_preview");
    r.senderId = wire::optText(*preview, "id");
    r.nickName = sanitizeDisplayNameOrNull(wire::optText(*preview, "nick_name"));
    r.fragments = json::readList(*preview, "fragments", Fragment::fromJson);
    return r;
}

Json ReplyRef::toJson() const
{
    Json preview = Json::object();
    wire::putOpt(preview, "id", senderId);
    wire::putOpt(preview, "nick_name", nickName);
    Json list = Json::array();
    for (const Fragment& f : fragments) list.push_back(f.toJson());
    // Written even when empty, so the preview always carries a fragments array.
    preview["fragments"] = std::move(list);
    Json out = Json::object();
    out["reply_to_msg_id"] = json::toStd(replyToMsgId);
    out["reply_preview"] = std::move(preview);
    return out;
}
