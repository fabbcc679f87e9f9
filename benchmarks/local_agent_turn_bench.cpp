// Turns per second through a local agent's connection: the owner's frame on the local chat
// service, the agent's realtime connection, the inbound filter, the chat's job chain, prompt
// rendering and the transcript, a stand-in host that answers at once, and the reply's
// "message.send" back on the owner's connection. Against calling the same host with the same
// prompts directly, in the same run.
// Counters of BM_AgentTurnsVsDirectHost: turns_per_s, direct_per_s and
// ratio = direct_per_s / turns_per_s.

#include "app/core/network/ws/ws_v2_client.h"
#include "app/features/local_agents/data/agent_connect_api.h"
#include "app/features/local_agents/logic/connection/local_agent_connection.h"
#include "benchmarks/support/bench_loop.h"
#include "platform/http/http_client.h"
#include "platform/log/logger.h"
#include "tests/support/fake_service/local_service.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Sends messages as the owner of a local agent, waiting for each reply before the next send, then
// runs the same number of prompts straight on the host and reports both rates. Setup signs the
// owner in with a texted code, trades a connect code for the agent's tokens, and opens two
// realtime links to one in-process service: the owner's socket and the agent's connection. The
// reply counter joins the two ends, since the owner's listener raises it and the send loop waits
// on it. Encryption is switched off, and the host answers from the prompt itself, so it adds
// little to either rate.
class TurnBenchPlain : public EncryptionSwitch {
public:
    bool isEnabledSync() const override { return false; }
};

// Answers every prompt at once with its last line.
class TurnBenchHost : public LocalAgentHost {
public:
    QString id() const override { return "stand-in"; }
    QString displayName() const override { return "Stand-in"; }
    LocalAgentServiceKind serviceKind() const override { return LocalAgentServiceKind::openSourceCli; }
    QCoro::Task<HostProbe> probe() const override { co_return HostProbe{HostProbeState::ready}; }
    QCoro::Task<HostTurn> run(HostRunRequest request) const override
    {
        // Section -1 is the text after the last newline: "a\nb\nping 3" gives "ok: ping 3", and a
        // prompt of one line comes back whole.
        co_return HostTurn{.text = QStringLiteral("ok: ") + request.prompt.section(QLatin1Char('\n'), -1)};
    }
};

// Returns the "data" member of the reply. A reply that does not parse falls back to a null value,
// so the caller gets null and sees the failure only on reading a field. An empty token leaves the
// Authorization header out, as the sign-in calls need.
Json turnBenchPost(HttpClient& http, const QString& path, const Json& body, const QString& token = {})
{
    HttpRequestOptions r = HttpRequestOptions::withJson("POST", path, body);
    if (!token.isEmpty()) r.headers.set("Authorization", "Bearer " + token.toUtf8());
    return benchsupport::wait(http.send(std::move(r))).json().value_or(Json())["data"];
}

void BM_AgentTurnsVsDirectHost(benchmark::State& state)
{
    benchsupport::ensureApp();
    const PrintHook quiet = setPrintHook([](const std::string&) {});
    QTemporaryDir dir;
    testsupport::FakeChatService fake;
    // Declared after the fake it is built on, so it is destroyed first.
    testsupport::LocalChatService service{fake};
    HttpClient http{{.baseUrl = fake.baseUrl()}};
    turnBenchPost(http, "/auth/sms/send", {{"phone", "+15550100077"}});
    // The send above has to finish first, because the code checked here is the one the service
    // issued for that number.
    const Json session = turnBenchPost(http, "/auth/sms/verify",
                                       {{"phone", "+15550100077"}, {"code", service.lastCode("+15550100077")->toStdString()}});
    const QString ownerToken = QString::fromStdString(session["access_token"].get<std::string>());
    auto api = std::make_shared<AgentConnectApi>(fake.origin());
    const Json code = turnBenchPost(http, "/agents/connect-codes", Json::object(), ownerToken);
    const AgentActivation agent = benchsupport::wait(api->connect(QString::fromStdString(code["code"].get<std::string>()), "stand-in"));

    TurnBenchPlain plain;
    int replies = 0;
    WsV2Client owner([]() -> Task<QString> { co_return QString("d-owner-bench"); },
                     [&fake]() -> Task<std::shared_ptr<WsChannelAdapter>> { co_return openWsChannel(QUrl(fake.wsUrl())); },
                     plain, [ownerToken]() -> Task<std::optional<QString>> { co_return std::optional<QString>(ownerToken); });
    // Listening starts before connecting, so no reply can arrive unseen. The sender test keeps
    // messages from other users, the owner included, from ending a turn early.
    auto sub = owner.envelopes().listen([&](const Envelope& e) {
        if (e.event == "message.send" && e.sender && e.sender->id == agent.userId) ++replies;
    });
    benchsupport::wait(owner.connect());

    auto host = std::make_shared<TurnBenchHost>();
    LocalAgentConnectionDeps deps;
    deps.host = host;
    deps.api = api;
    deps.binding.agentId = agent.agentId;
    deps.binding.userId = agent.userId;
    deps.binding.ownerId = agent.ownerId;
    deps.binding.conversationId = agent.conversationId;
    deps.binding.hostId = "stand-in";
    deps.binding.workdir = dir.path();
    deps.binding.nickname = "Bench";
    deps.binding.accessToken = agent.accessToken;
    deps.binding.refreshToken = agent.refreshToken;
    auto connection = std::make_shared<LocalAgentConnection>(deps);
    benchsupport::wait(connection->connect());
    // The link has to be up before timing starts, or the first turn would include the wait for it.
    benchsupport::spinUntil([&] { return connection->isRealtimeConnected(); });

    const int turns = benchsupport::workload(200);
    // Lives outside the loops so that message ids stay unique (bench-1, bench-2 and on), while the
    // text restarts at "ping 0" with each pass.
    int sentSoFar = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < turns; ++i) {
            Envelope e;
            e.event = "message.send";
            e.chatId = agent.conversationId;
            e.payload = Json{{"message_id", QStringLiteral("bench-%1").arg(++sentSoFar).toStdString()},
                             {"message_mode", "normal"},
                             {"message", {{"body", {{"fragments", Json::array({{{"kind", "text"}, {"text", "ping " + std::to_string(i)}}})}}}}}};
            // Read before the send, so a reply that comes in at any point after it counts. With 4
            // replies so far the loop waits for the fifth, which keeps one turn in flight at a
            // time.
            const int want = replies + 1;
            owner.send(e);
            if (!benchsupport::spinUntil([&] { return replies >= want; }, 30'000)) {
                // A missing reply ends the run with an error, so the time spent waiting for it
                // never turns into a rate.
                state.SkipWithError("a turn did not answer");
                return;
            }
        }
        // Nanoseconds become seconds first: 200 turns in 0.5 s give 400 per second.
        const double viaConnection = turns / (double(timer.nsecsElapsed()) / 1e9);

        timer.restart();
        for (int i = 0; i < turns; ++i) {
            HostRunRequest request;
            // The host gets the bare message text here, so the work of rendering a prompt counts
            // on the connection's side alone.
            request.prompt = QStringLiteral("ping %1").arg(i);
            request.cwd = dir.path();
            benchmark::DoNotOptimize(benchsupport::wait(host->run(request)).text);
        }
        const double direct = turns / (double(timer.nsecsElapsed()) / 1e9);
        state.counters["turns_per_s"] = viaConnection;
        state.counters["direct_per_s"] = direct;
        // How many times faster the direct calls are: 20,000 direct against 400 through the
        // connection gives 50.
        state.counters["ratio"] = direct / viaConnection;
    }
    // Disposed while the service and the owner's socket are still up, so the agent's side can
    // finish its work against a live peer.
    benchsupport::wait(connection->dispose());
    owner.close();
    setPrintHook(quiet);
}
BENCHMARK(BM_AgentTurnsVsDirectHost)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
