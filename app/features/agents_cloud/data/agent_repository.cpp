/*
 * Maps each agent operation to one REST call and turns the answer's "data" into typed values or a
 * raw object. Most reads go through getData and then entryOf, which separates "nothing there" from
 * a malformed answer; the pairing flows use requireObjectData, which accepts no absence. Writes
 * build their JSON body first and then await a single call. The API client is the sole member, and
 * it is copied into each coroutine that calls it directly.
 */
#include "app/features/agents_cloud/data/agent_repository.h"

#include "app/core/network/api_client.h"
#include "app/core/network/path_segment.h"
#include "app/core/providers/api_client_provider.h"
#include "platform/log/logger.h"

namespace {

constexpr Logger agentRepositoryLog{"agents.repository"};

// The id is encoded here but the tail is appended as given, so callers encode any id or key they
// place in the tail. For example, agent "a/b" with tail "/config" keeps the slash of the id inside
// its own segment.
QString agentPath(const QString& agentId, const QString& tail = {})
{
    return QStringLiteral("/agents/") + encodePathSegment(agentId) + tail;
}

// The object under key of data, or null when data or the entry is absent or null; data of
// another type than an object fails the call.
const Json* entryOf(const Json& data, const char* key)
{
    if (data.is_null()) return nullptr;
    json::asObject(data, "data");
    const Json* entry = json::find(data, key);
    return entry && !entry->is_null() ? entry : nullptr;
}

// Returns a copy, because the envelope is a local of the calling coroutine and ends with it. A
// missing "data" becomes JSON null, so later steps handle absent and null alike.
Json dataOf(const Json& envelope)
{
    const Json* data = json::find(envelope, "data");
    return data ? Json(*data) : Json(nullptr);
}

// An absent or null "data" fails here too, unlike in entryOf, where it means there is no entry.
Json requireObjectData(const Json& envelope)
{
    Json data = dataOf(envelope);
    json::asObject(data, "data");
    return data;
}

// Code "AB12" from source "card" gives event "connect_code_copied" with properties code "AB12" and
// source "card".
Json usageEventBody(const QString& code, const QString& source)
{
    return Json{{"event", "connect_code_copied"},
                {"properties", {{"code", json::toStd(code)}, {"source", json::toStd(source)}}}};
}

} // namespace

Task<Json> AgentRepository::getData(QString path)
{
    // The local copy keeps the client alive while the coroutine is suspended, even if the
    // repository is released meanwhile; nothing after the await touches a member. The methods
    // below that call the client do the same.
    std::shared_ptr<ApiClient> api = api_;
    auto task = api->get(std::move(path));
    const Json envelope = co_await std::move(task);
    co_return dataOf(envelope);
}

Task<QList<AgentInfo>> AgentRepository::fetchAgents()
{
    const Json data = co_await getData(QStringLiteral("/agents"));
    json::asObject(data, "data");
    const Json* list = json::find(data, "agents");
    // The fallback also applies when "agents" exists with another type, not just when it is
    // absent. An empty "agents" array is valid and ends the search with an empty result.
    if (!list || !list->is_array()) list = json::find(data, "list");
    // By now the pointer refers to "list", so the error reports the type of that entry, or
    // "nothing" when it is absent, even if "agents" had a wrong type.
    if (!list || !list->is_array()) throw json::JsonTypeError("agents", "array", list ? json::typeName(*list) : "nothing");
    QList<AgentInfo> out;
    // Skipping covers entries that are not objects; an object that AgentInfo::fromJson rejects
    // fails the whole list.
    for (const Json& item : *list)
        if (item.is_object()) out.push_back(AgentInfo::fromJson(item));
    co_return out;
}

Task<std::optional<AgentInfo>> AgentRepository::getAgent(QString agentId)
{
    const Json data = co_await getData(agentPath(agentId));
    // The pointer refers into data, which therefore has to stay a named local until the agent has
    // been read from it.
    const Json* agent = entryOf(data, "agent");
    if (!agent) co_return std::nullopt;
    co_return AgentInfo::fromJson(*agent);
}

Task<void> AgentRepository::updateAgent(QString agentId, AgentProfileChanges changes)
{
    std::shared_ptr<ApiClient> api = api_;
    const QString path = agentPath(agentId);
    // Starts as an object so that an edit without any value sends {} instead of null. A field that
    // is given but empty is still sent, which lets a caller pass an empty bio, while an unset one
    // is left out of the body.
    Json body = Json::object();
    if (changes.name) body["nickname"] = json::toStd(*changes.name);
    if (changes.avatarUrl) body["avatar_url"] = json::toStd(*changes.avatarUrl);
    if (changes.bio) body["bio"] = json::toStd(*changes.bio);
    if (changes.behavior) body["behavior"] = json::toStd(*changes.behavior);
    auto task = api->patch(path, std::move(body));
    co_await std::move(task);
}

Task<void> AgentRepository::updateAgentBehavior(QString agentId, QString text)
{
    // Sets just the behavior, so the shared update sends that one key and leaves the other profile
    // values out.
    AgentProfileChanges changes;
    changes.behavior = std::move(text);
    auto task = updateAgent(std::move(agentId), std::move(changes));
    co_await std::move(task);
}

Task<void> AgentRepository::deleteAgent(QString agentId)
{
    std::shared_ptr<ApiClient> api = api_;
    auto task = api->del(agentPath(agentId));
    co_await std::move(task);
}

Task<std::optional<QString>> AgentRepository::getConfig(QString agentId)
{
    const Json data = co_await getData(agentPath(agentId, QStringLiteral("/config")));
    const Json* config = entryOf(data, "config");
    if (!config) co_return std::nullopt;
    // Text is returned without JSON quotes, whereas dump() would add them. A config of {"a":1}
    // comes back as the text {"a":1}, so the result alone doesn't tell whether the service sent
    // text or an object.
    if (config->is_string()) co_return json::toQString(config->get<std::string>());
    co_return json::toQString(config->dump());
}

Task<void> AgentRepository::updateConfigItem(QString agentId, QString itemKey, Json value)
{
    std::shared_ptr<ApiClient> api = api_;
    // The item key is encoded separately because agentPath leaves the tail as it is; a key with a
    // slash stays one segment.
    const QString path = agentPath(agentId, QStringLiteral("/config/") + encodePathSegment(itemKey));
    Json body = Json::object();
    // The value is wrapped under "value", so any JSON type can be sent, including null.
    body["value"] = std::move(value);
    auto task = api->post(path, std::move(body));
    co_await std::move(task);
}

Task<AgentPermissions> AgentRepository::getPermissions(QString agentId)
{
    const Json data = co_await getData(agentPath(agentId, QStringLiteral("/permissions")));
    // The permission states sit directly in data rather than under a named entry, so entryOf is
    // not used and an absent data fails the read.
    co_return AgentPermissions::fromMap(data);
}

Task<AgentPermissions> AgentRepository::patchPermissions(QString agentId, QMap<QString, QString> changes)
{
    std::shared_ptr<ApiClient> api = api_;
    const QString path = agentPath(agentId, QStringLiteral("/permissions"));
    Json body = Json::object();
    // Each operation becomes a top-level key of the body, the same flat form that fromMap reads;
    // operations not in changes are not mentioned.
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) body[json::toStd(it.key())] = json::toStd(it.value());
    auto task = api->patch(path, std::move(body));
    const Json envelope = co_await std::move(task);
    // The result is read from the answer, not merged locally, so the caller gets the record as the
    // service reports it after the change.
    co_return AgentPermissions::fromMap(dataOf(envelope));
}

Task<AgentPermissions> AgentRepository::patchMomentVisibility(QString agentId, QStringList audience)
{
    std::shared_ptr<ApiClient> api = api_;
    const QString path = agentPath(agentId, QStringLiteral("/permissions"));
    // Starting from an array makes an empty audience go out as [] rather than null. The list is
    // sent as given, without adding "owner"; fromMap adds it to the returned record if the answer
    // lacks it.
    Json list = Json::array();
    for (const QString& a : audience) list.push_back(json::toStd(a));
    Json body = Json::object();
    body[agent_permission::visibilityKey] = std::move(list);
    auto task = api->patch(path, std::move(body));
    const Json envelope = co_await std::move(task);
    co_return AgentPermissions::fromMap(dataOf(envelope));
}

Task<void> AgentRepository::decidePermissionRequest(QString agentId, QString requestId, QString decision)
{
    std::shared_ptr<ApiClient> api = api_;
    const QString path =
        agentPath(agentId, QStringLiteral("/permission-requests/") + encodePathSegment(requestId) + QStringLiteral("/decision"));
    Json body = Json::object();
    body["decision"] = json::toStd(decision);
    auto task = api->post(path, std::move(body));
    co_await std::move(task);
}

Task<std::optional<AgentPluginUpdate>> AgentRepository::getPluginUpdate(QString agentId)
{
    const Json data = co_await getData(agentPath(agentId, QStringLiteral("/plugin-update")));
    // A null or absent offer gives none, while an offer object whose "available" is false still
    // gives a value, so callers have to check that flag as well.
    const Json* update = entryOf(data, "plugin_update");
    if (!update) co_return std::nullopt;
    co_return AgentPluginUpdate::fromJson(*update);
}

Task<QList<Zandel>> AgentRepository::getAgentZandel(QString agentId)
{
    const Json data = co_await getData(agentPath(agentId, QStringLiteral("/zandel")));
    QList<Zandel> out;
    const Json* list = entryOf(data, "zandel");
    // No entry means no mini apps and gives an empty list; an entry of another type than an array
    // fails in asArray below.
    if (!list) co_return out;
    for (const Json& item : json::asArray(*list, "zandel")) {
        if (!item.is_object()) continue;
        Zandel z = Zandel::fromJson(item);
        if (!z.url.isEmpty()) out.push_back(std::move(z));
    }
    co_return out;
}

Task<Json> AgentRepository::createConnectCode(bool force)
{
    std::shared_ptr<ApiClient> api = api_;
    // Without force the request carries no body at all, rather than one with "force" set to false.
    std::optional<Json> body;
    if (force) body = Json{{"force", true}};
    auto task = api->post(QStringLiteral("/agents/connect-codes"), std::move(body));
    const Json envelope = co_await std::move(task);
    co_return requireObjectData(envelope);
}

Task<Json> AgentRepository::pollConnectStatus(QString code)
{
    std::shared_ptr<ApiClient> api = api_;
    // The code is a path segment here, so it gets the same encoding as an id.
    auto task = api->get(QStringLiteral("/agents/connect-codes/") + encodePathSegment(code));
    const Json envelope = co_await std::move(task);
    co_return requireObjectData(envelope);
}

Task<Json> AgentRepository::createAgentFromImage(QString displayName, QString shareCode, QString timeZone)
{
    std::shared_ptr<ApiClient> api = api_;
    Json body = Json::object();
    // The share code is always part of the body, even when empty; the two optional texts below are
    // left out instead of being sent empty.
    body["share_code"] = json::toStd(shareCode);
    if (!displayName.isEmpty()) body["display_name"] = json::toStd(displayName);
    if (!timeZone.isEmpty()) body["time_zone"] = json::toStd(timeZone);
    auto task = api->post(QStringLiteral("/agents/images"), std::move(body));
    const Json envelope = co_await std::move(task);
    co_return requireObjectData(envelope);
}

Task<Json> AgentRepository::pollImageInstanceStatus(QString instanceName)
{
    std::shared_ptr<ApiClient> api = api_;
    // The instance is addressed by its name, not by an agent id, so agentPath doesn't apply.
    auto task = api->get(QStringLiteral("/agents/images/") + encodePathSegment(instanceName));
    const Json envelope = co_await std::move(task);
    co_return requireObjectData(envelope);
}

Task<Json> AgentRepository::pollImagePairing(QString instanceName)
{
    std::shared_ptr<ApiClient> api = api_;
    const QString path = QStringLiteral("/agents/images/") + encodePathSegment(instanceName) + QStringLiteral("/pairing");
    auto task = api->get(path);
    const Json envelope = co_await std::move(task);
    co_return requireObjectData(envelope);
}

Task<void> AgentRepository::reportCodeCopied(QString code, QString source)
{
    std::shared_ptr<ApiClient> api = api_;
    const Json body = usageEventBody(code, source);
    // The block encloses both starting and awaiting the request, so a failure at either point is
    // logged and the caller's flow goes on.
    try {
        auto task = api->post(QStringLiteral("/client-events"), body);
        co_await std::move(task);
    } catch (...) {
        agentRepositoryLog.w("usage event not sent", std::current_exception());
    }
}

// Watching the client provider ties the repository to the current client: when that provider
// yields another one, a new repository is built around it.
const Provider<std::shared_ptr<AgentRepository>> agentRepositoryProvider{
    "agentRepository", [](Ref& ref) { return std::make_shared<AgentRepository>(ref.watch(apiClientProvider)); }};
