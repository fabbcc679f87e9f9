#include "app/bindings/local_agent_connection_bindings.h"

#include "app/features/local_agents/logic/connection/local_agent_connection.h"

std::vector<ProviderOverride> localAgentConnectionBindings()
{
    return {
        localAgentConnectionFactoryProvider.overrideWithValue(
            LocalAgentConnectionFactory([](LocalAgentConnectionDeps deps) -> LocalAgentConnectionPtr {
                return std::make_shared<LocalAgentConnection>(std::move(deps));
            })),
    };
}
