/*
 * Lists the agents' settings in a group and changes those of one agent through the API client.
 * Both calls take their result from the envelope's "data" member and leave field parsing to the
 * settings types.
 */
#include "app/features/chat/data/agent_group_settings_repository.h"

#include "app/features/chat/data/conversation_path.h"
#include "app/features/chat/data/service_refusal.h"

#include <stdexcept>

Task<std::vector<OwnerAgentSettings>> AgentGroupSettingsRepository::listForGroup(QString chatId)
{
    const Json envelope = co_await api_->get(conversationPath(chatId) + QStringLiteral("/agent-settings"));
    std::vector<OwnerAgentSettings> out;
    const Json* data = json::find(envelope, "data");
    if (!data || !data->is_object()) co_return out;
    const Json* list = json::find(*data, "agent_settings");
    if (!list || !list->is_array()) co_return out;
    for (const Json& item : *list) out.push_back(OwnerAgentSettings::fromJson(item));
    co_return out;
}

Json AgentGroupSettingsRepository::patchBody(const AgentGroupSettingsChanges& changes)
{
    Json body = Json::object();
    // Presence decides what is sent: {.muted = false} gives {"muted": false}, and no changes at
    // all give {}.
    if (changes.muted) body["muted"] = *changes.muted;
    if (changes.replyMode) body["reply_mode"] = json::toStd(*changes.replyMode);
    if (changes.batchDelaySeconds) body["batch_delay_seconds"] = *changes.batchDelaySeconds;
    return body;
}

Task<AgentGroupSettings> AgentGroupSettingsRepository::patch(QString chatId, QString agentId, AgentGroupSettingsChanges changes)
{
    const QString path = conversationPath(chatId) + QStringLiteral("/agents/") + encodePathSegment(agentId) +
                         QStringLiteral("/settings");
    Json body = patchBody(changes);
    Json envelope;
    try {
        envelope = co_await api_->patch(path, std::move(body));
    } catch (const HttpError& error) {
        // The service's own message replaces the HTTP error; without one, the bare throw below
        // passes the original exception on with its type intact.
        if (auto refusal = serviceRefusalIn(error)) throw std::runtime_error(refusal->msg.toStdString());
        throw;
    }
    const Json* data = json::find(envelope, "data");
    // A reply without a "data" object gives default settings with version 0, not the values just
    // sent.
    co_return AgentGroupSettings::fromJson(data && data->is_object() ? *data : Json::object());
}
