// One Claude Code turn reading 200,000 stream-json lines from the stand-in "claude" with an
// activity callback, against a bare QProcess reading the same child's output into a buffer,
// in the same run. Counters: turn_ms, bare_ms, lines and ratio = turn_ms / bare_ms.

#include "app/core/services/local_agent/claude_code_host.h"
#include "benchmarks/support/bench_loop.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <stdexcept>

namespace {

// Used for the script as well as for both checks, so the expected counts follow when the workload
// changes. It is set during static initialisation, before main runs.
const int kLines = benchsupport::workload(200'000);

// Holds a single tool_use entry, so each repeated line is expected to cause exactly one activity.
const char* kToolLine =
    R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"toolu_1","name":"Read","input":{"file_path":"/src/main.cpp"}}]}})";

// Writes turn.json: the tool line with its repeat count, then one result line whose text is
// "done". That makes kLines + 1 lines of output.
void writeScript(const QString& dir)
{
    QFile f(dir + "/turn.json");
    if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the script");
    // The line is stored as a string inside another JSON document, so "type" has to become
    // \"type\". Escaping quotes is enough because the line holds no backslashes.
    const QByteArray line = QByteArray(kToolLine).replace("\"", "\\\"");
    f.write("{\"repeat\": {\"line\": \"" + line + "\", \"count\": " + QByteArray::number(kLines) +
            "}, \"stdout\": [\"{\\\"type\\\":\\\"result\\\",\\\"is_error\\\":false,\\\"result\\\":\\\"done\\\"}\"]}");
}

void BM_ClaudeTurnVsBareProcess(benchmark::State& state)
{
#ifndef CLAUDE_STAND_IN_DIR
    state.SkipWithError("the stand-in claude is built with the tests");
    for (auto _ : state) {
    }
#else
    benchsupport::ensureApp();
    QTemporaryDir dir;
    writeScript(dir.path());
    // The environment variable and the macro share a name but not a value: the variable names the
    // directory of the script, the macro the one holding the executable.
    qputenv("CLAUDE_STAND_IN_DIR", dir.path().toUtf8());
    qputenv("PATH", QByteArray(CLAUDE_STAND_IN_DIR) + ":" + qgetenv("PATH"));
    ClaudeCodeHost::clearExecutableCache();
    const QString program = QString(CLAUDE_STAND_IN_DIR) + "/claude";

    for (auto _ : state) {
        HostRunRequest request;
        request.cwd = dir.path();
        request.prompt = "go";
        int64_t activities = 0;
        request.onActivity = [&activities](const HostActivity&) { ++activities; };
        QElapsedTimer timer;
        timer.start();
        const HostTurn turn = benchsupport::wait(ClaudeCodeHost().run(request));
        const double turnMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        // The turn must have reported one activity per line and ended with the scripted reply;
        // otherwise its time would describe a different amount of work.
        if (turn.failed() || turn.reply() != "done" || activities != kLines) throw std::runtime_error("wrong turn");

        QProcess bare;
        QByteArray buffer;
        QObject::connect(&bare, &QProcess::readyReadStandardOutput, [&] { buffer += bare.readAllStandardOutput(); });
        timer.restart();
        // Built from the same request, so both children start with like arguments. The clock is
        // already running, as the turn's time includes starting its child too.
        bare.start(program, ClaudeCodeHost::runArgs(request, QString()));
        bare.write("go");
        // Closing the channel gives the child the end of its input after the prompt.
        bare.closeWriteChannel();
        if (!benchsupport::spinUntil([&] { return bare.state() == QProcess::NotRunning; })) throw std::runtime_error("bare run hung");
        // Picks up output that was still waiting when the process ended.
        buffer += bare.readAllStandardOutput();
        const double bareMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        // The extra line is the result: 200,000 tool lines make 200,001 newlines.
        if (buffer.count('\n') != kLines + 1) throw std::runtime_error("wrong bare output");

        state.SetIterationTime(turnMs / 1e3);
        state.counters["turn_ms"] = turnMs;
        state.counters["bare_ms"] = bareMs;
        state.counters["lines"] = kLines;
        state.counters["ratio"] = turnMs / bareMs;
    }
#endif
}
BENCHMARK(BM_ClaudeTurnVsBareProcess)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
