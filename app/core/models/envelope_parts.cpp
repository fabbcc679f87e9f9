#include "app/core/models/envelope_parts.h"

#include "app/core/models/wire_json.h"
#include "app/core/utils/display_name.h"

ChatRef ChatRef::fromJson(const Json& j)
{
    json::asObject(j, "to");
    return {wire::requireText(j, "id"), wire::requireText(j, "type")};
}

Json ChatRef::toJson() const
{
    Json out = Json::object();
    out["id"] = json::toStd(id);
    out["type"] = json::toStd(type);
    return out;
}

Sender Sender::fromJson(const Json& j)
{
    json::asObject(j, "sender");
    return {wire::optText(j, "id"), wire::optText(j, "type"), sanitizeDisplayNameOrNull(wire::optText(j, "nick_name"))};
}

Json Sender::toJson() const
{
    Json out = Json::object();
    wire::putOpt(out, "id", id);
    wire::putOpt(out, "type", type);
    wire::putOpt(out, "nick_name", nickName);
    return out;
}
