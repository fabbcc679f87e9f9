#pragma once
// The REST client of every cloud-agent endpoint. Stateless; the service's and the transport's
// failures reach the caller unchanged, and so does a response of the wrong shape. Reads repeat
// transport failures and server errors (the REST client's GET); writes are sent once. Every id
// goes into its path percent-encoded; an empty, "." or ".." id is refused before any request.
//
//   std::optional<AgentPluginUpdate> u = co_await scope.read(agentRepositoryProvider)->getPluginUpdate(id);

#include "app/features/agents_cloud/data/agent_info.h"
#include "app/features/agents_cloud/data/agent_permission_dto.h"
#include "app/features/agents_cloud/data/agent_plugin_update_dto.h"
#include "app/features/agents_cloud/data/zandel.h"
#include "platform/async/task.h"
#include "platform/json/json.h"
#include "platform/state/state.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class ApiClient;

// The profile values of one edit; only those given are sent.
struct AgentProfileChanges {
    std::optional<QString> name; // sent as "nickname"
    std::optional<QString> avatarUrl;
    std::optional<QString> bio;
    std::optional<QString> behavior;
};

// The answers a permission card sends.
namespace permission_decision {
inline const QString allowOnce = QStringLiteral("allow_once");
inline const QString allowAlways = QStringLiteral("allow_always");
inline const QString denyOnce = QStringLiteral("deny_once");
} // namespace permission_decision

class AgentRepository {
public:
    explicit AgentRepository(std::shared_ptr<ApiClient> api) : api_(std::move(api)) {}

    // The signed-in user's agents in the service's order: data's "agents", else its "list";
    // entries that are not objects are skipped.
    Task<QList<AgentInfo>> fetchAgents();
    // None when the service has no such agent object.
    Task<std::optional<AgentInfo>> getAgent(QString agentId);
    Task<void> updateAgent(QString agentId, AgentProfileChanges changes);
    Task<void> updateAgentBehavior(QString agentId, QString text);
    // Deactivates the agent's account; the service's "not found" reaches the caller like any error.
    Task<void> deleteAgent(QString agentId);

    // The "config" value: text as it is, any other JSON value as its JSON text; none for null.
    Task<std::optional<QString>> getConfig(QString agentId);
    Task<void> updateConfigItem(QString agentId, QString itemKey, Json value);

    Task<AgentPermissions> getPermissions(QString agentId);
    // changes: operation -> state text.
    Task<AgentPermissions> patchPermissions(QString agentId, QMap<QString, QString> changes);
    Task<AgentPermissions> patchMomentVisibility(QString agentId, QStringList audience);
    // decision: one of permission_decision.
    Task<void> decidePermissionRequest(QString agentId, QString requestId, QString decision);

    // None when the service makes no offer.
    Task<std::optional<AgentPluginUpdate>> getPluginUpdate(QString agentId);
    // Entries that are not objects are skipped and entries without a URL dropped.
    Task<QList<Zandel>> getAgentZandel(QString agentId);

    // The raw data objects of the pairing flows; data of another type fails the call.
    // A new connect code for the signed-in user; its "code" holds it.
    Task<Json> createConnectCode(bool force = false);
    Task<Json> pollConnectStatus(QString code);
    // "display_name" and "time_zone" are sent only when not empty.
    Task<Json> createAgentFromImage(QString displayName, QString shareCode, QString timeZone);
    Task<Json> pollImageInstanceStatus(QString instanceName);
    Task<Json> pollImagePairing(QString instanceName);

    // A usage event; never fails.
    Task<void> reportCodeCopied(QString code, QString source);

private:
    Task<Json> getData(QString path);

    std::shared_ptr<ApiClient> api_;
};

// One repository per REST client.
extern const Provider<std::shared_ptr<AgentRepository>> agentRepositoryProvider;
