// The owner's editable prompts as the service has them: the behaviour of each of the owner's
// agents and the description of each group, and writing one back.
#include "app/features/local_agents/logic/machine_channel/machine_owner_prompts.h"

#include "app/core/network/api_client.h"
#include "app/core/network/path_segment.h"
#include "app/features/agents_cloud/data/agent_repository.h"
#include "app/features/chat/data/chat_repository.h"
#include "app/features/chat/data/group_repository.h"
#include "platform/json/json.h"

namespace {

// Together with the page limit below, this bounds the group search to 50 x 20 = 1000 requested
// conversations. Groups past that point are not listed.
constexpr int kOwnerPromptPageSize = 50;
constexpr int kOwnerPromptMaxPages = 20;

// Gives an empty string when o is not an object or the key holds no string.
QString ownerPromptText(const Json& o, std::string_view key)
{
    const Json* v = o.is_object() ? json::find(o, key) : nullptr;
    return v && v->is_string() ? QString::fromStdString(v->get<std::string>()) : QString();
}

// Collects the agents first, then the groups, with one detail request per item, made one after
// another. No exception is caught, so a failed request fails the whole listing instead of
// returning part of it.
Task<QList<OwnerPromptAsset>> listOwnerPrompts(std::shared_ptr<AgentRepository> agents, std::shared_ptr<ApiClient> api,
                                               std::function<QString()> selfId)
{
    QList<OwnerPromptAsset> out;
    Task<QList<AgentInfo>> fetching = agents->fetchAgents();
    const QList<AgentInfo> mine = co_await fetching;
    for (const AgentInfo& a : mine) {
        // The behaviour and nickname are taken from this second read. An agent that it no longer
        // finds is skipped.
        Task<std::optional<AgentInfo>> getting = agents->getAgent(a.id);
        const std::optional<AgentInfo> full = co_await getting;
        if (!full) continue;
        out.append({OwnerPromptKind::agentBehavior, a.id, full->nickname.isEmpty() ? a.id : full->nickname,
                    full->behavior, false});
    }
    ChatRepository chats(*api);
    QStringList groups;
    std::optional<QString> before;
    // Gathers only group ids, since descriptions come from the detail requests below. Each round
    // continues from the cursor of the previous page. A page without a cursor ends the loop even
    // if it claims more, because the next request would otherwise repeat the same page.
    for (int page = 0; page < kOwnerPromptMaxPages; ++page) {
        ChatListQuery query;
        query.before = before;
        query.limit = kOwnerPromptPageSize;
        Task<ChatListPage> listing = chats.listChats(query);
        const ChatListPage result = co_await listing;
        for (const Chat& c : result.conversations)
            if (c.type == QStringLiteral("group")) groups << c.id;
        if (!result.hasMore || !result.nextBefore) break;
        before = result.nextBefore;
    }
    const QString me = selfId ? selfId() : QString();
    for (const QString& id : groups) {
        Task<Json> fetchingDetails = api->get(QStringLiteral("/conversations/") + encodePathSegment(id));
        const Json envelope = co_await fetchingDetails;
        const Json* data = json::find(envelope, "data");
        const Json* record = data && data->is_object() ? json::find(*data, "conversation") : nullptr;
        if (!record || !record->is_object()) continue;
        const QString title = ownerPromptText(*record, "title");
        const QString creator = ownerPromptText(*record, "creator_id");
        // The last flag is true only for a group that names a creator other than the owner. A
        // missing creator gives false, and if selfId yields nothing, any named creator gives true.
        out.append({OwnerPromptKind::groupDescription, id, title.isEmpty() ? id : title,
                    ownerPromptText(*record, "description"), !creator.isEmpty() && creator != me});
    }
    co_return out;
}

// Any kind other than agentBehavior is written as a group description, so a new kind needs its own
// branch here. Failures reach the caller.
Task<void> writeOwnerPrompt(std::shared_ptr<AgentRepository> agents, std::shared_ptr<ApiClient> api, OwnerPromptKind kind,
                            QString id, QString text)
{
    if (kind == OwnerPromptKind::agentBehavior) {
        Task<void> writing = agents->updateAgentBehavior(id, text);
        co_await writing;
        co_return;
    }
    GroupRepository groups(*api);
    Task<QString> writing = groups.updateGroupDescription(id, text);
    co_await writing;
}

} // namespace

// Sets only the two prompt members and leaves the title and database members alone. The lambdas
// hold shared pointers, which keep the repository and client alive as long as the bridge has them,
// and the coroutines take their own copies.
void bindOwnerPrompts(MachineOwnerAssetsBridge& bridge, std::shared_ptr<AgentRepository> agents,
                      std::shared_ptr<ApiClient> api, std::function<QString()> selfId)
{
    bridge.listPromptAssets = [agents, api, selfId]() { return listOwnerPrompts(agents, api, selfId); };
    bridge.writePrompt = [agents, api](OwnerPromptKind kind, QString id, QString text) {
        return writeOwnerPrompt(agents, api, kind, std::move(id), std::move(text));
    };
}
