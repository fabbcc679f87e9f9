#include "app/features/agents_cloud/data/agent_repository.h"

#include "app/core/network/api_client.h"
#include "app/core/network/path_segment.h"
#include "app/core/providers/api_client_provider.h"

namespace {

QString agentPath(const QString& agentId, const char* tail = "")
{
    return QStringLiteral("/agents/") + encodePathSegment(agentId) + QLatin1String(tail);
}

// The object under key of data, or null when data or the entry is absent or null; data of
// another type than an object fails the call.
const Json* entryOf(const Json& data, const char* key)
{
    if (data.is_null()) return nullptr;
    json::asObject(data, "data");
    return json::find(data, key);
}

} // namespace

Task<Json> AgentRepository::getData(QString path)
{
    std::shared_ptr<ApiClient> api = api_;
    const Json envelope = co_await api->get(std::move(path));
    const Json* data = json::find(envelope, "data");
    co_return data ? Json(*data) : Json(nullptr);
}

Task<std::optional<AgentInfo>> AgentRepository::getAgent(QString agentId)
{
    const Json data = co_await getData(agentPath(agentId));
    const Json* agent = entryOf(data, "agent");
    if (!agent) co_return std::nullopt;
    co_return AgentInfo::fromJson(*agent);
}

Task<QList<Zandel>> AgentRepository::getAgentZandel(QString agentId)
{
    const Json data = co_await getData(agentPath(agentId, "/zandel"));
    QList<Zandel> out;
    const Json* list = entryOf(data, "zandel");
    if (!list) co_return out;
    for (const Json& item : json::asArray(*list, "zandel")) {
        if (!item.is_object()) continue;
        Zandel z = Zandel::fromJson(item);
        if (!z.url.isEmpty()) out.push_back(std::move(z));
    }
    co_return out;
}

Task<std::optional<AgentPluginUpdate>> AgentRepository::getPluginUpdate(QString agentId)
{
    const Json data = co_await getData(agentPath(agentId, "/plugin-update"));
    const Json* update = entryOf(data, "plugin_update");
    if (!update) co_return std::nullopt;
    co_return AgentPluginUpdate::fromJson(*update);
}

Task<Json> AgentRepository::createConnectCode(bool force)
{
    std::shared_ptr<ApiClient> api = api_;
    std::optional<Json> body;
    if (force) body = Json{{"force", true}};
    const Json envelope = co_await api->post(QStringLiteral("/agents/connect-codes"), std::move(body));
    const Json* data = json::find(envelope, "data");
    co_return data && data->is_object() ? Json(*data) : Json::object();
}

Task<void> AgentRepository::deleteAgent(QString agentId)
{
    std::shared_ptr<ApiClient> api = api_;
    co_await api->del(agentPath(agentId));
}

const Provider<std::shared_ptr<AgentRepository>> agentRepositoryProvider{
    "agentRepository", [](Ref& ref) { return std::make_shared<AgentRepository>(ref.watch(apiClientProvider)); }};
