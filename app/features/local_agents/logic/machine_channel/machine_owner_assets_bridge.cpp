/*
 * Builds the part of the bridge that finds a display title for a conversation over REST and hands
 * out the local database. A title request reads the conversation record and, if that has no title,
 * looks for another participant and requests that user's nickname. The prompt members of the
 * bridge stay empty here and are filled by bindOwnerPrompts.
 */
#include "app/features/local_agents/logic/machine_channel/machine_owner_assets_bridge.h"

#include "app/core/network/api_client.h"
#include "app/core/network/api_exception.h"
#include "app/core/network/path_segment.h"
#include "platform/json/json.h"
#include "platform/log/logger.h"

namespace {

constexpr Logger kOwnerAssetsLog("machine_channel.owner_assets");

// Accepts a null parent and gives an empty string for a missing key or a value that is not a
// string, so callers need only one emptiness check.
QString ownerAssetsText(const Json* parent, std::string_view key)
{
    if (!parent || !parent->is_object()) return QString();
    const Json* v = json::find(*parent, key);
    return v && v->is_string() ? QString::fromStdString(v->get<std::string>()) : QString();
}

Task<std::optional<QString>> ownerConversationTitle(std::shared_ptr<ApiClient> api, std::function<QString()> selfId,
                                                    QString conversation)
{
    Json envelope;
    try {
        Task<Json> fetching = api->get(QStringLiteral("/conversations/") + encodePathSegment(conversation));
        envelope = co_await fetching;
    } catch (const ApiException&) {
        // Only an ApiException means no title. Other exceptions from this request pass to the
        // caller.
        co_return std::nullopt;
    }
    const Json* data = json::find(envelope, "data");
    const Json* record = data && data->is_object() ? json::find(*data, "conversation") : nullptr;
    if (!record || !record->is_object()) co_return std::nullopt;
    const QString title = ownerAssetsText(record, "title");
    if (!title.isEmpty()) co_return title;
    // Without selfId this is empty, so the first participant with an id is taken, whoever it is.
    const QString me = selfId ? selfId() : QString();
    QString other;
    if (const Json* participants = json::find(*record, "participants"); participants && participants->is_array())
        for (const Json& p : *participants) {
            const QString id = ownerAssetsText(&p, "user_id");
            // With participants u1 and u2 and u1 as the owner, the loop skips u1 and stops at u2.
            // In a larger conversation the first other participant stands for it.
            if (id.isEmpty() || id == me) continue;
            other = id;
            break;
        }
    if (other.isEmpty()) co_return conversation;
    try {
        Task<Json> fetching = api->get(QStringLiteral("/users/") + encodePathSegment(other));
        const Json user = co_await fetching;
        const Json* userData = json::find(user, "data");
        const QString nickname = ownerAssetsText(userData && userData->is_object() ? json::find(*userData, "user") : nullptr,
                                                 "nickname");
        // A failed or empty lookup is not fatal here: the participant's id is still a usable
        // title.
        if (!nickname.isEmpty()) co_return nickname;
    } catch (const std::exception& e) {
        kOwnerAssetsLog.w("a participant's nickname could not be read", e);
    }
    co_return other;
}

} // namespace

MachineOwnerAssetsBridge MachineOwnerAssetsBridge::overRest(std::shared_ptr<ApiClient> api,
                                                            std::function<std::shared_ptr<Database>()> database,
                                                            std::function<QString()> selfId)
{
    MachineOwnerAssetsBridge b;
    b.conversationTitle = [api, selfId](QString conversation) {
        // The captures are copied into the coroutine's parameters, so a running request does not
        // depend on the bridge staying alive.
        return ownerConversationTitle(api, selfId, std::move(conversation));
    };
    b.database = std::move(database);
    return b;
}
