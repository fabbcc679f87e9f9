// The connector catalogue as the create-agent page reads it: the service's bytes of 200
// connectors (texts in three languages, features and notes) parsed and read into connectors for
// one language, against parsing the same bytes with the bare JSON library. Counters:
// catalogue_us, bare_json_us (per parse) and ratio = catalogue_us / bare_json_us.
#include "app/features/agents_cloud/data/connector_dto.h"
#include "platform/json/json.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

namespace {

// Also the number the benchmark expects back from the parser, so a connector that gets dropped is
// noticed.
constexpr int kCatalogueBenchConnectors = 200;

// A braced list whose entries are all pairs starting with a string becomes a JSON object, so this
// gives language tags mapped to texts. ordered_json keeps them in the order written.
nlohmann::ordered_json catalogueBenchTexts(const std::string& en, const std::string& zh, const std::string& ja)
{
    return {{"en", en}, {"zh-Hans", zh}, {"ja", ja}};
}

// The body of GET "/agents/connectors" as the service sends it.
std::string catalogueBenchBytes()
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (int i = 0; i < kCatalogueBenchConnectors; ++i) {
        const std::string n = std::to_string(i);
        // The outer pairs make an object, while the inner lists of three plain strings become
        // arrays. Japanese is absent here, unlike in the names and summaries.
        nlohmann::ordered_json features = {{"en", {"Reads the chat " + n, "Answers in threads", "Posts moments"}},
                                           {"zh-Hans", {"读取聊天 " + n, "在话题中回复", "发布动态"}}};
        // Every seventh connector from 0 on is official, 29 of the 200, so both values of the flag
        // occur.
        list.push_back({{"id", "connector-" + n},
                        {"owner", "maker" + n},
                        {"repo", "agent-bridge-" + n},
                        {"official", i % 7 == 0},
                        {"agent_icon_url", "https://cdn.example.org/icons/" + n + ".png"},
                        {"install_command", "npx agent-bridge-" + n + "@latest connect --code {code}"},
                        {"agent_name", catalogueBenchTexts("Bridge " + n, "桥接 " + n, "ブリッジ " + n)},
                        {"summary", catalogueBenchTexts("Connects agent platform number " + n + " to your chats.",
                                                        "把第 " + n + " 号智能体平台接入聊天。", "エージェント " + n + " をつなぎます。")},
                        {"features", features},
                        {"notes", {{"en", {"Needs Node.js 20 or newer"}}}}});
    }
    // Wraps the list in the envelope the benchmark later unpacks through data and connectors. dump
    // without an indent gives compact text.
    return nlohmann::ordered_json{{"code", 0}, {"data", {{"connectors", list}}}}.dump();
}

// Microseconds since the given moment, with their fraction.
double catalogueBenchMicros(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - from).count();
}

// The bytes are built once before the loop, and both sides parse that same string in each
// iteration, so the ratio shows what reading into connectors adds to plain parsing.
void BM_ConnectorCatalogueAgainstBareJson(benchmark::State& state)
{
    const std::string bytes = catalogueBenchBytes();
    const QString tag = QStringLiteral("en");
    double ours = 0;
    double bare = 0;
    int64_t parses = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        const Json envelope = Json::parse(bytes);
        const QList<AgentConnector> connectors = AgentConnector::parseList(envelope["data"]["connectors"], tag);
        // The clock is read before the check and before the parsed values are destroyed, so
        // neither is part of the measured time; the bare side below stops at the same point.
        ours += catalogueBenchMicros(t0);
        // A parser that skipped entries would have less to do and look faster than it is, so a
        // short list marks the run as failed.
        if (connectors.size() != kCatalogueBenchConnectors) state.SkipWithError("connectors were dropped");
        benchmark::DoNotOptimize(connectors.size());
        t0 = std::chrono::steady_clock::now();
        const nlohmann::json plain = nlohmann::json::parse(bytes);
        bare += catalogueBenchMicros(t0);
        benchmark::DoNotOptimize(plain.size());
        ++parses;
    }
    // Totals over the number of parses: 3,000 µs in 10 parses give 300. The guard keeps a run
    // without iterations from dividing by zero.
    state.counters["catalogue_us"] = parses > 0 ? ours / double(parses) : 0;
    state.counters["bare_json_us"] = parses > 0 ? bare / double(parses) : 0;
    state.counters["ratio"] = bare > 0 ? ours / bare : 0;
    state.counters["bytes"] = double(bytes.size());
}
BENCHMARK(BM_ConnectorCatalogueAgainstBareJson)->Unit(benchmark::kMicrosecond);

} // namespace
