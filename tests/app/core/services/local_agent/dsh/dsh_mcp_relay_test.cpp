/*
 * Drives the relay over real loopback HTTP and checks both of its sides. Requests enter through
 * RelayCaller with the relay's own token, and the relay passes them on to the surface last given
 * to setUpstream, with that surface's bearer in its place. RecordingUpstream logs each request
 * before answering it, so a test can compare what travelled onward with what the caller got back.
 * Several tests shake hands before setting an upstream, because the relay remembers those messages
 * and repeats them later. The last test puts a real LocalMcpServer behind the relay and a node
 * process in front of it.
 */
#include "app/core/services/local_agent/dsh_mcp_relay.h"

#include "app/features/local_agents/logic/mcp/mcp_server.h"
#include "platform/async/completer.h"
#include "platform/http/http_client.h"
#include "platform/http_server/http_server.h"
#include "platform/time/virtual_clock.h"
#include "tests/app/core/services/local_agent/dsh/dsh_fixture.h"

#include <QNetworkProxy>

#include <gtest/gtest.h>

#include <functional>

using testsupport::runTask;
using testsupport::spinUntil;

namespace {

using namespace std::chrono_literals;

// The parts of a relay answer that the tests compare. An empty or malformed body reads as a null
// Json through json(), so it does not raise a parse exception.
struct RelayExchange {
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    Json json() const { return json::tryParse(body.toStdString()).value_or(Json()); }
};

// Posts to the relay as the harness would, with or without its bearer.
class RelayCaller {
public:
    // Holds the relay by reference, so the relay must outlive the caller.
    explicit RelayCaller(const DshMcpRelay& relay) : relay_(relay) {}
    // Runs one exchange to its end. Without a bearer argument the relay's own token is sent, an
    // empty string leaves the authorization header out altogether, and other text is sent as a
    // wrong token would be.
    RelayExchange post(const QByteArray& body, std::optional<QString> bearer = std::nullopt, QByteArray method = "POST")
    {
        HttpRequestOptions request;
        request.method = method;
        request.path = relay_.endpoint().toString();
        request.body = body;
        // The tests read 401, 405 and other error statuses as ordinary results, so the client must
        // hand them back as responses.
        request.acceptAnyStatus = true;
        request.headers.set("Content-Type", "application/json");
        const QString token = bearer.value_or(relay_.token());
        if (!token.isEmpty()) request.headers.set("authorization", ("Bearer " + token).toUtf8());
        const HttpClientResponse r = runTask(http_.send(std::move(request)));
        return {r.status, r.body, r.headers.value("content-type")};
    }
    // Hands back the pending task without running it to its end, so a test can have several
    // requests in flight and move the clock meanwhile. This is a plain function, not a coroutine:
    // the request is fully built before it returns, so the body reference is not needed
    // afterwards.
    Task<HttpClientResponse> postLater(const QByteArray& body)
    {
        HttpRequestOptions request;
        request.method = "POST";
        request.path = relay_.endpoint().toString();
        request.body = body;
        request.acceptAnyStatus = true;
        request.headers.set("authorization", ("Bearer " + relay_.token()).toUtf8());
        return http_.send(std::move(request));
    }

private:
    const DshMcpRelay& relay_;
    // Bypasses any system proxy, since the relay listens on 127.0.0.1.
    HttpClient http_{HttpClientOptions{.proxy = QNetworkProxy(QNetworkProxy::NoProxy)}};
};

// An upstream that records what reaches it and answers as told.
struct RecordingUpstream {
    struct Seen {
        QByteArray authorization;
        Json body;
    };
    // In order of arrival, replayed handshake messages included, so both indexes and the size
    // carry meaning in the tests.
    std::vector<Seen> seen;
    // Looked up anew for each request, so a test can swap it between calls. While it is empty, the
    // server answers 200 with an empty result.
    std::function<Task<HttpResponse>(const Json& body, const QByteArray& authorization)> answer;
    // The handler captures this, so the object must stay where it was built. Being declared last,
    // the server is also destroyed first, before the log and the answer function it uses.
    HttpServer server{[this](HttpRequest request) -> Task<HttpResponse> {
        const Json body = json::tryParse(request.body.toStdString()).value_or(Json());
        const QByteArray authorization = request.headers.value("authorization");
        // Logged before the answer is awaited, so a request whose answer is held back still
        // counts. The time-out test relies on this to know that both requests have arrived.
        seen.push_back({authorization, body});
        if (answer) {
            auto answering = answer(body, authorization);
            HttpResponse response = co_await std::move(answering);
            co_return response;
        }
        co_return HttpResponse::json(200, QByteArray::fromStdString(
                                              Json{{"jsonrpc", "2.0"}, {"id", body.value("id", Json())}, {"result", Json::object()}}.dump()));
    }};
    // Listening starts here because surface() needs the server's origin for its endpoint.
    RecordingUpstream() { EXPECT_TRUE(server.listen()); }
    // Describes this server as the relay's upstream. Without a listing token, the turn token is
    // the one bearer on offer.
    HostToolSurface surface(const QString& token, std::optional<QString> listing = std::nullopt) const
    {
        HostToolSurface s;
        s.endpoint = QUrl(server.origin() + "/mcp");
        s.token = token;
        s.listingToken = listing;
        return s;
    }
    QStringList methods() const
    {
        QStringList names;
        for (const Seen& s : seen) names << QString::fromStdString(s.body.value("method", std::string("?")));
        return names;
    }
};

// Builds a JSON-RPC request. The id makes it one that expects an answer, and the tests check that
// the same id comes back.
QByteArray rpc(int id, const char* method, Json params = Json::object())
{
    return QByteArray::fromStdString(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump());
}

// Leaves out the id, which in JSON-RPC marks a message that must not be answered.
QByteArray notification(const char* method)
{
    return QByteArray::fromStdString(Json{{"jsonrpc", "2.0"}, {"method", method}}.dump());
}

// Before any upstream is set, the relay has to satisfy a client by itself: it completes the
// handshake, lists no tools and refuses calls with an error the client can match to its request.
TEST(DshMcpRelayTest, GuardsItsDoorAndAnswersAloneWithoutATurn)
{
    std::unique_ptr<DshMcpRelay> relay = DshMcpRelay::start();
    EXPECT_EQ(relay->endpoint().host(), "127.0.0.1");
    EXPECT_EQ(relay->endpoint().path(), "/mcp");
    // Each start mints a different token, so the token of one relay does not open another.
    EXPECT_NE(relay->token(), DshMcpRelay::start()->token());
    RelayCaller caller(*relay);

    // The body is not JSON, yet the answer is 401: the bearer is judged before the body is.
    EXPECT_EQ(caller.post("not even json", QString("")).status, 401);
    const RelayExchange wrong = caller.post(rpc(1, "tools/list"), QString("0123"));
    EXPECT_EQ(wrong.status, 401);
    EXPECT_TRUE(wrong.body.isEmpty());
    // The default token is valid here, so the refusal is about the method alone.
    EXPECT_EQ(caller.post({}, std::nullopt, "PUT").status, 405);

    const Json init = caller.post(rpc(1, "initialize", {{"protocolVersion", "2025-06-18"}})).json();
    EXPECT_EQ(init["result"]["protocolVersion"], "2025-06-18");
    EXPECT_EQ(init["result"]["capabilities"], (Json{{"tools", {{"listChanged", true}}}}));
    EXPECT_EQ(init["result"]["serverInfo"]["name"], "halvorn-relay");
    // No version was asked for, so the relay names its own default. The request above got back the
    // version it had sent.
    EXPECT_EQ(caller.post(rpc(2, "initialize")).json()["result"]["protocolVersion"], "2025-03-26");
    const RelayExchange initialized = caller.post(notification("notifications/initialized"));
    EXPECT_EQ(initialized.status, 202);
    EXPECT_TRUE(initialized.body.isEmpty());
    EXPECT_EQ(caller.post(rpc(3, "tools/list")).json()["result"]["tools"], Json::array());
    const Json call = caller.post(rpc(4, "tools/call", {{"name", "send_file"}})).json();
    EXPECT_EQ(call["id"], 4);
    EXPECT_EQ(call["error"], (Json{{"code", -32000}, {"message", "no active turn"}}));
    EXPECT_FALSE(runTask(relay->waitToolsSynced(3s))) << "no upstream: false at once";
    // The empty list the relay made up itself does not count as a known list, so the count is
    // absent and not 0.
    EXPECT_EQ(relay->toolCount(), std::nullopt);
}

// Handshake messages sent before an upstream exists are kept and delivered to it ahead of the
// first real request. The test also pins which of the two tokens goes with which method.
TEST(DshMcpRelayTest, ReplaysTheHandshakeAndPicksTheBearer)
{
    std::unique_ptr<DshMcpRelay> relay = DshMcpRelay::start();
    RelayCaller caller(*relay);
    caller.post(rpc(1, "initialize", {{"protocolVersion", "first"}}));
    caller.post(notification("notifications/initialized"));
    caller.post(rpc(2, "initialize", {{"protocolVersion", "second"}}));
    RecordingUpstream upstream;
    relay->setUpstream(upstream.surface("turn", QString("listing")));

    // The replay happens inside this call, but its answers stay within the relay: the caller sees
    // id 5, its own.
    EXPECT_EQ(caller.post(rpc(5, "tools/call", {{"name", "x"}})).json()["id"], 5);
    // The second initialize displaced the first and took its place at the end. What was kept is
    // therefore the notification followed by the newer initialize, and the call comes after both.
    ASSERT_EQ(upstream.methods(), (QStringList{"notifications/initialized", "initialize", "tools/call"}));
    EXPECT_EQ(upstream.seen[1].body["params"]["protocolVersion"], "second") << "the later initialize replaced the first";
    EXPECT_EQ(upstream.seen[2].authorization, "Bearer turn");
    caller.post(rpc(6, "tools/list"));
    EXPECT_EQ(upstream.seen.back().authorization, "Bearer listing");
    // Three messages came with the first call, and the listing added just one.
    EXPECT_EQ(upstream.seen.size(), 4u) << "the handshake is replayed once per upstream";

    // A refused bearer is tried once more with the other token.
    upstream.seen.clear();
    // Refuses every bearer but the turn token, so a listing, which starts with the listing token,
    // succeeds on its second try.
    upstream.answer = [](const Json& body, const QByteArray& authorization) -> Task<HttpResponse> {
        if (authorization != "Bearer turn") co_return HttpResponse::empty(401);
        co_return HttpResponse::json(200, QByteArray::fromStdString(Json{{"jsonrpc", "2.0"}, {"id", body["id"]}, {"result", {{"tools", Json::array({1, 2})}}}}.dump()));
    };
    const Json listed = caller.post(rpc(7, "tools/list")).json();
    EXPECT_EQ(listed["result"]["tools"].size(), 2u);
    ASSERT_EQ(upstream.seen.size(), 2u);
    EXPECT_EQ(upstream.seen[0].authorization, "Bearer listing");
    EXPECT_EQ(upstream.seen[1].authorization, "Bearer turn");
    // An answered tools/list is what marks the tools as synced. Its array had two entries, hence
    // the count of 2 below.
    EXPECT_TRUE(runTask(relay->waitToolsSynced(3s)));
    EXPECT_EQ(relay->toolCount(), 2);
}

// Requests and notifications fail differently. A request gets a JSON-RPC error under its own id,
// while a notification has no id to answer to and can report trouble through its HTTP status
// alone.
TEST(DshMcpRelayTest, NotificationsKeepTheirStatusAndFailuresCarryTheRequestId)
{
    std::unique_ptr<DshMcpRelay> relay = DshMcpRelay::start();
    RelayCaller caller(*relay);
    RecordingUpstream upstream;
    upstream.answer = [](const Json& body, const QByteArray&) -> Task<HttpResponse> {
        const std::string method = body.value("method", std::string());
        // rfind from position 0 is a starts-with test, so every notification gets 202 and no other
        // method does.
        if (method.rfind("notifications/", 0) == 0) co_return HttpResponse::empty(202);
        if (method == "tools/list") co_return HttpResponse::text(500, "boom");
        co_return HttpResponse::empty(404);
    };
    relay->setUpstream(upstream.surface("turn"));

    const RelayExchange initialized = caller.post(notification("notifications/initialized"));
    EXPECT_EQ(initialized.status, 202);
    EXPECT_TRUE(initialized.body.isEmpty()) << "a notification never gets a JSON-RPC answer";
    const RelayExchange cancelled = caller.post(notification("notifications/cancelled"));
    EXPECT_EQ(cancelled.status, 202);
    const RelayExchange refused = caller.post(notification("notifications/refused"));
    EXPECT_EQ(refused.status, 202);

    const Json failed = caller.post(rpc(7, "tools/list")).json();
    EXPECT_EQ(failed["id"], 7);
    // The upstream's status goes into the message, while its body, "boom", does not.
    EXPECT_EQ(failed["error"]["message"], "halvorn tool surface answered 500");
    EXPECT_EQ(caller.post("{not json").json()["id"], Json()) << "null only for a body that is not JSON-RPC";

    // From here the upstream cannot be reached, so the relay has no status to pass on and must
    // produce the failure itself.
    upstream.server.close();
    const Json unreachable = caller.post(rpc(8, "tools/call", {{"name", "x"}})).json();
    EXPECT_EQ(unreachable["id"], 8);
    EXPECT_EQ(unreachable["error"]["code"], -32000);
    EXPECT_GE(caller.post(notification("notifications/progress")).status, 400);
}

// Two requests hang at the same upstream while virtual time passes. The listing is cut off at ten
// seconds, and the call stays open until the upstream answers.
TEST(DshMcpRelayTest, OnlyToolCallsMayWaitLongerThanTenSeconds)
{
    VirtualClock clock;
    // In force before the relay starts, so that advancing the clock can run out the relay's time
    // limits without real waiting.
    ScopedClock use(clock);
    std::unique_ptr<DshMcpRelay> relay = DshMcpRelay::start();
    RelayCaller caller(*relay);
    RecordingUpstream upstream;
    Completer<void> release;
    upstream.answer = [release](const Json& body, const QByteArray&) -> Task<HttpResponse> {
        auto waiting = release.future();
        co_await std::move(waiting);
        co_return HttpResponse::json(200, QByteArray::fromStdString(Json{{"jsonrpc", "2.0"}, {"id", body["id"]}, {"result", {{"content", Json::array()}}}}.dump()));
    };
    caller.post(rpc(1, "initialize"));
    relay->setUpstream(upstream.surface("turn"));
    // With no answer function the upstream replies at once, so the ping below can finish. It also
    // gets the replay of initialize out of the way before answers are held back.
    upstream.answer = nullptr;
    caller.post(rpc(2, "ping"));
    // The completer is captured by value, yet completing the test's own copy releases every
    // waiting handler, so the copies share their state.
    upstream.answer = [release](const Json& body, const QByteArray&) -> Task<HttpResponse> {
        auto waiting = release.future();
        co_await std::move(waiting);
        co_return HttpResponse::json(200, QByteArray::fromStdString(Json{{"jsonrpc", "2.0"}, {"id", body["id"]}, {"result", {{"content", Json::array()}}}}.dump()));
    };
    std::optional<HttpClientResponse> listed;
    std::optional<HttpClientResponse> called;
    const QByteArray listBody = rpc(3, "tools/list");
    const QByteArray callBody = rpc(4, "tools/call", Json{{"name", "ask"}});
    // The coroutine reaches its captures through the lambda object, so the lambda is kept as a
    // named local that lives as long as its task does.
    auto listing = [&]() -> Task<void> {
        auto sending = caller.postLater(listBody);
        listed = co_await std::move(sending);
    };
    auto calling = [&]() -> Task<void> {
        auto sending = caller.postLater(callBody);
        called = co_await std::move(sending);
    };
    auto l = listing();
    auto c = calling();
    // Initialize and ping make two, the listing and the call make four. The clock must not move
    // before both are waiting upstream, or the limit could pass for a request not yet sent.
    ASSERT_TRUE(spinUntil([&] { return upstream.seen.size() == 4; }));
    clock.advance(10'000);
    ASSERT_TRUE(spinUntil([&] { return listed.has_value(); }));
    const Json cut = json::tryParse(listed->body.toStdString()).value_or(Json());
    EXPECT_EQ(cut["id"], 3);
    EXPECT_EQ(cut["error"]["message"], "halvorn tool surface did not answer within 10 s");
    // Ten more minutes, 610 seconds in all for the call. Events are processed next, so that an
    // early cut-off would have a chance to show before the check.
    clock.advance(10 * 60'000);
    testsupport::processEvents();
    EXPECT_FALSE(called.has_value()) << "a tool may wait for its owner";
    release.complete();
    ASSERT_TRUE(spinUntil([&] { return called.has_value(); }));
    EXPECT_EQ(json::tryParse(called->body.toStdString()).value_or(Json())["id"], 4);
}

// A client that holds a GET stream open is told to list the tools again when the upstream's
// endpoint changes. New tokens for the same endpoint keep the earlier sync result.
TEST(DshMcpRelayTest, TellsItsStreamsWhenTheSurfaceMoves)
{
    std::unique_ptr<DshMcpRelay> relay = DshMcpRelay::start();
    HttpClient http(HttpClientOptions{.proxy = QNetworkProxy(QNetworkProxy::NoProxy)});
    HttpRequestOptions open = HttpRequestOptions::get(relay->endpoint().toString());
    open.headers.set("authorization", ("Bearer " + relay->token()).toUtf8());
    std::unique_ptr<HttpResponseStream> stream = runTask(http.openStream(std::move(open)));
    EXPECT_EQ(stream->status(), 200);
    EXPECT_EQ(stream->headers().value("content-type"), "text/event-stream");
    EXPECT_EQ(stream->headers().value("cache-control"), "no-cache");
    QByteArray seen = runTask(stream->next()).value_or(QByteArray());
    // A line that starts with a colon is a comment in an event stream. It proves the stream is
    // live without delivering an event.
    EXPECT_EQ(seen, ": connected\n\n");

    RecordingUpstream upstream;
    relay->setUpstream(upstream.surface("a"));
    // Going from no upstream to a first one already counts as a move.
    seen = runTask(stream->next()).value_or(QByteArray());
    EXPECT_EQ(seen, "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/tools/list_changed\"}\n\n");

    // The same endpoint with new tokens: no event, and the sync result stays.
    upstream.answer = [](const Json& body, const QByteArray&) -> Task<HttpResponse> {
        co_return HttpResponse::json(200, QByteArray::fromStdString(Json{{"jsonrpc", "2.0"}, {"id", body["id"]}, {"result", {{"tools", Json::array()}}}}.dump()));
    };
    // Gives the relay a list from this upstream, so there is a sync result that the token change
    // below could lose.
    RelayCaller(*relay).post(rpc(1, "tools/list"));
    relay->setUpstream(upstream.surface("b"));
    EXPECT_TRUE(runTask(relay->waitToolsSynced(1s)));
    // A second server listens on a port of its own, so its endpoint differs and the streams are
    // told.
    RecordingUpstream other;
    relay->setUpstream(other.surface("c"));
    seen = runTask(stream->next()).value_or(QByteArray());
    EXPECT_TRUE(seen.contains("list_changed")) << seen.constData();
    EXPECT_TRUE(relay->holdsToolList()) << "the cached list survives a switch";
    relay->close();
}

// The harness's side through the official SDK client: a failed call comes back with its own
// id at once, so the client does not wait out its own time-out.
TEST(DshMcpRelayTest, TheSdkClientListsAgainAndGetsItsFailuresAtOnce)
{
    // Node and the SDK are optional on a developer's machine, so their absence skips the test and
    // does not fail it.
    if (!dsh_testing::mcpLoaderAvailable()) GTEST_SKIP() << "needs node and scripts/install-mcp-sdk.sh";
    std::unique_ptr<DshMcpRelay> relay = DshMcpRelay::start();
    testsupport::TempDir dir;
    ASSERT_TRUE(QFile::copy(QStringLiteral(DSH_MCP_LOADER), dir.file("loader.mjs")));
    // Node looks for packages in a node_modules directory beside the script, so the SDK is linked
    // in next to the copied loader.
    ASSERT_TRUE(QFile::link(QStringLiteral(DSH_MCP_SDK_DIR), dir.file("node_modules")));
    QProcess loader;
    loader.start(QStandardPaths::findExecutable("node"),
                 {dir.file("loader.mjs"), relay->endpoint().toString(), "Bearer " + relay->token()});
    QList<Json> lines;
    QByteArray pending;
    // Output arrives in arbitrary pieces. Complete lines are parsed and appended, and an
    // unfinished tail waits in pending for the next read. A line that is not JSON still counts, as
    // a null entry.
    auto read = [&] {
        pending += loader.readAllStandardOutput();
        while (pending.contains('\n')) {
            const qsizetype at = pending.indexOf('\n');
            lines.append(json::tryParse(pending.left(at).toStdString()).value_or(Json()));
            pending.remove(0, at + 1);
        }
    };
    ASSERT_TRUE(spinUntil([&] { read(); return lines.size() >= 1; }, 60'000)) << loader.readAllStandardError().constData();
    // The client connected while no upstream was set, so it saw the relay's own empty list.
    EXPECT_EQ(lines[0], (Json{{"event", "connected"}, {"tools", Json::array()}}));

    std::unique_ptr<LocalMcpServer> server = LocalMcpServer::start();
    const QString token = mintMcpToken();
    const QString listing = mintMcpToken();
    server->grant(token, [](QString, Json) -> Task<QString> { co_return QString("Sent"); });
    server->grantListing(listing);
    HostToolSurface surface;
    surface.endpoint = server->endpoint();
    surface.token = token;
    surface.listingToken = listing;
    // Nothing is written to the loader here: the relay's change notice alone makes the client list
    // again and print the next line.
    relay->setUpstream(surface);
    ASSERT_TRUE(spinUntil([&] { read(); return lines.size() >= 2; }, 60'000));
    EXPECT_EQ(lines[1]["event"], "listed");
    EXPECT_GT(lines[1]["tools"].size(), 5u);
    EXPECT_TRUE(runTask(relay->waitToolsSynced(1s)));

    // The loader takes one command per line. The newline is a separate literal because a raw
    // string would keep the backslash as text.
    loader.write(R"({"id": 1, "call": "send_file", "arguments": {"path": "/tmp/x"}})" "\n");
    ASSERT_TRUE(spinUntil([&] { read(); return lines.size() >= 3; }, 60'000));
    EXPECT_EQ(lines[2]["id"], 1);
    EXPECT_EQ(lines[2]["result"]["content"][0]["text"], "Sent");

    // With the server gone, the call must come back as an error under id 2, not leave the client
    // waiting.
    server->close();
    loader.write(R"({"id": 2, "call": "send_file", "arguments": {}})" "\n");
    ASSERT_TRUE(spinUntil([&] { read(); return lines.size() >= 4; }, 60'000));
    EXPECT_EQ(lines[3]["id"], 2);
    EXPECT_EQ(lines[3]["code"], -32000) << lines[3].dump();
    loader.kill();
    // Waits for the killed process to end before its QProcess and the temporary directory are
    // destroyed.
    loader.waitForFinished();
}

} // namespace
