// The tool server and the page extraction against bare baselines in the same run:
// - "tools/call" round trips over loopback through the tool server, against the same HTTP
//   server answering a fixed JSON body (the client, connection and JSON cost is shared);
// - extracting readable text from a 2 MiB article page, against the HTML parser's parse alone.
// Counters: calls_per_s / bare_per_s and ratio = bare / tool (tool-call slowdown);
// extract_ms / parse_ms and ratio = extract / parse.

#include "app/features/local_agents/logic/eyes/page_extractor.h"
#include "app/features/local_agents/logic/mcp/mcp_server.h"
#include "benchmarks/support/bench_loop.h"
#include "platform/http/http_client.h"
#include "platform/http_server/http_server.h"

#include <QNetworkProxy>

#include <benchmark/benchmark.h>

#include <gumbo.h>

#include <chrono>

namespace {

using McpBenchClock = std::chrono::steady_clock;

double mcpBenchSeconds(McpBenchClock::time_point start)
{
    return std::chrono::duration<double>(McpBenchClock::now() - start).count();
}

QByteArray mcpBenchCallBody()
{
    return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"send_message","arguments":{"text":"hi"}}})";
}

// Calls run strictly one after another, each waiting for its answer before the next is sent. The
// rate is therefore the inverse of the mean round trip, not the throughput under parallel load:
// 2,000 calls in 0.5 s give 4,000 per second.
double mcpBenchRoundTrips(HttpClient& client, const QString& url, const QByteArray& token, int calls)
{
    const auto start = McpBenchClock::now();
    for (int i = 0; i < calls; ++i) {
        // The options are built anew for each call because `send` is handed them by move. Both
        // servers get the same headers and body, token included, so the cost of building a request
        // cancels out in the comparison.
        HttpRequestOptions post;
        post.method = "POST";
        post.path = url;
        post.body = mcpBenchCallBody();
        post.headers.set("content-type", "application/json");
        post.headers.set("authorization", "Bearer " + token);
        benchmark::DoNotOptimize(benchsupport::wait(client.send(std::move(post))).body.size());
    }
    return calls / mcpBenchSeconds(start);
}

void BM_ToolCallRoundTripsVsFixedAnswer(benchmark::State& state)
{
    benchsupport::ensureApp();
    auto server = LocalMcpServer::start(std::nullopt, QProcessEnvironment());
    const QString token = mintMcpToken();
    // The granted handler returns a constant at once, which leaves the server's own handling as
    // the thing being measured. The grant has to come before the first call, as the calls carry
    // this token.
    server->grant(token, [](QString, Json) -> Task<QString> { co_return QStringLiteral("Sent to the current conversation."); });
    // This answer has the same id and text as a real tool result, so that the replies of the two
    // servers are alike in shape and size.
    const QByteArray fixed =
        R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"Sent to the current conversation."}]}})";
    // The handler ignores the request, so any path and any token gets the fixed body.
    HttpServer bare([fixed](HttpRequest) -> Task<HttpResponse> { co_return HttpResponse::json(200, fixed); });
    bare.listen();
    // Without an explicit `NoProxy`, a proxy configured for the system or application could end up
    // in the loopback path.
    HttpClient client({.proxy = QNetworkProxy(QNetworkProxy::NoProxy)});
    const int calls = benchsupport::workload(2'000);
    for (auto _ : state) {
        const double tool = mcpBenchRoundTrips(client, server->endpoint().toString(), token.toUtf8(), calls);
        const double plain = mcpBenchRoundTrips(client, bare.origin() + QStringLiteral("/mcp"), token.toUtf8(), calls);
        // Each iteration overwrites the counters, so the figures shown come from the last one. At
        // 8,000 bare calls and 4,000 tool calls per second the ratio is 2: a tool call takes twice
        // as long.
        state.counters["calls_per_s"] = tool;
        state.counters["bare_per_s"] = plain;
        state.counters["ratio"] = plain / tool;
    }
}
BENCHMARK(BM_ToolCallRoundTripsVsFixedAnswer)->Unit(benchmark::kMillisecond)->Iterations(3);

// The text is ASCII, so its length in UTF-16 units equals its size in UTF-8 bytes. Sections are
// added whole until the target is reached, so the page ends slightly above it. A single `arg` call
// fills every `%1` of a section with the same number.
QString mcpBenchArticle()
{
    QString html = QStringLiteral("<html><head><title>Long read</title></head><body><nav><a href='/'>Home</a></nav><article>");
    int i = 0;
    while (html.size() < benchsupport::workload(2 * 1024 * 1024)) {
        html += QStringLiteral("<h2>Section %1</h2><p>Paragraph %1 with <a href='/ref/%1'>a reference</a> and "
                               "<b>bold</b> words, more words, and still more words to read.</p>"
                               "<ul><li>point one</li><li>point two</li></ul><table><tr><td>a</td><td>%1</td></tr></table>")
                    .arg(i++);
    }
    return html + QStringLiteral("</article><footer>bye</footer></body></html>");
}

// The extractor takes the `QString` and the parser the UTF-8 bytes; both exist before the loop, so
// the bare parse is not charged for a conversion. The article's links are root-relative, such as
// `/ref/3`, and have a full address only together with `base`.
void BM_ExtractArticleVsParseAlone(benchmark::State& state)
{
    const QString html = mcpBenchArticle();
    const QByteArray utf8 = html.toUtf8();
    const QUrl base(QStringLiteral("https://news.example/story"));
    for (auto _ : state) {
        auto start = McpBenchClock::now();
        benchmark::DoNotOptimize(extractReadable(html, base).text.size());
        const double extract = mcpBenchSeconds(start) * 1000.0;
        start = McpBenchClock::now();
        GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, utf8.constData(), size_t(utf8.size()));
        benchmark::DoNotOptimize(output->root);
        // Freeing the tree lies inside the timed span, so `parse_ms` covers the parse and its
        // cleanup. The options must be the ones used for parsing, because they carry the matching
        // deallocator.
        gumbo_destroy_output(&kGumboDefaultOptions, output);
        const double parse = mcpBenchSeconds(start) * 1000.0;
        state.counters["extract_ms"] = extract;
        state.counters["parse_ms"] = parse;
        state.counters["ratio"] = extract / parse;
    }
}
BENCHMARK(BM_ExtractArticleVsParseAlone)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
