/*
 * Drives the tools of a turn from end to end. A McpTurnTools value gets an agent folder, a page
 * reader, CLI settings and an access token source, becomes a handler, and is granted to a token on
 * a running LocalMcpServer. Calls then travel over HTTP through the test client, and the answers
 * are checked by text and error flag. The schedule is also read back from the agent folder, which
 * shows that the tool wrote it to disk.
 */
#include "app/features/local_agents/logic/mcp/mcp_actions.h"

#include "app/features/local_agents/logic/channel/zandel_cli.h"
#include "app/features/local_agents/logic/eyes/page_reader.h"
#include "app/features/local_agents/logic/halvorn_dir.h"
#include "platform/time/virtual_clock.h"
#include "tests/app/features/local_agents/logic/mcp/mcp_test_client.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using namespace mcptest;

namespace {

// A turn's token through the real server: schedule tools write the agent folder, the page
// reader refuses before any fetch, zandel_login answers cliMissing, other tools fall through.
TEST(McpActions, TurnToolsRunThroughTheServer)
{
    // The clock stands at 14:30, so a daily 18:00 entry is still ahead and its next run is
    // "today".
    VirtualClock clock{QDateTime(QDate(2026, 3, 10), QTime(14, 30)).toMSecsSinceEpoch()};
    ScopedClock useClock{clock};
    testsupport::TempDir dir;
    auto server = LocalMcpServer::start(std::nullopt, QProcessEnvironment());
    const QString token = mintMcpToken();
    McpTurnTools tools;
    tools.agentFolder = dir.path();
    // The fetcher is default-built and the other arguments are null, so this reader suits only
    // requests that are refused before a page is loaded.
    tools.pageReader = std::make_shared<HttpPageReader>(HttpPageFetcher(), nullptr, nullptr, nullptr);
    ZandelCliSettings zandel;
    zandel.environment = QProcessEnvironment();
    // PATH names a folder that is never created and HOME is the temporary one, so a CLI installed
    // on the test machine does not change the answer.
    zandel.environment.insert("PATH", dir.file("nothing"));
    zandel.environment.insert("HOME", dir.path());
    tools.zandel = std::make_shared<const ZandelCli>(zandel);
    tools.accessToken = [] { return QStringLiteral("hak_x"); };
    server->grant(token, mcpTurnToolHandler(tools));

    const McpToolAnswer set =
        mcpTool(server->endpoint(), token, "schedule_add", Json::parse(R"({"time":"18:00","repeat":"daily","what":"report"})"));
    EXPECT_FALSE(set.isError);
    EXPECT_TRUE(set.text.startsWith("Set: 18:00 daily · report. Next today 18:00.")) << set.text.toStdString();
    EXPECT_EQ(HalvornDir::readSchedule(dir.path()).entries().size(), 1);
    EXPECT_EQ(mcpTool(server->endpoint(), token, "schedule_list").text, "18:00 daily · report (next today 18:00)");

    const McpToolAnswer noUrl = mcpTool(server->endpoint(), token, "read_page", Json::object());
    EXPECT_TRUE(noUrl.isError);
    EXPECT_EQ(noUrl.text, "Failed: Give me at least one http/https address to read.");
    const McpToolAnswer privateNet =
        mcpTool(server->endpoint(), token, "read_page", Json::parse(R"({"urls":["http://10.0.0.8/admin"]})"));
    EXPECT_EQ(privateNet.text, "Failed: That address is on a private network, so I won't open it.");

    EXPECT_TRUE(mcpTool(server->endpoint(), token, "zandel_login").text.startsWith("The `zandel` CLI is neither available"));
    const McpToolAnswer unknown = mcpTool(server->endpoint(), token, "send_message", Json::parse(R"({"text":"x"})"));
    EXPECT_TRUE(unknown.isError);
    EXPECT_EQ(unknown.text, "Failed: Unknown tool send_message.");
}

} // namespace
