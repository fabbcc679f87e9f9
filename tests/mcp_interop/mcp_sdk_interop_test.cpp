// The loopback tool server as an independent client sees it: the official MCP SDK connects over
// Streamable HTTP with the turn's bearer token, initializes, lists the 30 tools exactly as the
// golden listing has them, and calls tools; without the token it is refused.
#include "app/features/local_agents/logic/eyes/page_reader.h"
#include "app/features/local_agents/logic/mcp/mcp_actions.h"
#include "app/features/local_agents/logic/mcp/mcp_server.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

// Both parts are needed: node on the PATH and an SDK folder that holds its package.json. With
// either absent, the test is skipped instead of failing.
bool interopClientAvailable()
{
    return !QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty() &&
           QFileInfo::exists(QStringLiteral(MCP_INTEROP_SDK_DIR) + "/@modelcontextprotocol/sdk/package.json");
}

// EXPECT rather than ASSERT, since ASSERT returns void and can't be used in a function that
// returns a value. A failed open is recorded, and parsing still goes ahead on empty text.
Json interopGolden()
{
    QFile file(QStringLiteral(MCP_INTEROP_GOLDEN));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return Json::parse(file.readAll().toStdString());
}

} // namespace

// The client runs as its own process and prints one JSON report when done; everything is judged
// from that report after it exits.
TEST(McpSdkInterop, TheOfficialClientInitializesListsAndCallsWithTheBearerToken)
{
    if (!interopClientAvailable()) GTEST_SKIP() << "needs node and scripts/install-mcp-sdk.sh";
    testsupport::TempDir dir;
    // node resolves the SDK from the script's folder.
    ASSERT_TRUE(QFile::copy(QStringLiteral(MCP_INTEROP_CLIENT), dir.file("interop_client.mjs")));
    // The link puts node_modules beside the copied script because ES module imports don't consult
    // NODE_PATH.
    ASSERT_TRUE(QFile::link(QStringLiteral(MCP_INTEROP_SDK_DIR), dir.file("node_modules")));

    auto server = LocalMcpServer::start(std::nullopt, QProcessEnvironment());
    const QString token = mintMcpToken();
    McpTurnTools tools;
    tools.agentFolder = dir.path();
    tools.pageReader = std::make_shared<HttpPageReader>(HttpPageFetcher(), nullptr, nullptr, nullptr);
    // Granted before the client starts, so that its first request already carries a token the
    // server knows.
    server->grant(token, mcpTurnToolHandler(tools));

    QProcess client;
    client.setProgram(QStandardPaths::findExecutable(QStringLiteral("node")));
    // After the script, endpoint and token come the calls, as name=JSON or a bare name. Their
    // order fixes the indexes 0 to 2 checked in the report's calls.
    client.setArguments({dir.file("interop_client.mjs"), server->endpoint().toString(), token,
                         R"(schedule_add={"time":"07:30","repeat":"daily","what":"water the plants"})", "schedule_list",
                         R"(read_page={"urls":["http://127.0.0.1/"]})"});
    client.start();
    // Spinning keeps this thread's event loop going while the client runs; a blocking wait would
    // stall anything served from it.
    ASSERT_TRUE(testsupport::spinUntil([&] { return client.state() == QProcess::NotRunning; }, 60'000))
        << client.readAllStandardError().toStdString();
    // Kept in a variable because reading drains the channel, and a second read for the failure
    // message would come back empty.
    const QByteArray err = client.readAllStandardError();
    ASSERT_EQ(client.exitCode(), 0) << err.toStdString();
    const Json report = Json::parse(client.readAllStandardOutput().trimmed().toStdString());

    EXPECT_EQ(report["server"], (Json{{"name", "halvorn"}, {"version", "1.0.0"}}));
    const Json golden = interopGolden()["tools"];
    // Both sizes must be settled before the loop, which indexes the two lists in step; a tool
    // listed in another position therefore fails too.
    ASSERT_EQ(report["tools"].size(), 30u);
    ASSERT_EQ(golden.size(), 30u);
    for (size_t i = 0; i < golden.size(); ++i) {
        EXPECT_EQ(report["tools"][i]["name"], golden[i]["name"]) << i;
        EXPECT_EQ(report["tools"][i]["description"], golden[i]["description"]) << i;
        EXPECT_EQ(report["tools"][i]["inputSchema"], golden[i]["inputSchema"]) << golden[i]["name"];
    }
    const Json& calls = report["calls"];
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_FALSE(calls[0]["isError"].get<bool>());
    // rfind with position 0 can match only at the start, so this is a prefix test and the text
    // after it is free.
    EXPECT_EQ(calls[0]["text"].get<std::string>().rfind("Set: 07:30 daily · water the plants.", 0), 0u) << calls[0];
    // The entry added by the first call shows up here, so the two calls share stored state. The
    // prefix stops at "(next " because what follows depends on the current time.
    EXPECT_EQ(calls[1]["text"].get<std::string>().rfind("07:30 daily · water the plants (next ", 0), 0u) << calls[1];
    EXPECT_TRUE(calls[2]["isError"].get<bool>()) << "a refused address is a failed tool, not a broken call";
    EXPECT_EQ(calls[2]["text"].get<std::string>().rfind("Failed: ", 0), 0u) << calls[2];
    // Without the bearer header the client never gets past initialize.
    EXPECT_EQ(report["unauthenticated"], 401) << report["unauthenticated"];
}
