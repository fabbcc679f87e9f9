#pragma once
// The tool calls of one turn that run without the chat connection: the schedule tools on the
// agent folder, read_page through the turn's page reader and zandel_login through the
// mini-app tool. Every other tool goes to `otherTools` (the connection's chat and social
// tools); without it such a call fails as an unknown tool.

#include "app/features/local_agents/logic/mcp/mcp_server.h"

#include <functional>
#include <memory>
#include <optional>

class HttpPageReader;
class ZandelCli;

struct McpTurnTools {
    QString agentFolder;
    std::shared_ptr<HttpPageReader> pageReader;
    std::shared_ptr<const ZandelCli> zandel;
    // The agent account's current access token, read at the moment of the call.
    std::function<QString()> accessToken;
    LocalMcpServer::ToolHandler otherTools;
};

// The handler a turn token is granted with.
LocalMcpServer::ToolHandler mcpTurnToolHandler(McpTurnTools tools);
