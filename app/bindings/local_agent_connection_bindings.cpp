#include "app/bindings/local_agent_connection_bindings.h"

#include "app/features/local_agents/logic/connection/local_agent_connection.h"
#include "app/features/local_agents/logic/mcp/mcp_server.h"
#include "app/core/providers/platform_providers.h"

std::vector<ProviderOverride> localAgentConnectionBindings()
{
    return {
        localAgentConnectionFactoryProvider.overrideWith([](Ref& ref) {
            std::shared_ptr<PreferenceStore> prefs = ref.watch(preferenceStoreProvider);
            return LocalAgentConnectionFactory([prefs](LocalAgentConnectionDeps deps) -> LocalAgentConnectionPtr {
                // Each connection's turns are granted tokens on its own loopback tool server.
                if (!deps.startMcpServer)
                    deps.startMcpServer = [] { return std::shared_ptr<LocalMcpServer>(LocalMcpServer::start()); };
                // The page reader's render memory and the door memory the sites pane lists.
                if (!deps.prefs)
                    deps.prefs = prefs;
                return std::make_shared<LocalAgentConnection>(std::move(deps));
            });
        }),
    };
}
