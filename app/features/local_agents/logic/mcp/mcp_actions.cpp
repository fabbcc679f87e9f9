/*
 * Builds the function that answers one turn's tool calls, trying the schedule, page and login
 * tools by name before handing the rest to the turn's other tools.
 */
#include "app/features/local_agents/logic/mcp/mcp_actions.h"

#include "app/features/local_agents/logic/channel/zandel_cli.h"
#include "app/features/local_agents/logic/eyes/page_reader.h"
#include "app/features/local_agents/logic/mcp/schedule_tools.h"

LocalMcpServer::ToolHandler mcpTurnToolHandler(McpTurnTools tools)
{
    // Copies of the returned handler share this one read-only set, which lives as long as any of
    // them.
    auto shared = std::make_shared<const McpTurnTools>(std::move(tools));
    return [shared](QString name, Json arguments) -> Task<QString> {
        if (name == QLatin1String("schedule_add")) co_return co_await scheduletools::scheduleAdd(shared->agentFolder, arguments);
        if (name == QLatin1String("schedule_list")) co_return co_await scheduletools::scheduleList(shared->agentFolder);
        if (name == QLatin1String("schedule_remove"))
            co_return co_await scheduletools::scheduleRemove(shared->agentFolder, arguments);
        // Without a page reader the name falls through to otherTools; zandel_login does the same
        // without its tool.
        if (name == QLatin1String("read_page") && shared->pageReader)
            co_return co_await shared->pageReader->readPageTool(arguments);
        if (name == QLatin1String("zandel_login") && shared->zandel) {
            // Fetched on each call, so a token renewed during the turn is used; without a provider
            // the login gets empty text.
            const QString token = shared->accessToken ? shared->accessToken() : QString();
            const ZandelLoginResult result = co_await shared->zandel->login(token);
            co_return zandelLoginText(result);
        }
        if (shared->otherTools) co_return co_await shared->otherTools(name, arguments);
        throw McpToolError("Unknown tool " + name.toStdString() + ".");
    };
}
