/*
 * Tries the probe that lends a host a temporary tool server and reports whether the host asked for
 * the tool list. Each trial is a coroutine that gets the endpoint and token and plays the host's
 * part over them. Afterwards the tests look at the observation, or at the exception that came
 * through, and then try the port to see that the server is gone.
 */
#include "app/features/local_agents/logic/mcp/tool_surface_probe.h"

#include "app/features/local_agents/logic/mcp/mcp_tools.h"
#include "tests/app/features/local_agents/logic/mcp/mcp_test_client.h"
#include "tests/support/run_task.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace mcptest;
using testsupport::runTask;

namespace {

TEST(ToolSurfaceProbe, ReportsMountedWhenTheHostListedAndRefusesEveryCall)
{
    LocalMcpToolSurfaceProbe probe;
    HostToolSurface seen;
    McpToolAnswer call;
    auto observation = runTask(probe.observe([&](HostToolSurface surface) -> Task<void> {
        seen = surface;
        // The raw listing also holds the permission tool, hence 30 here against a reported
        // toolCount of 29.
        EXPECT_EQ(mcpCall(surface.endpoint, surface.token, "tools/list").json().at("result").at("tools").size(), 30u);
        call = mcpTool(surface.endpoint, surface.token, "send_message", Json::parse(R"({"text":"hi"})"));
        co_return;
    }));
    ASSERT_TRUE(observation.has_value());
    EXPECT_TRUE(observation->mounted);
    EXPECT_EQ(observation->toolCount, 29);
    EXPECT_EQ(seen.serverName, "halvorn");
    EXPECT_EQ(seen.toolNames, halvornMcpToolNames());
    EXPECT_FALSE(seen.permissionTool.has_value());
    EXPECT_FALSE(seen.listingToken.has_value());
    EXPECT_TRUE(call.isError);
    EXPECT_EQ(call.text, "Failed: Bad state: This is a Halvorn health check, not a conversation: no tool can run "
                         "here. Nothing was sent or changed.");

    // The lent server is gone once the probe answered.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(seen.endpoint.port()));
    // Passing means waiting out the whole limit, since the connection must never come about.
    EXPECT_FALSE(testsupport::spinUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 500));
}

TEST(ToolSurfaceProbe, NotMountedWhenTheHostNeverListedAndFailuresPassOnAfterCleanUp)
{
    LocalMcpToolSurfaceProbe probe;
    auto quiet = runTask(probe.observe([](HostToolSurface surface) -> Task<void> {
        // A host that only initialises has reached the server but not listed its tools, which does
        // not count as mounted.
        mcpCall(surface.endpoint, surface.token, "initialize");
        co_return;
    }));
    ASSERT_TRUE(quiet.has_value());
    EXPECT_FALSE(quiet->mounted);
    EXPECT_EQ(quiet->toolCount, 29);

    // Kept outside the trial because observe() ends in an exception here and returns nothing to
    // read the port from.
    quint16 port = 0;
    EXPECT_THROW(runTask(probe.observe([&](HostToolSurface surface) -> Task<void> {
                     port = quint16(surface.endpoint.port());
                     throw std::runtime_error("trial failed");
                     // Never reached, but it makes the lambda a coroutine. The throw is then
                     // carried by the task to whoever awaits it, instead of leaving the call
                     // directly.
                     co_return;
                 })),
                 std::runtime_error);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_FALSE(testsupport::spinUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 500));
}

} // namespace
