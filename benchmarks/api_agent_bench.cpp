// The model-service agent's costs against bare baselines in the same run:
// - grep_project over a generated tree of 5,000 files (about 50 MB) against a bare scan of the
//   same files with the same regular-expression engine (read, decode, split, match);
// - a turn of 12 tool rounds against a loopback chat-completions endpoint, against bare HTTP
//   exchanges of the same request bodies with the same endpoint.
// Counters: tool_ms / bare_ms and ratio = tool / bare (turn_ms / bare_ms for the turn).

#include "app/core/services/local_agent/api_agent_tools.h"
#include "app/core/services/local_agent/api_model_host.h"
#include "app/core/services/local_agent/script_pattern.h"
#include "benchmarks/support/bench_loop.h"
#include "platform/http/http_client.h"
#include "platform/http_server/http_server.h"
#include "platform/secure_store/memory_secure_store.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

namespace {

using BenchClock = std::chrono::steady_clock;

// Two benchmarks add up the agent's time and the bare time separately over their passes and report
// averages and a ratio as counters. For the search, tree() generates the files once and bareScan
// looks for the pattern the tool is given. For the turn, a local server answers through answerChat
// and records the request bodies; the host has to run first, because the bare side replays what
// was recorded. The framework's own time covers both sides together, so only the counters tell
// them apart.
double msSince(BenchClock::time_point start)
{
    return std::chrono::duration<double, std::milli>(BenchClock::now() - start).count();
}

// dir owns the folder, so the files are deleted with the tree, which for the static one in tree()
// is at program exit.
struct GeneratedTree {
    QTemporaryDir dir;
    int files = 0;
};

// Source-like lines of about 10 KB per file; ten files carry the needle.
GeneratedTree& tree()
{
    // Built on the first call and kept for later ones. That first call writes the files, so it
    // belongs outside a timed section.
    static GeneratedTree t = [] {
        GeneratedTree g;
        g.files = benchsupport::workload(5'000);
        // The fixed seed gives the same text in every run, which keeps runs comparable.
        std::mt19937 random(7);
        const char* words[] = {"auto", "value", "return", "const", "widget", "layout", "message", "index", "count", "//"};
        for (int i = 0; i < g.files; ++i) {
            const QString folder = g.dir.filePath(QStringLiteral("src/m%1").arg(i % 50));
            QDir().mkpath(folder);
            QByteArray text;
            // Stops at the first line end at or past 10,000 bytes, so a file never ends in
            // mid-line and the needle gets a line of its own.
            while (text.size() < 10'000) {
                for (int w = 0; w < 10; ++w) text += QByteArray(words[random() % 10]) + ' ';
                text += '\n';
            }
            // With 5,000 files the step is 501, which picks files 0, 501 and so on up to 4,509,
            // ten in all. The added 1 keeps the divisor above zero below ten files, where every
            // file then gets a needle.
            if (i % (g.files / 10 + 1) == 0) text += "needle_" + QByteArray::number(i) + "\n";
            QFile f(folder + QStringLiteral("/f%1.cpp").arg(i));
            if (f.open(QIODevice::WriteOnly)) f.write(text);
        }
        return g;
    }();
    return t;
}

// Counts matching lines, not matches, so two needles on one line are one hit. A file that cannot
// be opened is skipped.
int bareScan(const QString& root, const ScriptPattern& pattern)
{
    int hits = 0;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (!f.open(QIODevice::ReadOnly)) continue;
        // A new decoder for each file, so a sequence cut off at the end of one cannot affect the
        // next.
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder.decode(f.readAll());
        for (const QString& line : text.split(QLatin1Char('\n')))
            if (pattern.matches(line)) ++hits;
    }
    return hits;
}

void BM_GrepProjectVsBareScan(benchmark::State& state)
{
    GeneratedTree& t = tree();
    const QString root = QDir(t.dir.path()).canonicalPath();
    const ApiAgentToolset tools(root, std::nullopt);
    auto compiled = ScriptPattern::compile(QStringLiteral("needle_[0-9]+"), {.caseless = true});
    // std::get throws if compile returned something other than a pattern, so a bad expression ends
    // the run before anything is timed.
    const ScriptPattern& pattern = std::get<ScriptPattern>(compiled);
    double toolMs = 0;
    double bareMs = 0;
    for (auto _ : state) {
        auto start = BenchClock::now();
        const QString result = tools.invokeNow(QStringLiteral("grep_project"), Json{{"pattern", "needle_[0-9]+"}});
        toolMs += msSince(start);
        benchmark::DoNotOptimize(result);
        start = BenchClock::now();
        benchmark::DoNotOptimize(bareScan(root, pattern));
        bareMs += msSince(start);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["files"] = t.files;
    state.counters["tool_ms"] = toolMs / n;
    state.counters["bare_ms"] = bareMs / n;
    // The ratio of the sums equals the ratio of the averages, and the floor keeps the divisor
    // above zero.
    state.counters["ratio"] = toolMs / std::max(bareMs, 1e-9);
}
BENCHMARK(BM_GrepProjectVsBareScan)->Unit(benchmark::kMillisecond)->Iterations(3);

constexpr int kToolRounds = 12;

// Tool calls until the request carries twelve tool results, then an answer.
Task<HttpResponse> answerChat(HttpRequest request)
{
    // A body that does not parse becomes an empty object, which counts as no results and is
    // answered with a tool call.
    const Json body = json::tryParse(request.body.toStdString()).value_or(Json::object());
    int results = 0;
    for (const Json& m : body.value("messages", Json::array()))
        if (m.value("role", "") == "tool") ++results;
    Json message = Json{{"role", "assistant"}, {"content", nullptr}};
    // The request itself tells the round, so the server keeps no count. Requests with 0 to 11
    // results get call_0 to call_11, and the thirteenth request, carrying 12, gets the final text.
    if (results < kToolRounds) {
        const std::string id = "call_" + std::to_string(results);
        message["tool_calls"] = Json::array(
            {Json{{"id", id}, {"type", "function"}, {"function", {{"name", "memory_read"}, {"arguments", R"({"path":"owner.md"})"}}}}});
    } else {
        message["content"] = "All done.";
    }
    Json answer = Json{{"id", "c"}, {"object", "chat.completion"},
                       {"choices", Json::array({Json{{"index", 0}, {"message", message}}})},
                       {"usage", {{"total_tokens", 10}}}};
    co_return HttpResponse::json(200, QByteArray::fromStdString(answer.dump()));
}

void BM_TurnOfTwelveToolRoundsVsBareExchanges(benchmark::State& state)
{
    benchsupport::ensureApp();
    QList<QByteArray> bodies;
    HttpServer server([&bodies](HttpRequest r) -> Task<HttpResponse> {
        // Recorded before the next line moves the request away.
        bodies.append(r.body);
        co_return co_await answerChat(std::move(r));
    });
    server.listen();
    QTemporaryDir support;
    QTemporaryDir project;
    ApiServiceStore store(support.path(), std::make_shared<MemorySecureStore>());
    ApiServiceConfig config;
    config.baseUrl = server.origin() + QStringLiteral("/v1");
    config.defaultModel = QStringLiteral("m");
    config.apiKey = QStringLiteral("sk-bench");
    // Far above what the answers report: 10 tokens each, so 130 for a turn of 13 requests.
    config.dailyTokenCap = 1'000'000'000;
    benchsupport::wait(store.write(QStringLiteral("openai_compatible"), config));
    auto host = ApiModelHost::openAiCompatible(store);

    double turnMs = 0;
    double bareMs = 0;
    for (auto _ : state) {
        // Drops the previous pass's bodies, including those its bare exchanges added.
        bodies.clear();
        HostRunRequest request;
        request.cwd = QDir(project.path()).canonicalPath();
        request.prompt = QStringLiteral("Look up what you know about the owner.");
        auto start = BenchClock::now();
        const HostTurn turn = benchsupport::wait(host->run(request));
        turnMs += msSince(start);
        if (turn.reply() != QStringLiteral("All done.")) state.SkipWithError("the turn did not finish");

        // A separate list, because the bare exchanges reach the same server and append to bodies
        // while this one is being walked.
        const QList<QByteArray> recorded = bodies;
        HttpClient client;
        // Restarted once the client exists, so making it is not counted.
        start = BenchClock::now();
        for (const QByteArray& body : recorded) {
            HttpRequestOptions post;
            post.method = "POST";
            post.path = config.baseUrl + QStringLiteral("/chat/completions");
            post.headers.add("content-type", "application/json; charset=utf-8");
            post.headers.add("authorization", "Bearer sk-bench");
            post.body = body;
            // Each exchange is awaited before the next is sent, so the bare side is sequential, as
            // the turn is when each request carries the results of the round before.
            benchmark::DoNotOptimize(benchsupport::wait(client.send(std::move(post))).body.size());
        }
        bareMs += msSince(start);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["turn_ms"] = turnMs / n;
    state.counters["bare_ms"] = bareMs / n;
    state.counters["ratio"] = turnMs / std::max(bareMs, 1e-9);
}
BENCHMARK(BM_TurnOfTwelveToolRoundsVsBareExchanges)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
