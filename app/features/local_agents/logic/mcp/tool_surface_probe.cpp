/*
 * Starts a local tool server with one throw-away token, hands its endpoint, token and tool names
 * to the caller's callback, and then asks the server whether the tools were mounted under that
 * token. The token's handler throws for whichever tool is called, so none runs. The server lives
 * inside one observe call.
 */
#include "app/features/local_agents/logic/mcp/tool_surface_probe.h"

#include "app/features/local_agents/logic/mcp/mcp_server.h"
#include "app/features/local_agents/logic/mcp/mcp_tools.h"
#include "platform/log/logger.h"

namespace {

const Logger kToolSurfaceProbeLog{"mcp.probe"};

Task<QString> toolSurfaceProbeRefuse(QString, Json)
{
    throw McpStateError("This is a Halvorn health check, not a conversation: no tool can run here. Nothing was sent "
                        "or changed.");
    // Never reached, but it makes the function a coroutine, so the refusal travels in the returned
    // task.
    co_return {};
}

} // namespace

Task<std::optional<ToolSurfaceObservation>> LocalMcpToolSurfaceProbe::observe(
    std::function<Task<void>(HostToolSurface)> use)
{
    std::unique_ptr<LocalMcpServer> server;
    try {
        server = LocalMcpServer::start();
    } catch (const std::exception& e) {
        // A server that cannot start gives no observation, whereas a failing callback is rethrown
        // to the caller.
        kToolSurfaceProbeLog.w("tool surface probe could not start its server", e);
        co_return std::nullopt;
    }
    const QString token = mintMcpToken();
    server->grant(token, &toolSurfaceProbeRefuse);
    HostToolSurface surface;
    surface.endpoint = server->endpoint();
    surface.token = token;
    surface.toolNames = halvornMcpToolNames();
    surface.serverName = QStringLiteral("halvorn");
    const int toolCount = int(surface.toolNames.size());

    std::exception_ptr failure;
    ToolSurfaceObservation observation;
    try {
        co_await use(surface);
        observation.mounted = server->toolSurfaceMounted(token);
        observation.toolCount = toolCount;
    } catch (...) {
        // Held back so that the token is revoked and the server closed first.
        failure = std::current_exception();
    }
    server->revoke(token);
    server->close();
    if (failure) std::rethrow_exception(failure);
    co_return observation;
}
