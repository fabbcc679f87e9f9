// Session statistics of a long coding-session transcript (100 MB; 2 MB in smoke runs), read
// for every away report and activity question, against reading its lines alone; and the
// loopback service answering a registered session's notify, against the same server
// answering a fixed reply.
#include "app/features/local_agents/logic/machine_channel/machine_channel_server.h"
#include "app/features/local_agents/logic/machine_channel/machine_inbox.h"
#include "app/features/local_agents/logic/machine_channel/session_presence.h"
#include "app/features/local_agents/logic/machine_channel/session_stats.h"
#include "benchmarks/support/bench_loop.h"
#include "platform/http_server/http_server.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace {

// Times two pairs of jobs: session statistics from a long transcript against plain line reading,
// and a notify request through the channel server against a plain HTTP server with a fixed reply.
// The transcript is written on first use and shared by both file benchmarks through a static path.
// The server benchmarks share one client helper that opens a new connection per request and
// returns when the server closes it, which is why the request asks for Connection: close. Within
// each pair, the difference is the cost of the feature itself.
const QString& machineBenchTranscript()
{
    // Static, so the folder outlives the call and the file stays there for later benchmarks until
    // the program ends.
    static QTemporaryDir dir;
    static const QString path = [] {
        // The variable only has to be present; its value is not looked at.
        const qint64 target = qEnvironmentVariableIsSet("HALVORN_BENCH_SMOKE") ? 2'000'000 : 100'000'000;
        const QString file = dir.filePath("session.jsonl");
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        const QByteArray user =
            R"({"type":"user","timestamp":"2026-12-16T08:00:00.000Z","message":{"role":"user","content":")" +
            QByteArray(600, 'x') + "\"}}\n";
        const QByteArray assistant =
            R"({"type":"assistant","timestamp":"2026-12-16T08:00:05.000Z","message":{"role":"assistant","usage":{"input_tokens":1200,"cache_read_input_tokens":40000,"cache_creation_input_tokens":300,"output_tokens":800},"content":")" +
            QByteArray(900, 'y') + "\"}}\n";
        // Lines are written in pairs until the target is reached, so the file ends on a whole line
        // and runs over by less than one pair, which is under 2 KB.
        qint64 written = 0;
        while (written < target) written += out.write(user) + out.write(assistant);
        return file;
    }();
    return path;
}

void BM_MachineTranscriptLinesOnly(benchmark::State& state)
{
    for (auto _ : state) {
        QFile file(machineBenchTranscript());
        file.open(QIODevice::ReadOnly);
        // The count gives the loop a result to hand to DoNotOptimize, so the reads cannot be
        // dropped as unused.
        int64_t lines = 0;
        while (!file.atEnd()) lines += file.readLine().isEmpty() ? 0 : 1;
        benchmark::DoNotOptimize(lines);
    }
}
BENCHMARK(BM_MachineTranscriptLinesOnly)->Unit(benchmark::kMillisecond);

void BM_MachineSessionStats(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(readSessionStats(machineBenchTranscript()));
}
BENCHMARK(BM_MachineSessionStats)->Unit(benchmark::kMillisecond);

// Needs a port that is listening and a server that closes after its reply, since the disconnected
// signal is what ends the loop.
QByteArray machineBenchExchange(quint16 port, const QByteArray& request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    QByteArray answer;
    QEventLoop loop;
    QObject::connect(&socket, &QTcpSocket::connected, &loop, [&] { socket.write(request); });
    // A reply can arrive in several pieces, so each one is appended until the connection closes.
    QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] { answer += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    loop.exec();
    return answer;
}

// Content-Length counts the body's bytes: {"text":"Build finished"} gives 25. A wrong count would
// leave the server waiting for more or cut the body short.
QByteArray machineBenchRequest(const QByteArray& token, const QByteArray& body)
{
    return "POST /v1/notify HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: Bearer " + token +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

void BM_MachineNotifyThroughTheService(benchmark::State& state)
{
    benchsupport::ensureApp();
    MachineInbox inbox;
    SessionPresence presence([](QString) -> Task<bool> { co_return true; });
    // The request has to carry an id that this presence object issued, so that it names a
    // registered session.
    const QString session = presence.registerSession("/work/app", std::nullopt, std::nullopt, 1, "");
    MachineVerbHandlers verbs;
    // The handler returns an empty outcome at once, so the figure shows the server's own work and
    // not the delivery of a notice.
    verbs.notify = [](QString, QString, QString, QString) -> Task<MachineVerbOutcome> { co_return MachineVerbOutcome{}; };
    const QString token = MachineChannelServer::mintToken();
    MachineChannelServer server(token, inbox, presence, verbs, {});
    const quint16 port = server.start();
    // Built once outside the loop with the token the server was given, so putting it together is
    // not timed.
    const QByteArray request = machineBenchRequest(
        token.toUtf8(), R"({"text":"Build finished","source":"codex","session_id":")" + session.toUtf8() + "\"}");
    for (auto _ : state) benchmark::DoNotOptimize(machineBenchExchange(port, request));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MachineNotifyThroughTheService)->Unit(benchmark::kMicrosecond);

void BM_MachineFixedReplySameServer(benchmark::State& state)
{
    benchsupport::ensureApp();
    HttpServer server([](HttpRequest) -> Task<HttpResponse> { co_return HttpResponse::json(200, R"({"ok":true})"); });
    // Port 0 lets the system pick a free port, which server.port() reports back for the requests.
    server.listen(0);
    const QByteArray request = machineBenchRequest("t", R"({"text":"Build finished"})");
    for (auto _ : state) benchmark::DoNotOptimize(machineBenchExchange(server.port(), request));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MachineFixedReplySameServer)->Unit(benchmark::kMicrosecond);

} // namespace
