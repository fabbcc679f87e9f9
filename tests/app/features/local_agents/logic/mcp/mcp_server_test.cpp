/*
 * Exercises the local MCP tool server over real HTTP, from routing and bearer tokens through
 * JSON-RPC errors to tool results, counters, the body cap and concurrent calls. For each test the
 * fixture starts a server and grants a fresh token to a handler that records its calls and
 * succeeds or throws by tool name. Requests go out through the shared test client, and the
 * handler's record shows what got through. Access belongs to a token: it must be granted before
 * use, and listing the tools marks that token alone as mounted until it is revoked.
 */
#include "app/features/local_agents/logic/mcp/mcp_server.h"
#include "app/features/local_agents/logic/mcp/mcp_tools.h"

#include "platform/async/completer.h"
#include "platform/log/logger.h"
#include "tests/app/features/local_agents/logic/mcp/mcp_test_client.h"
#include "tests/support/run_task.h"

#include <QFile>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

using namespace mcptest;

namespace {

// The answer to a tool call made with a listing token. It carries the same "Bad state: " prefix
// that a McpStateError gets.
const char* const kMcpServerNoTurnText = "Failed: Bad state: No active turn: the Halvorn tool surface can list its tools between "
                                "turns, but nothing can be sent or changed outside one.";

// The member initialisers run anew for each test, so ports, tokens and recorded calls are not
// shared between tests.
struct McpServerFixture : ::testing::Test {
    std::unique_ptr<LocalMcpServer> server = LocalMcpServer::start(std::nullopt, QProcessEnvironment());
    QString token = mintMcpToken();
    QList<std::pair<QString, Json>> calls;

    void SetUp() override
    {
        // The handler captures this, which is sound because the fixture owns the server that keeps
        // it. The three throwing names cover the tool error, the state error and an unrelated
        // exception.
        server->grant(token, [this](QString name, Json args) -> Task<QString> {
            calls.append({name, args});
            if (name == QLatin1String("boom")) throw McpToolError("the tool broke");
            if (name == QLatin1String("state")) throw McpStateError("not now");
            if (name == QLatin1String("other")) throw std::runtime_error("plain");
            co_return QStringLiteral("ran ") + name;
        });
    }
    QUrl url() const { return server->endpoint(); }
};

TEST_F(McpServerFixture, EndpointIsLoopbackMcpAndTokensAreFortyHex)
{
    EXPECT_EQ(url().toString(), QStringLiteral("http://127.0.0.1:%1/mcp").arg(server->port()));
    static const QRegularExpression hex40(QStringLiteral("^[0-9a-f]{40}$"));
    // A set drops duplicates, so 20 entries at the end mean that no two tokens were equal.
    QSet<QString> seen;
    for (int i = 0; i < 20; ++i) {
        const QString t = mintMcpToken();
        EXPECT_TRUE(hex40.match(t).hasMatch()) << t.toStdString();
        seen.insert(t);
    }
    EXPECT_EQ(seen.size(), 20);
}

TEST_F(McpServerFixture, TransportRefusalsComeBeforeAndAfterTheToken)
{
    QUrl other = url();
    other.setPath("/other");
    QUrl slash = url();
    slash.setPath("/mcp/");
    // This request has no token and still gets 404 rather than 401, so the path is checked first.
    // The trailing slash fails even with a valid token, because the path must match exactly.
    const McpHttpAnswer noRoute = mcpSend(other, {}, "{}");
    EXPECT_EQ(noRoute.status, 404);
    EXPECT_TRUE(noRoute.body.isEmpty());
    EXPECT_EQ(mcpSend(slash, token, "{}").status, 404);

    const McpHttpAnswer anonymous = mcpSend(url(), {}, "{}");
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_EQ(anonymous.wwwAuthenticate, "Bearer");
    EXPECT_TRUE(anonymous.body.isEmpty());
    // A well-formed token that was never granted is refused like a missing one.
    EXPECT_EQ(mcpSend(url(), mintMcpToken(), "{}").status, 401);
    // Seven characters or fewer is no token at all.
    EXPECT_EQ(mcpSend(url(), {}, "{}", "POST", "Bearer").status, 401);

    // The token is valid here, so the 405 is about the method alone.
    const McpHttpAnswer get = mcpSend(url(), token, {}, "GET");
    EXPECT_EQ(get.status, 405);
    EXPECT_TRUE(get.body.isEmpty());
}

TEST_F(McpServerFixture, BearerPrefixIgnoresCaseAndTheTokenIsTrimmed)
{
    const QByteArray ping = R"({"jsonrpc":"2.0","id":7,"method":"ping"})";
    // The complete header is passed as the authorization argument, which mcpSend uses in place of
    // the token, so the prefix's case and the trailing spaces reach the server unchanged.
    for (const QByteArray& header : {"BEARER " + token.toUtf8() + "   ", "bearer " + token.toUtf8()}) {
        const McpHttpAnswer answer = mcpSend(url(), {}, ping, "POST", header);
        EXPECT_EQ(answer.status, 200) << header.toStdString();
        EXPECT_EQ(answer.contentType, "application/json; charset=utf-8");
        EXPECT_EQ(answer.json(), Json::parse(R"({"jsonrpc":"2.0","id":7,"result":{}})"));
    }
}

TEST_F(McpServerFixture, JsonRpcErrorsAndNotifications)
{
    struct Case {
        QByteArray body;
        int status;
        const char* answer; // nullptr: empty body
    };
    // Unreadable JSON and a non-object body get error answers with a null id, while an unknown
    // method keeps the caller's id. A missing or null id makes the message a notification,
    // answered with 202 and no body. A wrongly typed method, protocolVersion or tool name gives a
    // bare 500, and so do bytes that are not valid UTF-8, which are not reported as a parse error.
    const Case cases[] = {
        {"not json", 200, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})"},
        {"[1,2]", 200, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"invalid request"}})"},
        {R"({"jsonrpc":"2.0","id":"a","method":"nope"})", 200,
         R"({"jsonrpc":"2.0","id":"a","error":{"code":-32601,"message":"unknown method: nope"}})"},
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 202, nullptr},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", 202, nullptr},
        {R"({"jsonrpc":"2.0","id":3,"method":5})", 500, nullptr},
        {R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":{"protocolVersion":5}})", 500, nullptr},
        {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":["x"]}})", 500, nullptr},
        {"{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\",\"x\":\"\xff\xfe\"}", 500, nullptr},
    };
    for (const Case& c : cases) {
        const McpHttpAnswer answer = mcpSend(url(), token, c.body);
        EXPECT_EQ(answer.status, c.status) << c.body.toStdString();
        if (c.answer)
            EXPECT_EQ(answer.json(), Json::parse(c.answer)) << c.body.toStdString();
        else
            EXPECT_TRUE(answer.body.isEmpty()) << c.body.toStdString();
    }
    // The server keeps serving after the failures.
    EXPECT_EQ(mcpCall(url(), token, "ping").status, 200);
}

TEST_F(McpServerFixture, InitializeEchoesATextVersionOrAnswersTheDefault)
{
    // A text version is returned as it came, even when it differs from the default. Without one
    // the server answers 2025-06-18.
    const Json echoed = mcpCall(url(), token, "initialize", Json::parse(R"({"protocolVersion":"2024-11-05"})")).json();
    EXPECT_EQ(echoed.at("result"), Json::parse(R"({"protocolVersion":"2024-11-05","capabilities":{"tools":{}},
        "serverInfo":{"name":"halvorn","version":"1.0.0"}})"));
    const Json fallback = mcpCall(url(), token, "initialize", Json::object()).json();
    EXPECT_EQ(fallback.at("result").at("protocolVersion"), "2025-06-18");
}

TEST_F(McpServerFixture, ToolCallsReachTheGrantedHandlerAndFailuresAreResults)
{
    const McpToolAnswer ok = mcpTool(url(), token, "send_message", Json::parse(R"({"text":"hi"})"));
    EXPECT_EQ(ok.text, "ran send_message");
    EXPECT_FALSE(ok.isError);
    // The size is asserted first because indexing an empty list on the next line would be
    // undefined.
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].second, Json::parse(R"({"text":"hi"})"));

    // Arguments that are no object reach the handler as an empty map.
    mcpTool(url(), token, "x", Json::array({1, 2}));
    EXPECT_EQ(calls.last().second, Json::object());

    // A McpToolError puts its message straight after "Failed: ", while a McpStateError adds "Bad
    // state: " in between. Both arrive with HTTP status 200, which mcpTool checks, so a failing
    // tool is a result and not a transport error.
    const std::pair<const char*, const char*> failures[] = {
        {"boom", "Failed: the tool broke"}, {"state", "Failed: Bad state: not now"}};
    for (const auto& [name, text] : failures) {
        const McpToolAnswer failed = mcpTool(url(), token, name);
        EXPECT_TRUE(failed.isError) << name;
        EXPECT_EQ(failed.text, QString::fromUtf8(text));
    }
    // For other exceptions only the prefix and the original message are pinned, not the exact
    // wording around them.
    const McpToolAnswer plain = mcpTool(url(), token, "other");
    EXPECT_TRUE(plain.isError);
    EXPECT_TRUE(plain.text.startsWith("Failed: ")) << plain.text.toStdString();
    EXPECT_TRUE(plain.text.contains("plain"));
}

TEST_F(McpServerFixture, ListingTokensListButRefuseEveryCall)
{
    const QString listing = mintMcpToken();
    server->grantListing(listing);
    // Granting alone does not count as mounted; it takes a tools/list request made with this very
    // token.
    EXPECT_FALSE(server->toolSurfaceMounted(listing));
    const Json listed = mcpCall(url(), listing, "tools/list").json();
    // Adding or removing a tool changes this count as well as the golden listing at the end of the
    // file.
    EXPECT_EQ(listed.at("result").at("tools").size(), 30u);
    EXPECT_TRUE(server->toolSurfaceMounted(listing)) << "a relay lists with the listing token";
    const McpToolAnswer refused = mcpTool(url(), listing, "send_message");
    EXPECT_TRUE(refused.isError);
    EXPECT_EQ(refused.text, QString::fromUtf8(kMcpServerNoTurnText));
    EXPECT_TRUE(calls.isEmpty());
    // A listing token survives revokes; close ends it.
    server->revoke(listing);
    EXPECT_EQ(mcpCall(url(), listing, "ping").status, 200);
}

TEST_F(McpServerFixture, RevokeEndsATokenAtOnceAndLeavesOthersWorking)
{
    const QString second = mintMcpToken();
    server->grant(second, [](QString, Json) -> Task<QString> { co_return QStringLiteral("second"); });
    EXPECT_FALSE(server->toolSurfaceMounted(token));
    // Only the first token lists its tools, so the flag of the second has to stay false.
    mcpCall(url(), token, "tools/list");
    EXPECT_TRUE(server->toolSurfaceMounted(token));
    EXPECT_FALSE(server->toolSurfaceMounted(second));

    server->revoke(token);
    EXPECT_FALSE(server->toolSurfaceMounted(token));
    // The very next request with the revoked token gets 401, while the second token still reaches
    // its own handler. A token the server has never seen simply counts as not mounted.
    EXPECT_EQ(mcpCall(url(), token, "ping").status, 401);
    EXPECT_EQ(mcpTool(url(), second, "any").text, "second");
    EXPECT_FALSE(server->toolSurfaceMounted(QStringLiteral("never granted")));
}

TEST_F(McpServerFixture, CountersCoverEveryRequestInFirstSeenOrder)
{
    std::vector<std::string> printed;
    // The hook writes into a local vector. It is put back before the assertions, so a failed
    // ASSERT cannot return and leave the logger calling into a dead frame.
    auto previous = setPrintHook([&](const std::string& line) { printed.push_back(line); });
    QProcessEnvironment env;
    env.insert("HALVORN_MCP_COUNTERS", "1");
    EXPECT_TRUE(LocalMcpServer::countersEnabled(env));
    EXPECT_FALSE(LocalMcpServer::countersEnabled(QProcessEnvironment()));
    auto counted = LocalMcpServer::start(std::nullopt, env);
    const QString t = mintMcpToken();
    counted->grant(t, [](QString, Json) -> Task<QString> { co_return QString(); });
    // A notification gets no result but is still counted among the methods.
    mcpSend(counted->endpoint(), t, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    mcpCall(counted->endpoint(), t, "tools/list");
    mcpTool(counted->endpoint(), t, "send_message");
    mcpTool(counted->endpoint(), t, "send_message");
    mcpTool(counted->endpoint(), t, "read_page");
    // Revoking prints the counter line. The three tool calls give tools/call=3, which the tools
    // part splits into send_message=2 and read_page=1, each list in the order the names first
    // appeared.
    counted->revoke(t);
    setPrintHook(previous);
    const std::string expected = "HALVORN-MCP-COUNTERS methods[notifications/initialized=1 tools/list=1 tools/call=3] "
                                 "tools[send_message=2 read_page=1]";
    ASSERT_FALSE(printed.empty());
    // Only the last line is compared, as other log lines may have been caught before it.
    EXPECT_EQ(printed.back(), expected);

    // Without the switch a revoke prints nothing.
    printed.clear();
    previous = setPrintHook([&](const std::string& line) { printed.push_back(line); });
    // The fixture's server was started with an empty environment, so its counters are off.
    server->revoke(token);
    setPrintHook(previous);
    EXPECT_TRUE(printed.empty());
}

TEST_F(McpServerFixture, BodyAboveTheCapIs413AndServingGoesOn)
{
    server->setMaxBodyBytes(64 * 1024);
    // A valid ping with 100 KiB of padding against a 64 KiB cap, so nothing but its size can cause
    // the refusal.
    const QByteArray big = R"({"jsonrpc":"2.0","id":1,"method":"ping","pad":")" + QByteArray(100 * 1024, 'a') + "\"}";
    EXPECT_EQ(mcpSend(url(), token, big).status, 413);
    EXPECT_EQ(mcpCall(url(), token, "ping").status, 200);
}

TEST_F(McpServerFixture, TwoCallsOfOneTurnRunAtTheSameTime)
{
    // The first call waits until the second one has run: only concurrent handling finishes.
    Completer<void> secondRan;
    const QString t = mintMcpToken();
    server->grant(t, [secondRan](QString name, Json) mutable -> Task<QString> {
        if (name == QLatin1String("second")) {
            secondRan.complete();
            co_return QStringLiteral("2");
        }
        co_await secondRan.future();
        co_return QStringLiteral("1");
    });
    QString secondText;
    // The timer fires while the call below is waiting in the event loop, so the second request is
    // sent from inside the first one's wait. The nested call returns before the outer one can,
    // which means secondText is set by the time it is compared. With one-at-a-time handling the
    // first call would wait for a second that never gets its turn.
    QTimer::singleShot(0, [&] { secondText = mcpTool(url(), t, "second").text; });
    EXPECT_EQ(mcpTool(url(), t, "first").text, "1");
    EXPECT_EQ(secondText, "2");
}

} // namespace

namespace {

// The "tools/list" answer against the reviewed listing in golden/tools_list.json (written
// afresh with HALVORN_UPDATE_GOLDEN=1).
TEST_F(McpServerFixture, ToolsListMatchesTheGoldenListing)
{
    const McpHttpAnswer answer = mcpCall(url(), token, "tools/list");
    ASSERT_EQ(answer.status, 200);
    // Only the result is kept, without the JSON-RPC envelope, and it is indented so that a changed
    // tool shows up as a few changed lines.
    const std::string listing = answer.json().at("result").dump(2) + "\n";
    QFile golden(QStringLiteral(HALVORN_MCP_GOLDEN_DIR "/tools_list.json"));
    // An update run writes the file and then compares it with itself, so it passes whatever the
    // server lists. The new listing has to be read by a person before it is kept.
    if (qEnvironmentVariableIsSet("HALVORN_UPDATE_GOLDEN")) {
        ASSERT_TRUE(golden.open(QIODevice::WriteOnly));
        golden.write(QByteArray::fromStdString(listing));
        // The same QFile is opened again for reading below, and opening a file that is still open
        // fails.
        golden.close();
    }
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
    EXPECT_EQ(golden.readAll().toStdString(), listing);
}

} // namespace
