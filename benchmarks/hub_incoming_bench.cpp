// Incoming messages per second through the realtime hub, from the frame on a loopback socket
// to the stored row and the service's acknowledgement ("message.sync_ack"), against storing the
// same messages through the chat message repository alone, both on a real database file in the
// same run. Counters of BM_HubIncomingVsRepository: hub_mps, repository_mps and
// ratio = repository_mps / hub_mps.

#include "app/core/db/app_database_provider.h"
#include "app/core/db/message_mapper.h"
#include "app/core/network/hub/chat_message_event_sink.h"
#include "app/features/chat/data/ws_persistence_binding.h"
#include "app/core/network/hub/ws_notifier.h"
#include "app/features/chat/data/chat_message_repository.h"
#include "benchmarks/support/bench_loop.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace {

const int kMessages = benchsupport::workload(2'000);

std::string messageFrame(int64_t dseq)
{
    const std::string n = std::to_string(dseq);
    return R"({"version":"2","event":"message.send","trace_id":"t-)" + n + R"(","emitted_at":1714557600123,"dseq":)" + n +
           R"(,"chat_id":"c1","to":{"id":"c1","type":"direct"},"sender":{"id":"peer","type":"user"},)"
           R"("payload":{"message_id":"msg-)" + n +
           R"(","message":{"body":{"fragments":[{"kind":"text","text":"See you at the station at seven, the train )"
           R"(leaves at a quarter past."}]}}}})";
}

// The service's "/ws" for one client: handshake in the dseq scheme, pongs, and the highest
// dseq the client acknowledged.
class Service : public QObject {
public:
    Service() : server_(QStringLiteral("bench"), QWebSocketServer::NonSecureMode)
    {
        QObject::connect(&server_, &QWebSocketServer::newConnection, this, [this] { accept(); });
        if (!server_.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("listen failed");
    }
    QString url() const { return QStringLiteral("ws://127.0.0.1:%1/ws").arg(server_.serverPort()); }
    void burst(int count)
    {
        for (int i = 0; i < count; ++i) client_->sendTextMessage(QString::fromStdString(messageFrame(++sent_)));
        client_->flush();
    }
    int64_t acknowledged = 0;
    int64_t sent() const { return sent_; }

private:
    void accept()
    {
        client_ = server_.nextPendingConnection();
        client_->setParent(this);
        QObject::connect(client_, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
            const Json frame = Json::parse(text.toStdString());
            const std::string event = frame.value("event", "");
            if (event == "connect") {
                client_->sendTextMessage(QStringLiteral(
                    R"({"version":"2","event":"hello-ok","emitted_at":1,"payload":{"ack_mode":"dseq","ack_epoch":"bench"}})"));
            } else if (event == "ping") {
                client_->sendTextMessage(QStringLiteral(R"({"version":"2","event":"pong","emitted_at":1,"payload":{}})"));
            } else if (event == "message.sync_ack") {
                acknowledged = std::max<int64_t>(acknowledged, frame["payload"]["dseq"].get<int64_t>());
            }
        });
        client_->sendTextMessage(
            QStringLiteral(R"({"version":"2","event":"connect.challenge","emitted_at":1,"payload":{"nonce":"n-1"}})"));
    }

    QWebSocketServer server_;
    QWebSocket* client_ = nullptr;
    int64_t sent_ = 0;
};

class Off final : public EncryptionSwitch {
public:
    bool isEnabledSync() const override { return false; }
};

// A conversation that shows nothing: the benchmark measures storing and acknowledging.
class QuietSink final : public ChatMessageEventSink {
public:
    Task<void> onReceive(Envelope) override { co_return; }
    Task<void> onAck(Envelope) override { co_return; }
    Task<void> onMessageError(Envelope) override { co_return; }
    Task<void> onDelivered(Envelope) override { co_return; }
    Task<void> onReply(Envelope) override { co_return; }
    Task<void> onStreamStart(Envelope) override { co_return; }
    Task<void> onStreamDelta(Envelope) override { co_return; }
    Task<void> onStreamDone(Envelope) override { co_return; }
    Task<void> onStreamFailed(Envelope) override { co_return; }
    Task<void> onReaction(Envelope) override { co_return; }
    std::optional<QString> pendingClientIdForTrace(const QString&) const override { return std::nullopt; }
    std::optional<Message> sealedMessageById(const QString&) const override { return std::nullopt; }
    Task<void> refreshFromDb() override { co_return; }
};

std::shared_ptr<AppDatabase> openDatabase(ProviderContainer& scope)
{
    const auto db = scope.read(appDatabaseProvider);
    const auto* open = db.isLoading() ? nullptr : db.valueOrNull();
    return open ? *open : nullptr;
}

double hubMessagesPerSecond(const QString& dataHome)
{
    qputenv("XDG_DATA_HOME", dataHome.toUtf8());
    Service service;
    const QString url = service.url();
    auto sink = std::make_shared<QuietSink>();
    NotifierProvider<WsNotifier> hubProvider{"benchHub", [url](Ref& ref) {
        WsHubEnvironment env;
        env.currentUserId = [] { return QStringLiteral("bench-user"); };
        env.readAccessToken = []() -> Task<std::optional<QString>> { co_return QStringLiteral("bench-token"); };
        env.deviceId = [] { return QStringLiteral("bench-device"); };
        env.encryption = std::make_shared<Off>();
        env.openChannel = [url] { return openWsChannel(QUrl(url)); };
        return std::make_shared<WsNotifier>(ref, std::move(env));
    }};
    ProviderContainer scope({appDatabaseUserIdProvider.overrideWithValue(QStringLiteral("bench-user")),
                             repositoryPersistenceBinding(),
                             chatMessageSinkResolverProvider.overrideWithValue(
                                 ChatMessageSinkResolver([sink](const QString&) { return sink; }))});
    auto keepDb = scope.listen(appDatabaseProvider, [](const AsyncValue<std::shared_ptr<AppDatabase>>&) {});
    if (!benchsupport::spinUntil([&] { return openDatabase(scope) != nullptr; })) throw std::runtime_error("no database");
    auto hub = scope.read(hubProvider.notifier);
    benchsupport::wait(hub->connect());
    if (!hub->isConnected()) throw std::runtime_error("hub did not connect");

    QElapsedTimer timer;
    timer.start();
    service.burst(kMessages);
    if (!benchsupport::spinUntil([&] { return service.acknowledged == service.sent(); }))
        throw std::runtime_error("not every message was acknowledged");
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    const auto last = QStringLiteral("msg-%1").arg(kMessages);
    if (!benchsupport::wait(ChatMessageRepository(*openDatabase(scope)).existsById(last)))
        throw std::runtime_error("acknowledged but not stored");
    benchsupport::spinUntil([&] { return hub->handlersRunning() == 0; });
    hub->disconnect();
    return kMessages / seconds;
}

Task<void> storeThroughRepository(ChatMessageRepository& repository)
{
    for (int i = 1; i <= kMessages; ++i) {
        const Envelope frame = Envelope::fromText(messageFrame(i));
        co_await repository.upsertFinalized(MessageMapper::fromWire(frame));
    }
}

double repositoryMessagesPerSecond(const QString& dir)
{
    auto db = AppDatabase::inDirectory([dir]() -> Task<QString> { co_return dir; });
    benchsupport::wait(db->select("SELECT 1"));
    ChatMessageRepository repository(*db);
    QElapsedTimer timer;
    timer.start();
    benchsupport::wait(storeThroughRepository(repository));
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    benchsupport::wait(db->close());
    return kMessages / seconds;
}

void BM_HubIncomingVsRepository(benchmark::State& state)
{
    benchsupport::ensureApp();
    const QByteArray previousHome = qgetenv("XDG_DATA_HOME");
    for (auto _ : state) {
        QTemporaryDir hubHome, repositoryDir;
        const double hub = hubMessagesPerSecond(hubHome.path());
        const double repository = repositoryMessagesPerSecond(repositoryDir.path());
        state.SetIterationTime(kMessages / hub);
        state.counters["hub_mps"] = hub;
        state.counters["repository_mps"] = repository;
        state.counters["ratio"] = repository / hub;
    }
    qputenv("XDG_DATA_HOME", previousHome);
}
BENCHMARK(BM_HubIncomingVsRepository)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
