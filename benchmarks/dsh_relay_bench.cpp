// The harness host against bare baselines in the same run:
// - "tools/call" round trips through the harness's MCP relay to the app's tool server, against
//   the same client calling that server directly; counters relay_per_s / direct_per_s and
//   ratio = direct / relay (the relay's slowdown); once with our HTTP client, once with the
//   official MCP SDK client under node, as the harness calls (skipped without node and the SDK);
// - 100,000 event frames through one turn's collection (a whole turn on an in-process harness),
//   against a bare QWebSocket reading the same frames; counters turn_ms / bare_ms and
//   ratio = turn / bare.

#include "app/core/services/local_agent/dsh_host.h"
#include "app/core/services/local_agent/dsh_mcp_relay.h"
#include "app/features/local_agents/logic/mcp/mcp_server.h"
#include "benchmarks/support/bench_loop.h"
#include "platform/http/http_client.h"
#include "platform/json/json.h"
#include "platform/http_server/http_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

using DshBenchClock = std::chrono::steady_clock;

double dshBenchSeconds(DshBenchClock::time_point start)
{
    return std::chrono::duration<double>(DshBenchClock::now() - start).count();
}

// Calls go out one at a time, each waited for before the next is sent, so the result reflects
// round-trip time and not concurrent throughput: 2,000 calls in 4 s give 500 per second.
double dshBenchCalls(HttpClient& client, const QString& url, const QByteArray& token, int calls)
{
    const QByteArray body =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"send_message","arguments":{"text":"hi"}}})";
    const auto start = DshBenchClock::now();
    for (int i = 0; i < calls; ++i) {
        // The options are rebuilt on every pass because send takes them by move; only the body
        // bytes are prepared once, ahead of the clock.
        HttpRequestOptions post;
        post.method = "POST";
        post.path = url;
        post.body = body;
        post.headers.set("content-type", "application/json");
        post.headers.set("authorization", "Bearer " + token);
        benchmark::DoNotOptimize(benchsupport::wait(client.send(std::move(post))).body.size());
    }
    return calls / dshBenchSeconds(start);
}

void BM_RelayToolCallsVsDirect(benchmark::State& state)
{
    benchsupport::ensureApp();
    auto server = LocalMcpServer::start(std::nullopt, QProcessEnvironment());
    const QString token = mintMcpToken();
    // The tool answers at once with a fixed text, so the measured time is nearly all transport and
    // protocol handling.
    server->grant(token, [](QString, Json) -> Task<QString> { co_return QStringLiteral("Sent to the current conversation."); });
    std::unique_ptr<DshMcpRelay> relay = DshMcpRelay::start();
    HostToolSurface surface;
    surface.endpoint = server->endpoint();
    surface.token = token;
    // The relay has its own endpoint and token for clients; the surface gives it the server's
    // endpoint and token to forward with. It must be set before the first relayed call.
    relay->setUpstream(surface);
    // A system proxy must not sit between the client and the local servers, as it would distort
    // both sides.
    HttpClient client({.proxy = QNetworkProxy(QNetworkProxy::NoProxy)});
    const int calls = benchsupport::workload(2'000);
    for (auto _ : state) {
        const double relayed = dshBenchCalls(client, relay->endpoint().toString(), relay->token().toUtf8(), calls);
        const double direct = dshBenchCalls(client, server->endpoint().toString(), token.toUtf8(), calls);
        state.counters["relay_per_s"] = relayed;
        state.counters["direct_per_s"] = direct;
        // Above 1 means the relay is slower: 3,000 direct against 1,500 relayed calls per second
        // gives 2. Counters are assigned, not summed, so the last iteration's values are the ones
        // reported.
        state.counters["ratio"] = direct / relayed;
    }
}
BENCHMARK(BM_RelayToolCallsVsDirect)->Unit(benchmark::kMillisecond)->Iterations(3);

// Calls per second of the SDK client's session (its connect and listing excluded); 0 on failure.
double dshBenchSdkCalls(const QString& script, const QString& url, const QString& token, int calls)
{
    const Json call = Json::array({Json{{"name", "send_message"}, {"arguments", {{"text", "hi"}}}}});
    QProcess node;
    node.start(QStandardPaths::findExecutable("node"),
               {script, url, "Bearer " + token, QString::fromStdString(call.dump()), QString::number(calls)});
    // The tool server and the relay answer on this thread's event loop.
    benchsupport::spinUntil([&] { return node.state() == QProcess::NotRunning; }, 600'000);
    // Output that does not parse becomes a null value. That, a report holding "error" and a report
    // lacking "callMs" all leave ms at 0, which the return turns into the failure value without
    // dividing by it.
    const Json report = json::tryParse(node.readAllStandardOutput().trimmed().toStdString()).value_or(Json());
    const double ms = report.is_object() && !report.contains("error") ? report.value("callMs", 0.0) : 0.0;
    return ms > 0 ? calls / (ms / 1000) : 0;
}

void BM_SdkClientToolCallsThroughTheRelayVsDirect(benchmark::State& state)
{
    benchsupport::ensureApp();
    if (QStandardPaths::findExecutable("node").isEmpty() || !QFileInfo::exists(DSH_BENCH_MCP_SDK_DIR)) {
        state.SkipWithError("needs node and the MCP SDK (scripts/install-mcp-sdk.sh)");
        return;
    }
    // Node finds the SDK beside the script it runs.
    QTemporaryDir folder;
    // The folder lives until the benchmark returns, since every node run loads the script and the
    // linked modules from it.
    const QString script = folder.filePath("mcp_client.mjs");
    QFile::copy(DSH_BENCH_MCP_CLIENT, script);
    QFile::link(DSH_BENCH_MCP_SDK_DIR, folder.filePath("node_modules"));
    auto server = LocalMcpServer::start(std::nullopt, QProcessEnvironment());
    const QString token = mintMcpToken();
    server->grant(token, [](QString, Json) -> Task<QString> { co_return QStringLiteral("Sent to the current conversation."); });
    std::unique_ptr<DshMcpRelay> relay = DshMcpRelay::start();
    HostToolSurface surface;
    surface.endpoint = server->endpoint();
    surface.token = token;
    relay->setUpstream(surface);
    const int calls = benchsupport::workload(2'000);
    for (auto _ : state) {
        const double relayed = dshBenchSdkCalls(script, relay->endpoint().toString(), relay->token(), calls);
        const double direct = dshBenchSdkCalls(script, server->endpoint().toString(), token, calls);
        // Zero marks a failed run, so stopping here also keeps the ratio from dividing by zero.
        if (relayed <= 0 || direct <= 0) {
            state.SkipWithError("the SDK client failed");
            return;
        }
        state.counters["relay_per_s"] = relayed;
        state.counters["direct_per_s"] = direct;
        state.counters["ratio"] = direct / relayed;
    }
}
BENCHMARK(BM_SdkClientToolCallsThroughTheRelayVsDirect)->Unit(benchmark::kMillisecond)->Iterations(1);

// A harness in this process: it answers the turn's RPCs and, on the prompt, sends its frames
// and the turn's end to every event socket.
class DshBenchHarness {
public:
    explicit DshBenchHarness(int frames) : frames_(frames)
    {
        // ws_ never listens on a port itself: http_ accepts the connection and passes the socket
        // over when the path matches, so RPCs and events share one origin.
        http_.setUpgradeHandler([](const HttpRequest& head) { return head.path == "/api/events.mux"; },
                                [this](QTcpSocket* socket, const HttpRequest&) { ws_.handleConnection(socket); });
        QObject::connect(&ws_, &QWebSocketServer::newConnection, [this] {
            while (QWebSocket* socket = ws_.nextPendingConnection()) sockets_.emplace_back(socket);
        });
        // Listening starts last, once all members exist and both handlers are in place, so no
        // request can meet a half-built harness.
        http_.listen();
    }
    QString origin() const { return http_.origin(); }
    // Sockets are added but never removed, so a rise in this count shows that a new connection has
    // been accepted.
    size_t socketCount() const { return sockets_.size(); }
    void sendFrames(const QString& session)
    {
        // Both messages are serialised once, before the loops, so sending 100,000 frames does not
        // also cost 100,000 JSON dumps.
        const QString frame = QString::fromStdString(
            Json{{"method", "session/event"},
                 {"payload", {{"sessionId", session.toStdString()},
                              {"event", {{"type", "assistant/message"},
                                         {"data", {{"message", {{"content", {{{"type", "text"}, {"text", "a line of the reply"}}}}}}}}}}}}}
                .dump());
        const QString end = QString::fromStdString(
            Json{{"method", "session/event"},
                 {"payload", {{"sessionId", session.toStdString()}, {"event", {{"type", "turn/end"}, {"data", {{"reason", {{"kind", "completed"}}}}}}}}}}
                .dump());
        for (auto& socket : sockets_) {
            for (int i = 0; i < frames_; ++i) socket->sendTextMessage(frame);
            // The end message follows the frames on each socket, so a socket receives frames_ + 1
            // messages.
            socket->sendTextMessage(end);
        }
    }

private:
    Task<HttpResponse> handle(HttpRequest request)
    {
        // Dropping the five characters of "/api/" leaves the RPC name: "/api/session.prompt"
        // becomes "session.prompt". Names not handled below still get a successful reply with an
        // empty object.
        const std::string method = request.path.mid(5).toStdString();
        Json value = Json::object();
        if (method == "host.describe") value = Json{{"version", "bench"}};
        if (method == "session.create") value = Json{{"sessionId", "s-" + std::to_string(++sessions_)}};
        if (method == "session.prompt") {
            // The session is taken to be the one created last, not read from the request, so this
            // harness suits one turn at a time.
            const std::string session = "s-" + std::to_string(sessions_);
            // The zero timer sends the frames from a later pass of the event loop, so the prompt's
            // handler can return its reply without first queuing them all.
            QTimer::singleShot(0, [this, session] { sendFrames(QString::fromStdString(session)); });
        }
        co_return HttpResponse::json(200, QByteArray::fromStdString(Json{{"result", {{"ok", true}, {"value", value}}}}.dump()));
    }

    int frames_;
    int sessions_ = 0;
    HttpServer http_{[this](HttpRequest request) { return handle(std::move(request)); }};
    QWebSocketServer ws_{"bench", QWebSocketServer::NonSecureMode};
    // Declared after ws_ so that it is destroyed first: the server is the Qt parent of these
    // sockets, and would otherwise delete them before their unique_ptrs did.
    std::vector<std::unique_ptr<QWebSocket>> sockets_;
};

// Times a whole turn through the host, its RPCs and connection included, then the same number of
// frames read by a plain socket that is already open.
void BM_TurnCollectionVsBareSocket(benchmark::State& state)
{
    benchsupport::ensureApp();
    const int frames = benchsupport::workload(100'000);
    DshBenchHarness harness(frames);
    // Set before the host is created, to point it at the harness in this process; the variable is
    // process-wide, hence the unset at the end.
    qputenv("HALVORN_DSH_URL", harness.origin().toUtf8());
    const DeepseekHarnessHost host;
    for (auto _ : state) {
        HostRunRequest request;
        request.cwd = "/tmp";
        request.prompt = "go";
        const auto turnStart = DshBenchClock::now();
        const HostTurn turn = benchsupport::wait(host.run(request));
        const double turnMs = dshBenchSeconds(turnStart) * 1000;
        // The expected text is a single line although every frame carries that line: the turn must
        // not join the repeats.
        if (turn.text != QString("a line of the reply")) state.SkipWithError("the turn did not collect its reply");
        // Runs after the turn's clock has stopped, so its cost falls on neither side.
        DshInstances::shutdown();

        QWebSocket bare;
        bare.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        int received = 0;
        QObject::connect(&bare, &QWebSocket::textMessageReceived, [&](const QString& text) {
            // Frames are decoded here as well as counted, so bare_ms includes the cost of
            // decoding.
            benchmark::DoNotOptimize(DshMuxChannel::decodeFrame(text).size());
            ++received;
        });
        bool open = false;
        QObject::connect(&bare, &QWebSocket::connected, [&] { open = true; });
        const size_t before = harness.socketCount();
        bare.open(QUrl(harness.origin().replace("http://", "ws://") + "/api/events.mux"));
        // Both ends are awaited because the client may report the connection before the harness
        // has stored its socket. sendFrames reaches only stored sockets, so frames sent too early
        // would miss this one and the count below would never be reached.
        benchsupport::spinUntil([&] { return open && harness.socketCount() > before; });
        const auto bareStart = DshBenchClock::now();
        harness.sendFrames("s-bare");
        // The extra one is the turn's end message: 100,000 frames make 100,001 messages.
        benchsupport::spinUntil([&] { return received == frames + 1; });
        const double bareMs = dshBenchSeconds(bareStart) * 1000;
        bare.close();
        state.counters["turn_ms"] = turnMs;
        state.counters["bare_ms"] = bareMs;
        state.counters["ratio"] = turnMs / bareMs;
    }
    qunsetenv("HALVORN_DSH_URL");
}
BENCHMARK(BM_TurnCollectionVsBareSocket)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
