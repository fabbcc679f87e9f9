#pragma once
// The settings of the user's agents per group, over the REST API.
//
//   auto agents = co_await repo.listForGroup(chatId);
//   AgentGroupSettings s = co_await repo.patch(chatId, agentId, {.muted = true});

#include "app/features/chat/data/agent_group_settings.h"
#include "app/core/network/api_client.h"

#include <vector>

class AgentGroupSettingsRepository {
public:
    explicit AgentGroupSettingsRepository(ApiClient& api) : api_(&api) {}

    // In the service's order; a body of another shape reads as none. Errors pass unchanged.
    Task<std::vector<OwnerAgentSettings>> listForGroup(QString chatId);
    // Sends only the given fields. An HTTP error whose body carries a text "msg" becomes a
    // std::runtime_error with that text; other errors pass unchanged.
    Task<AgentGroupSettings> patch(QString chatId, QString agentId, AgentGroupSettingsChanges changes = {});

    static Json patchBody(const AgentGroupSettingsChanges& changes);

private:
    ApiClient* api_;
};
