#pragma once
// The REST client of the cloud-agent endpoints. Stateless; the service's and the transport's
// failures reach the caller unchanged, and so does a response of the wrong shape.
//
//   std::optional<AgentPluginUpdate> u = co_await scope.read(agentRepositoryProvider)->getPluginUpdate(id);

#include "app/features/agents_cloud/data/agent_info.h"
#include "app/features/agents_cloud/data/agent_plugin_update_dto.h"
#include "app/features/agents_cloud/data/zandel.h"
#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

class ApiClient;

class AgentRepository {
public:
    explicit AgentRepository(std::shared_ptr<ApiClient> api) : api_(std::move(api)) {}

    // None when the service has no such agent object.
    Task<std::optional<AgentInfo>> getAgent(QString agentId);
    // Entries that are not objects are skipped and entries without a URL dropped.
    Task<QList<Zandel>> getAgentZandel(QString agentId);
    // None when the service makes no offer.
    Task<std::optional<AgentPluginUpdate>> getPluginUpdate(QString agentId);
    // A new connect code for the signed-in user: the envelope's data, whose "code" holds it;
    // an empty object when the service sent no data object.
    Task<Json> createConnectCode(bool force = false);
    // Deactivates the agent's account; the service's "not found" reaches the caller like any error.
    Task<void> deleteAgent(QString agentId);

private:
    Task<Json> getData(QString path);

    std::shared_ptr<ApiClient> api_;
};

// One repository per REST client.
extern const Provider<std::shared_ptr<AgentRepository>> agentRepositoryProvider;
