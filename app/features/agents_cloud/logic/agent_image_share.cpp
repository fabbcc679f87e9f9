#include "app/features/agents_cloud/logic/agent_image_share.h"

namespace {

// The text under key; absent reads as empty, another type as unreadable.
std::optional<QString> agentImageShareText(const Json& payload, const char* key)
{
    const Json* v = json::find(payload, key);
    if (!v || v->is_null()) return QString();
    if (!v->is_string()) return std::nullopt;
    return json::toQString(v->get<std::string>());
}

} // namespace

std::optional<AgentImagePayload> agentImageShareOf(const Json& envelope)
{
    const Json* data = envelope.is_object() ? json::find(envelope, "data") : nullptr;
    if (!data || !data->is_object()) return std::nullopt;
    const Json* type = json::find(*data, "type");
    const Json* action = json::find(*data, "action");
    if (!type || *type != "action" || !action || *action != "open_agent_image_create") return std::nullopt;
    const Json* payload = json::find(*data, "payload");
    if (!payload || !payload->is_object()) return std::nullopt;
    AgentImagePayload share;
    const std::pair<const char*, QString*> fields[] = {{"code", &share.code},
                                                       {"avatar", &share.avatar},
                                                       {"image_name", &share.imageName},
                                                       {"description", &share.description},
                                                       {"summary", &share.summary}};
    for (const auto& [key, out] : fields) {
        const std::optional<QString> text = agentImageShareText(*payload, key);
        if (!text) return std::nullopt;
        *out = *text;
    }
    if (share.code.isEmpty()) return std::nullopt;
    return share;
}

const Provider<AgentImageOpener> agentImageOpenerProvider{"agentImageOpener", [](Ref&) { return AgentImageOpener(); }};
