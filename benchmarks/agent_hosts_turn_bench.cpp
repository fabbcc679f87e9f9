// A Codex turn reading 200,000 "exec --json" event lines with an activity callback, and a
// Hermes turn reading 100,000 ACP reply chunks, each against a bare QProcess reading the same
// child's output, in the same run. Counters: turn_ms, bare_ms, lines and ratio.

#include "app/core/services/local_agent/codex_host.h"
#include "app/core/services/local_agent/hermes_host.h"
#include "benchmarks/support/bench_loop.h"
#include "platform/prefs/preference_store.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <stdexcept>

namespace {

const int kCodexLines = benchsupport::workload(200'000);
const int kHermesChunks = benchsupport::workload(100'000);

// A short write fails as well, since a cut-off script could not make the child print what the runs
// wait for.
void agentBenchWrite(const QString& path, const QByteArray& text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) throw std::runtime_error("cannot write the script");
}

// The start callback launches the child and feeds its input after the timer has begun, so process
// start-up is part of the baseline. The result is in milliseconds.
template <typename Start> double agentBenchBare(Start start, qsizetype expectedLines)
{
    QProcess bare;
    qsizetype lines = 0;
    // Counting newlines means a line split over two reads still counts once, when its end arrives.
    QObject::connect(&bare, &QProcess::readyReadStandardOutput, [&] { lines += bare.readAllStandardOutput().count('\n'); });
    QElapsedTimer timer;
    timer.start();
    start(bare);
    if (!benchsupport::spinUntil([&] { return lines >= expectedLines; })) throw std::runtime_error("bare run hung");
    // Taken before the kill, so ending the child is not part of the baseline.
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    bare.kill();
    bare.waitForFinished();
    return ms;
}

void BM_CodexTurnVsBareProcess(benchmark::State& state)
{
#ifndef CODEX_STAND_IN_DIR
    // With the error already set, the empty loop makes no pass.
    state.SkipWithError("the stand-in codex is built with the tests");
    for (auto _ : state) {
    }
#else
    benchsupport::ensureApp();
    QTemporaryDir dir;
    QTemporaryDir home;
    // The backslashes are literal characters in this raw string: the line is pasted into a JSON
    // string in exec.json, and parsing that file turns them back into plain quotes.
    const QByteArray line = R"({\"type\":\"item.started\",\"item\":{\"id\":\"c1\",\"type\":\"command_execution\",\"command\":\"ls\"}})";
    agentBenchWrite(dir.filePath("exec.json"),
                    "{\"repeat\": {\"line\": \"" + line + "\", \"count\": " + QByteArray::number(kCodexLines)
                        + "}, \"stdout\": [\"{\\\"type\\\":\\\"item.completed\\\",\\\"item\\\":{\\\"type\\\":\\\"agent_message\\\",\\\"text\\\":\\\"done\\\"}}\"]}");
    qputenv("CODEX_STAND_IN_DIR", dir.path().toUtf8());
    qputenv("HOME", home.path().toUtf8());
    qputenv("PATH", QByteArray(CODEX_STAND_IN_DIR) + ":" + qgetenv("PATH"));
    // Cleared after PATH changes, so the lookup for this host starts from the new value.
    CodexHost::clearExecutableCache();
    const CodexHost host(std::make_shared<HostExecutableStore>(std::make_shared<PreferenceStore>(home.filePath("prefs.ini"))));

    for (auto _ : state) {
        QFile::remove(dir.filePath("calls.jsonl"));
        HostRunRequest request;
        request.cwd = dir.path();
        request.agentId = "bench";
        request.prompt = "go";
        int64_t activities = 0;
        request.onActivity = [&activities](const HostActivity&) { ++activities; };
        QElapsedTimer timer;
        timer.start();
        const HostTurn turn = benchsupport::wait(host.run(request));
        const double turnMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        // The repeated events must each reach the callback and the closing agent_message must not:
        // at full size, 200,000 activities from 200,001 lines.
        if (turn.failed() || turn.reply() != "done" || activities != kCodexLines) throw std::runtime_error("wrong turn");
        const double bareMs = agentBenchBare(
            [&](QProcess& p) {
                p.start(QString(CODEX_STAND_IN_DIR) + "/codex", {"exec", "--json"});
                p.write("go");
                // Closing the input gives the child an end of file after the prompt.
                p.closeWriteChannel();
            },
            kCodexLines + 1);
        // Manual time is in seconds, so a turn of 1,500 ms is set as 1.5. The bare run stays out
        // of it and shows only in the counters.
        state.SetIterationTime(turnMs / 1e3);
        state.counters["turn_ms"] = turnMs;
        state.counters["bare_ms"] = bareMs;
        state.counters["lines"] = kCodexLines;
        state.counters["ratio"] = turnMs / bareMs;
    }
#endif
}
BENCHMARK(BM_CodexTurnVsBareProcess)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_HermesTurnVsBareProcess(benchmark::State& state)
{
#ifndef HERMES_STAND_IN_DIR
    state.SkipWithError("the stand-in hermes-acp is built with the tests");
    for (auto _ : state) {
    }
#else
    benchsupport::ensureApp();
    QTemporaryDir dir;
    QTemporaryDir hermesHome;
    // The count is spliced in between two raw strings. The line break inside the second falls
    // between JSON tokens, where white space is allowed.
    const QByteArray script = R"({"methods": {"session/prompt": {"before": [{"repeat": {"count": )" + QByteArray::number(kHermesChunks)
        + R"(, "message": {"jsonrpc": "2.0", "method": "session/update", "params": {"update": {"sessionUpdate":
          "agent_message_chunk", "content": {"type": "text", "text": "x"}}}}}}], "result": {"stopReason": "end_turn"}}}})";
    agentBenchWrite(dir.filePath("acp.json"), script);
    qputenv("HERMES_STAND_IN_DIR", dir.path().toUtf8());
    qputenv("HERMES_HOME", hermesHome.path().toUtf8());
    qputenv("PATH", QByteArray(HERMES_STAND_IN_DIR) + ":" + qgetenv("PATH"));
    const HermesHost host;

    for (auto _ : state) {
        HostRunRequest request;
        request.cwd = dir.path();
        request.prompt = "go";
        QElapsedTimer timer;
        timer.start();
        const HostTurn turn = benchsupport::wait(host.run(request));
        const double turnMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        // Each chunk carries the single letter x, so the reply's length equals the number of
        // chunks and a lost or doubled one shows.
        if (turn.failed() || turn.reply().size() != kHermesChunks) throw std::runtime_error("wrong turn");
        const QByteArray input = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{}}\n"
                                 "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"session/prompt\",\"params\":{}}\n";
        // Two lines beyond the chunks are awaited, one answer for each request in the input:
        // 100,002 at full size.
        const double bareMs = agentBenchBare(
            [&](QProcess& p) {
                p.start(QString(HERMES_STAND_IN_DIR) + "/hermes-acp", QStringList());
                p.write(input);
            },
            kHermesChunks + 2);
        state.SetIterationTime(turnMs / 1e3);
        state.counters["turn_ms"] = turnMs;
        state.counters["bare_ms"] = bareMs;
        state.counters["lines"] = kHermesChunks;
        state.counters["ratio"] = turnMs / bareMs;
    }
#endif
}
BENCHMARK(BM_HermesTurnVsBareProcess)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
