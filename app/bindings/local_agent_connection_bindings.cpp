#include "app/bindings/local_agent_connection_bindings.h"

#include "app/features/local_agents/logic/connection/local_agent_connection.h"
#include "app/features/local_agents/logic/mcp/mcp_server.h"

std::vector<ProviderOverride> localAgentConnectionBindings()
{
    return {
        localAgentConnectionFactoryProvider.overrideWithValue(
            LocalAgentConnectionFactory([](LocalAgentConnectionDeps deps) -> LocalAgentConnectionPtr {
                // Each connection's turns are granted tokens on its own loopback tool server.
                if (!deps.startMcpServer)
                    deps.startMcpServer = [] { return std::shared_ptr<LocalMcpServer>(LocalMcpServer::start()); };
                return std::make_shared<LocalAgentConnection>(std::move(deps));
            })),
    };
}
