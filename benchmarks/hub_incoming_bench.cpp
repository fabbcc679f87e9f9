// Incoming messages per second through the realtime hub, from the frame on a loopback socket
// to the stored row and the service's acknowledgement ("message.sync_ack"), against storing the
// same messages through the chat message repository alone, both on a real database file in the
// same run. Counters of BM_HubIncomingVsRepository: hub_mps, repository_mps and
// ratio = repository_mps / hub_mps.
// BM_OfflineBatchVsBareInserts: one "offline.batch" of 5,000 messages from the frame to its
// "offline.ack", against bare prepared inserts of the same rows in one transaction; counters
// batch_ms, bare_ms and ratio = bare_ms / batch_ms (1 would be as fast as bare SQLite), and where
// the batch's time goes: arrive_ms (the frame sent until its first item reaches its conversation),
// items_ms (first to last item shown), wait_ms (last item shown until the write of the last
// group starts), store_ms (the first group's write starting until the last's end: the groups
// are written while later items are handled), last_store_ms (the last group's write), groups
// (transactions of the batch), ack_ms (store written until "offline.ack" reaches the service),
// receipts (delivery receipts the service had by then) and faults (minor page faults of the
// thread the client and the service share, from the frame sent to its "offline.ack").

#include "app/core/crypto/envelope/decrypt_pipeline.h"
#include "app/core/db/app_database_provider.h"
#include "app/core/db/message_mapper.h"
#include "app/core/models/frame_json.h"
#include "app/core/network/hub/chat_message_event_sink.h"
#include "app/features/chat/data/ws_persistence_binding.h"
#include "app/core/network/hub/ws_notifier.h"
#include "app/features/chat/data/chat_message_repository.h"
#include "benchmarks/support/bench_loop.h"
#include "benchmarks/support/open_database.h"
#include "benchmarks/support/repository_rate.h"
#include "tests/support/quiet_chat_sink.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace {

// Minor page faults of the calling thread so far: the first touch of fresh memory, which is most
// of a process's first batch on a machine where a fault is dear.
int64_t threadFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

const int kMessages = benchsupport::workload(2'000);
const int kBatchItems = benchsupport::workload(5'000);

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
    // One "offline.batch" holding count message frames. Built before the clock starts: making
    // it is the service's work, as is the rows' making for the bare inserts.
    static QString batchText(int count)
    {
        std::string text = R"({"version":"2","event":"offline.batch","emitted_at":1,"payload":{"batch_id":1,"items":[)";
        for (int i = 1; i <= count; ++i) {
            if (i > 1) text += ',';
            std::string item = messageFrame(i);
            item.erase(item.find(R"("dseq":)"), std::string(R"("dseq":)").size() + std::to_string(i).size() + 1);
            text += item;
        }
        text += R"(],"remaining":0}})";
        return QString::fromStdString(text);
    }
    void send(const QString& text)
    {
        client_->sendTextMessage(text);
        client_->flush();
    }
    int64_t acknowledged = 0;
    bool batchAcknowledged = false;
    int receipts = 0;
    int receiptsAtAck = 0;
    int64_t ackedAtNs = 0;
    // The bench's one clock, started when the batch is sent.
    QElapsedTimer clock;
    int64_t sent() const { return sent_; }

private:
    void accept()
    {
        client_ = server_.nextPendingConnection();
        client_->setParent(this);
        QObject::connect(client_, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
            // A receipt is only counted: a service on a machine of its own reads them on its own
            // time, here parsing each one would be counted as the client's.
            if (text.contains(QLatin1String(R"("event":"message.delivered")"))) {
                ++receipts;
                return;
            }
            const Json frame = Json::parse(text.toStdString());
            const std::string event = frame.value("event", "");
            if (event == "connect") {
                client_->sendTextMessage(QStringLiteral(
                    R"({"version":"2","event":"hello-ok","emitted_at":1,"payload":{"ack_mode":"dseq","ack_epoch":"bench"}})"));
            } else if (event == "ping") {
                client_->sendTextMessage(QStringLiteral(R"({"version":"2","event":"pong","emitted_at":1,"payload":{}})"));
            } else if (event == "offline.ack") {
                batchAcknowledged = true;
                receiptsAtAck = receipts;
                ackedAtNs = clock.nsecsElapsed();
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

// Moments of one batch on the Service's clock, in nanoseconds; 0 until reached.
struct BatchMoments {
    const QElapsedTimer* clock = nullptr;
    int64_t firstShown = 0;
    int64_t lastShown = 0;
    int64_t storeStart = 0;     // the first group's write
    int64_t lastStoreStart = 0; // the last group's
    int64_t storeEnd = 0;
    int groups = 0;
    int64_t now() const { return clock && clock->isValid() ? clock->nsecsElapsed() : 0; }
};
BatchMoments moments;

class Off final : public EncryptionSwitch {
public:
    bool isEnabledSync() const override { return false; }
};

// A conversation that shows nothing: the benchmark measures storing and acknowledging.
class QuietSink final : public testsupport::QuietChatSink {
public:
    Task<void> onReceive(const Envelope&) override
    {
        moments.lastShown = moments.now();
        if (moments.firstShown == 0) moments.firstShown = moments.lastShown;
        co_return;
    }
};

// The repository as the hub's store, noting when the batch's write starts and ends.
class TimedPersistence final : public RepositoryPersistence {
public:
    using RepositoryPersistence::RepositoryPersistence;
    Task<std::vector<bool>> upsertFinalizedManyWith(std::vector<Message> messages, SaveAlongside alongside) override
    {
        const bool batch = messages.size() > 1;
        if (batch) {
            moments.lastStoreStart = moments.now();
            if (moments.storeStart == 0) moments.storeStart = moments.lastStoreStart;
            ++moments.groups;
        }
        std::vector<bool> stored = co_await RepositoryPersistence::upsertFinalizedManyWith(std::move(messages), alongside);
        if (batch) moments.storeEnd = moments.now();
        co_return stored;
    }
    Task<std::vector<bool>> upsertFinalizedMany(std::vector<Message> messages) override
    {
        return upsertFinalizedManyWith(std::move(messages), {});
    }
};

ProviderOverride timedPersistenceBinding()
{
    return wsMessagePersistenceProvider.overrideWith([](Ref& ref) -> std::shared_ptr<WsMessagePersistence> {
        auto repository = ref.watch(chatMessageRepositoryProvider);
        if (!repository) return nullptr;
        return std::make_shared<TimedPersistence>(std::move(repository));
    });
}

// A hub over a real database, connected to the bench's service, showing nothing.
class ConnectedHub {
public:
    explicit ConnectedHub(const QString& dataHome)
        : dataHome_((qputenv("XDG_DATA_HOME", dataHome.toUtf8()), dataHome)),
          provider_{"benchHub", [url = service.url()](Ref& ref) {
              WsHubEnvironment env;
              env.currentUserId = [] { return QStringLiteral("bench-user"); };
              env.readAccessToken = []() -> Task<std::optional<QString>> { co_return QStringLiteral("bench-token"); };
              env.deviceId = [] { return QStringLiteral("bench-device"); };
              env.encryption = std::make_shared<Off>();
              // The application's receive chain has its decrypt stage, encryption on or off.
              env.decryptStage = DecryptPipeline::stage([] { return QStringLiteral("bench-device"); },
                                                        DecryptPipeline::StepSave::withMessage);
              env.openChannel = [url] { return openWsChannel(QUrl(url)); };
              return std::make_shared<WsNotifier>(ref, std::move(env));
          }},
          scope_({appDatabaseUserIdProvider.overrideWithValue(QStringLiteral("bench-user")),
                  timedPersistenceBinding(),
                  chatMessageSinkResolverProvider.overrideWithValue(
                      ChatMessageSinkResolver([sink = sink_](const QString&) { return sink; }))}),
          keepDb_(scope_.listen(appDatabaseProvider, [](const AsyncValue<std::shared_ptr<AppDatabase>>&) {}))
    {
        if (!benchsupport::spinUntil([&] { return benchsupport::openDatabase(scope_) != nullptr; }))
            throw std::runtime_error("no database");
        hub = scope_.read(provider_.notifier);
        benchsupport::wait(hub->connect());
        if (!hub->isConnected()) throw std::runtime_error("hub did not connect");
    }

    // The acknowledged message is in the file, and nothing is left running.
    void finish(int lastMessage)
    {
        const auto last = QStringLiteral("msg-%1").arg(lastMessage);
        if (!benchsupport::wait(ChatMessageRepository(*benchsupport::openDatabase(scope_)).existsById(last)))
            throw std::runtime_error("acknowledged but not stored");
        benchsupport::spinUntil([&] { return hub->handlersRunning() == 0; });
        hub->disconnect();
    }

    Service service;

private:
    QString dataHome_;
    std::shared_ptr<QuietSink> sink_ = std::make_shared<QuietSink>();
    NotifierProvider<WsNotifier> provider_;
    ProviderContainer scope_;
    ProviderSubscription keepDb_;

public:
    // Last, so it goes before the scope that made it.
    std::shared_ptr<WsNotifier> hub;
};

double hubMessagesPerSecond(const QString& dataHome)
{
    ConnectedHub bench(dataHome);
    QElapsedTimer timer;
    timer.start();
    bench.service.burst(kMessages);
    if (!benchsupport::spinUntil([&] { return bench.service.acknowledged == bench.service.sent(); }))
        throw std::runtime_error("not every message was acknowledged");
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    bench.finish(kMessages);
    return kMessages / seconds;
}

struct BatchSplit {
    double totalMs = 0;
    double arriveMs = 0, itemsMs = 0, waitMs = 0, storeMs = 0, lastStoreMs = 0, ackMs = 0;
    int receipts = 0;
    int groups = 0;
    int64_t faults = 0;
};

// Milliseconds from sending one offline batch of kBatchItems messages to its "offline.ack".
BatchSplit hubBatchMilliseconds(const QString& dataHome)
{
    ConnectedHub bench(dataHome);
    moments = BatchMoments{&bench.service.clock};
    const QString batch = Service::batchText(kBatchItems);
    const int64_t faultsBefore = threadFaults();
    bench.service.clock.start();
    bench.service.send(batch);
    if (!benchsupport::spinUntil([&] { return bench.service.batchAcknowledged; }))
        throw std::runtime_error("the batch was not acknowledged");
    const int64_t faults = threadFaults() - faultsBefore;
    const auto ms = [](int64_t ns) { return static_cast<double>(ns) / 1e6; };
    const BatchMoments m = moments;
    BatchSplit split;
    split.totalMs = ms(bench.service.ackedAtNs);
    split.arriveMs = ms(m.firstShown);
    split.itemsMs = ms(m.lastShown - m.firstShown);
    split.waitMs = ms(m.lastStoreStart - m.lastShown);
    split.storeMs = ms(m.storeEnd - m.storeStart);
    split.lastStoreMs = ms(m.storeEnd - m.lastStoreStart);
    split.groups = m.groups;
    split.ackMs = ms(bench.service.ackedAtNs - m.storeEnd);
    split.receipts = bench.service.receiptsAtAck;
    split.faults = faults;
    moments = BatchMoments{};
    bench.finish(kBatchItems);
    return split;
}

// The same rows as the batch's messages, bare prepared inserts in one transaction.
double bareBatchMilliseconds(const QString& dir)
{
    auto schema = AppDatabase::inDirectory([dir]() -> Task<QString> { co_return dir; });
    benchsupport::wait(schema->select("SELECT 1"));
    benchsupport::wait(schema->close());
    std::vector<MessagesCompanion> rows;
    for (int i = 1; i <= kBatchItems; ++i)
        rows.push_back(ChatMessageRepository::toCompanion(MessageMapper::fromWire(Envelope::fromText(messageFrame(i)))));
    sqlite3* db = nullptr;
    if (sqlite3_open((dir + QStringLiteral("/messages.sqlite")).toUtf8().constData(), &db) != SQLITE_OK)
        throw std::runtime_error("open failed");
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
    QElapsedTimer timer;
    timer.start();
    sqlite3_stmt* stmt = nullptr;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO messages (id, chat_id, sender_id, emitted_at, mode, body_json) VALUES (?, ?, ?, ?, ?, ?)",
                       -1, &stmt, nullptr);
    for (const MessagesCompanion& c : rows) {
        const QByteArray id = c.id.value().toUtf8();
        const QByteArray chat = c.chatId.value().toUtf8();
        const QByteArray sender = c.senderId.value().toUtf8();
        const QByteArray bodyJson = c.bodyJson.value().toUtf8();
        sqlite3_bind_text(stmt, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, chat.constData(), int(chat.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 3, sender.constData(), int(sender.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(stmt, 4, c.emittedAt.value());
        sqlite3_bind_text(stmt, 5, "normal", -1, SQLITE_STATIC);
        sqlite3_bind_text(stmt, 6, bodyJson.constData(), int(bodyJson.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(stmt) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    sqlite3_close(db);
    return ms;
}

Message repositoryMessage(int i)
{
    return MessageMapper::fromWire(Envelope::fromText(messageFrame(i)));
}

void BM_HubIncomingVsRepository(benchmark::State& state)
{
    benchsupport::ensureApp();
    const QByteArray previousHome = qgetenv("XDG_DATA_HOME");
    for (auto _ : state) {
        QTemporaryDir hubHome, repositoryDir;
        const double hub = hubMessagesPerSecond(hubHome.path());
        const double repository =
            benchsupport::repositoryMessagesPerSecond(repositoryDir.path(), kMessages, repositoryMessage);
        state.SetIterationTime(kMessages / hub);
        state.counters["hub_mps"] = hub;
        state.counters["repository_mps"] = repository;
        state.counters["ratio"] = repository / hub;
    }
    qputenv("XDG_DATA_HOME", previousHome);
}
BENCHMARK(BM_HubIncomingVsRepository)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

void BM_OfflineBatchVsBareInserts(benchmark::State& state)
{
    benchsupport::ensureApp();
    const QByteArray previousHome = qgetenv("XDG_DATA_HOME");
    for (auto _ : state) {
        QTemporaryDir hubHome, bareDir;
        const BatchSplit split = hubBatchMilliseconds(hubHome.path());
        const double batch = split.totalMs;
        const double bare = bareBatchMilliseconds(bareDir.path());
        state.SetIterationTime(batch / 1e3);
        state.counters["batch_ms"] = batch;
        state.counters["bare_ms"] = bare;
        state.counters["ratio"] = bare / batch;
        state.counters["arrive_ms"] = split.arriveMs;
        state.counters["items_ms"] = split.itemsMs;
        state.counters["wait_ms"] = split.waitMs;
        state.counters["store_ms"] = split.storeMs;
        state.counters["last_store_ms"] = split.lastStoreMs;
        state.counters["groups"] = split.groups;
        state.counters["ack_ms"] = split.ackMs;
        state.counters["receipts"] = split.receipts;
        state.counters["faults"] = double(split.faults);
    }
    qputenv("XDG_DATA_HOME", previousHome);
}
BENCHMARK(BM_OfflineBatchVsBareInserts)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

namespace {

// The least any client pays for the same batch: the frame from the same kind of service over
// loopback to a bare QWebSocket, which only takes the text, until its textMessageReceived
// (frameMs); then reading that text into a frame with the client's own reader (readMs).
struct FrameFloor {
    double frameMs = 0, readMs = 0;
    int64_t frameFaults = 0, readFaults = 0;
};

FrameFloor bareFrameMilliseconds()
{
    QWebSocketServer server(QStringLiteral("bench"), QWebSocketServer::NonSecureMode);
    if (!server.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("listen failed");
    std::unique_ptr<QWebSocket> peer; // the server hands its connections over to the caller
    QObject::connect(&server, &QWebSocketServer::newConnection, &server, [&] { peer.reset(server.nextPendingConnection()); });
    QWebSocket client;
    QString received;
    int64_t receivedAtNs = 0;
    QElapsedTimer clock;
    QObject::connect(&client, &QWebSocket::textMessageReceived, &client, [&](const QString& text) {
        receivedAtNs = clock.nsecsElapsed();
        received = text;
    });
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(server.serverPort())));
    if (!benchsupport::spinUntil([&] { return peer != nullptr && client.state() == QAbstractSocket::ConnectedState; }))
        throw std::runtime_error("no connection");
    const QString batch = Service::batchText(kBatchItems);
    const int64_t faultsBefore = threadFaults();
    clock.start();
    peer->sendTextMessage(batch);
    peer->flush();
    if (!benchsupport::spinUntil([&] { return received.size() == batch.size(); })) throw std::runtime_error("frame lost");
    FrameFloor floor;
    floor.frameMs = static_cast<double>(receivedAtNs) / 1e6;
    const int64_t faultsReceived = threadFaults();
    QElapsedTimer read;
    read.start();
    const std::optional<Envelope> frame = framejson::readFrame(received);
    floor.readMs = static_cast<double>(read.nsecsElapsed()) / 1e6;
    floor.frameFaults = faultsReceived - faultsBefore;
    floor.readFaults = threadFaults() - faultsReceived;
    if (!frame || frame->payload["items"].size() != size_t(kBatchItems)) throw std::runtime_error("frame unread");
    return floor;
}

} // namespace

// The floor under BM_OfflineBatchVsBareInserts's ratio: the batch's frame alone, received by a
// bare socket that does nothing with it (frame_ms) and read into one frame (read_ms), against
// the same bare inserts (bare_ms); ratio = bare_ms / frame_ms, and ceiling = bare_ms /
// (frame_ms + read_ms + bare_ms), what a client reaches that stores the rows as fast as the
// bare inserts once the frame is read, and does nothing else; bound = bare_ms / (frame_ms +
// bare_ms), the most any client reaches whose reading costs nothing (no row can be stored before
// the socket hands the whole message over, nor faster than bare); frame_faults and read_faults are
// the minor page faults of each part. Run in a process of its own, as the batch is: the first
// large frame of a process faults its buffers in.
void BM_OfflineBatchFrameFloor(benchmark::State& state)
{
    benchsupport::ensureApp();
    for (auto _ : state) {
        QTemporaryDir bareDir;
        const FrameFloor floor = bareFrameMilliseconds();
        const double bare = bareBatchMilliseconds(bareDir.path());
        state.SetIterationTime(floor.frameMs / 1e3);
        state.counters["frame_ms"] = floor.frameMs;
        state.counters["read_ms"] = floor.readMs;
        state.counters["bare_ms"] = bare;
        state.counters["ratio"] = bare / floor.frameMs;
        state.counters["ceiling"] = bare / (floor.frameMs + floor.readMs + bare);
        state.counters["bound"] = bare / (floor.frameMs + bare);
        state.counters["frame_faults"] = double(floor.frameFaults);
        state.counters["read_faults"] = double(floor.readFaults);
    }
}
BENCHMARK(BM_OfflineBatchFrameFloor)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
