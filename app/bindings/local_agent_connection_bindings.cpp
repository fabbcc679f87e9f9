#include "app/bindings/local_agent_connection_bindings.h"

#include "app/core/services/local_agent/local_agent_files.h"
#include "app/features/local_agents/logic/channel/zandel_cli.h"
#include "app/features/local_agents/logic/connection/local_agent_connection.h"
#include "app/features/local_agents/logic/mcp/mcp_server.h"
#include "app/core/providers/platform_providers.h"

#include <QDir>

namespace {

// The tool as found on this computer (PATH, ~/.local/bin) or in the application's own folder;
// no download address is configured, so a missing tool stays missing.
ZandelCliSettings zandelCliSettings()
{
    ZandelCliSettings settings;
    settings.installFolder = QDir(localagentfiles::supportDirectory()).filePath(QStringLiteral("zandel"));
    return settings;
}

} // namespace

std::vector<ProviderOverride> localAgentConnectionBindings()
{
    return {
        localAgentConnectionFactoryProvider.overrideWith([](Ref& ref) {
            std::shared_ptr<PreferenceStore> prefs = ref.watch(preferenceStoreProvider);
            auto zandel = std::make_shared<const ZandelCli>(zandelCliSettings());
            return LocalAgentConnectionFactory([prefs, zandel](LocalAgentConnectionDeps deps) -> LocalAgentConnectionPtr {
                // Each connection's turns are granted tokens on its own loopback tool server.
                if (!deps.startMcpServer)
                    deps.startMcpServer = [] { return std::shared_ptr<LocalMcpServer>(LocalMcpServer::start()); };
                // The page reader's render memory and the door memory the sites pane lists.
                if (!deps.prefs)
                    deps.prefs = prefs;
                // zandel_login signs the mini-app tool in with the agent's own account.
                if (!deps.zandel)
                    deps.zandel = zandel;
                return std::make_shared<LocalAgentConnection>(std::move(deps));
            });
        }),
    };
}
