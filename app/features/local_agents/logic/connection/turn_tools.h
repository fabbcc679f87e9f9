#pragma once
// The tools a host turn is granted: the connection's loopback tool server (started on first
// use), a token per turn, the sign-in door flow and the owner's permission tool.

#include "app/core/services/local_agent/local_agent_host.h"
#include "app/features/local_agents/logic/runtime/local_agent_connection_port.h"
#include "platform/async/task.h"
#include "platform/json/json.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AskRegistry;
class DoorFlow;
class McpChatPort;
class RenderMemory;
struct McpTurnScope;

class TurnTools {
public:
    // A sign-in door card waits two hours for the owner.
    static constexpr int64_t kDoorPatienceMs = 7'200'000;

    struct Ports {
        const LocalAgentConnectionDeps& deps;
        AskRegistry& asks;
        std::function<QString()> agentFolder;
        std::function<bool()> hasConversation;
        std::function<bool()> disposed;
        std::function<QString()> accessToken;
        // Held weakly by the tool calls: while it locks, this object and the ports are there.
        std::function<std::weak_ptr<void>()> liveness;
        std::function<std::shared_ptr<McpChatPort>()> chatPort;
        // A wake turn with this task (the door flow's read-again).
        std::function<Task<void>(QString task)> wake;
    };

    explicit TurnTools(Ports ports);

    // A turn token on the tool server, or none when the server cannot start; the turn then
    // runs without tools.
    std::optional<HostToolSurface> grant(std::shared_ptr<McpTurnScope> scope);
    // After the turn: whether the host listed the tools, and the turn token revoked.
    std::optional<bool> finish(const HostToolSurface& surface);
    void dispose();

private:
    // The turn's sign-in doors: the owner's card in its own question slot, the mini browser's
    // sign-in window, both memories, then a wake turn to read the page again.
    std::shared_ptr<DoorFlow> doorFlowFor(const McpTurnScope& scope, std::shared_ptr<RenderMemory> renderMemory);
    // The host's permission prompt through the tool server, decided like a host approval.
    static Task<QString> ownerPermissionTool(std::weak_ptr<void> alive, TurnTools* tools, QString name, Json arguments);

    Ports ports_;
    std::shared_ptr<LocalMcpServer> mcpServer_;
    std::optional<QString> listingToken_;
};
