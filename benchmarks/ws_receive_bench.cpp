// Frames per second through the realtime client's receive chain (socket, decode, delivery
// sequence check, epoch stamp, ordered chain, listener) on loopback, against a bare QWebSocket
// receiving the same frames from the same server in the same run. The server plays the
// service's "/ws" (challenge, hello-ok in the "dseq" scheme, pongs) on a thread of its own.
// Counters of BM_WsReceiveVsBare: client_fps, bare_fps and ratio = client_fps / bare_fps (the
// share of the bare socket's speed, as the goal is written).
// BM_WsOfflineBatchFrameVsBare: one "offline.batch" frame of 5,000 messages (about 2 MB, as the
// hub's offline benchmark sends it) from the server's send to the client's listener, against
// the bare socket receiving the same text; counters client_ms, bare_ms and
// ratio = bare_ms / client_ms.

#include "app/core/models/frame_json.h"
#include "app/core/network/ws/ws_v2_client.h"
#include "benchmarks/support/bench_loop.h"

#include <QSslSocket>
#include <QThread>
#include <QWebSocket>
#include <QWebSocketServer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

constexpr int kFramesPerBurst = 1'000;
constexpr int kOfflineBatchItems = 5'000;

// A plaintext direct message as the service delivers it, split where the sequence number goes.
const std::string kFrameHead =
    R"({"version":"2","event":"message.send","trace_id":"3f0c2a1e-4b7d-4c1a-9e2f-1a2b3c4d5e6f",)"
    R"("emitted_at":1714557600123,"seq":)";
const std::string kFrameTail =
    R"(,"chat_id":"cnv_01HXA3KZ8Q3N0VYJ6G2TQ5R7WM","chat_type":"direct",)"
    R"("sender":{"id":"usr_01HXA3KZ8Q3N0VYJ6G2TQ5R7WN","type":"user","name":"Ana"},)"
    R"("payload":{"client_msg_id":"5b1c7e2a-0d3f-4a8b-9c6e-2f1a3b4c5d6e",)"
    R"("message_id":"msg-01HXA3KZ8Q3N0VYJ6G2TQ5R7WM","type":"text",)"
    R"("fragments":[{"type":"text","text":"See you at the station at seven, the train leaves at a quarter past and )"
    R"(I would rather not run for it again like last time."}]}})";

QString frameText(int64_t dseq)
{
    const std::string n = std::to_string(dseq);
    return QString::fromStdString(kFrameHead + n + ",\"dseq\":" + n + kFrameTail);
}

// An item of an offline batch: a message frame as the hub's offline benchmark sends it.
std::string offlineBatchItem(int n)
{
    const std::string id = std::to_string(n);
    return R"({"version":"2","event":"message.send","trace_id":"t-)" + id + R"(","emitted_at":1714557600123,)"
           R"("chat_id":"c1","to":{"id":"c1","type":"direct"},"sender":{"id":"peer","type":"user"},)"
           R"("payload":{"message_id":"msg-)" + id +
           R"(","message":{"body":{"fragments":[{"kind":"text","text":"See you at the station at seven, the train )"
           R"(leaves at a quarter past."}]}}}})";
}

QString offlineBatchText(int items)
{
    std::string text = R"({"version":"2","event":"offline.batch","emitted_at":1,"payload":{"batch_id":1,"items":[)";
    for (int i = 1; i <= items; ++i) {
        if (i > 1) text += ',';
        text += offlineBatchItem(i);
    }
    text += R"(],"remaining":0}})";
    return QString::fromStdString(text);
}

// Lives on the server thread; every member runs there.
class FrameServer : public QObject {
public:
    FrameServer() : server_(QStringLiteral("bench"), QWebSocketServer::NonSecureMode)
    {
        QObject::connect(&server_, &QWebSocketServer::newConnection, this, [this] { accept(); });
        server_.listen(QHostAddress::LocalHost, 0);
        port_ = server_.serverPort();
    }

    quint16 port() const { return port_; }
    std::atomic<bool> bareReady{false};

    // Sends count frames to the client of path ("/ws" or "/bare"), numbered on from the last.
    void burst(const QString& path, int count)
    {
        QWebSocket* target = path == QLatin1String("/ws") ? client_ : bare_;
        int64_t& dseq = path == QLatin1String("/ws") ? clientDseq_ : bareDseq_;
        if (!target) return;
        for (int i = 0; i < count; ++i) target->sendTextMessage(frameText(++dseq));
        target->flush();
    }

    // Sends the offline batch to the client of path.
    void batch(const QString& path)
    {
        QWebSocket* target = path == QLatin1String("/ws") ? client_ : bare_;
        if (!target) return;
        if (batch_.isEmpty()) batch_ = offlineBatchText(kOfflineBatchItems);
        target->sendTextMessage(batch_);
        target->flush();
    }

    // Builds the batch's text ahead of the timed sends.
    void prepareBatch()
    {
        if (batch_.isEmpty()) batch_ = offlineBatchText(kOfflineBatchItems);
    }

private:
    void accept()
    {
        QWebSocket* socket = server_.nextPendingConnection();
        socket->setParent(this);
        if (socket->requestUrl().path() == QLatin1String("/bare")) {
            bare_ = socket;
            bareReady.store(true);
            return;
        }
        client_ = socket;
        QObject::connect(socket, &QWebSocket::textMessageReceived, this, [socket](const QString& text) {
            if (text.contains(QLatin1String("\"event\":\"connect\"")))
                socket->sendTextMessage(QStringLiteral(
                    R"({"version":"2","event":"hello-ok","emitted_at":1,"payload":{"ack_mode":"dseq","ack_epoch":"bench"}})"));
            else if (text.contains(QLatin1String("\"event\":\"ping\"")))
                socket->sendTextMessage(QStringLiteral(R"({"version":"2","event":"pong","emitted_at":1,"payload":{}})"));
        });
        socket->sendTextMessage(
            QStringLiteral(R"({"version":"2","event":"connect.challenge","emitted_at":1,"payload":{"nonce":"n-1"}})"));
    }

    QWebSocketServer server_;
    quint16 port_ = 0;
    QWebSocket* client_ = nullptr;
    QWebSocket* bare_ = nullptr;
    int64_t clientDseq_ = 0;
    int64_t bareDseq_ = 0;
    QString batch_;
};

class SwitchOff final : public EncryptionSwitch {
public:
    bool isEnabledSync() const override { return false; }
};

// The server thread, a connected WsV2Client and a bare socket, for one benchmark run.
class WsRig {
public:
    WsRig()
    {
        benchsupport::ensureApp();
        // Loads the TLS backend here: loading it first on the server thread warns.
        (void)QSslSocket::supportsSsl();
        anchor_.moveToThread(&thread_);
        thread_.start();
        QMetaObject::invokeMethod(
            &anchor_, [this] { server_ = new FrameServer; }, Qt::BlockingQueuedConnection);
        const QString origin = QStringLiteral("ws://127.0.0.1:%1").arg(server_->port());

        const QUrl wsUrl(origin + QStringLiteral("/ws"));
        client_ = std::make_unique<WsV2Client>(
            []() -> Task<QString> { co_return QStringLiteral("bench-device"); },
            [wsUrl]() -> Task<std::shared_ptr<WsChannelAdapter>> { co_return openWsChannel(wsUrl); }, switch_,
            []() -> Task<std::optional<QString>> { co_return QStringLiteral("bench-token"); });
        sub_ = client_->envelopes().listen([this](const Envelope&) { ++clientReceived; });
        benchsupport::wait(client_->connect());
        if (client_->status() != WsConnStatus::connected) throw std::runtime_error("realtime client did not connect");

        QObject::connect(&bare_, &QWebSocket::textMessageReceived, [this](const QString&) { ++bareReceived; });
        bare_.open(QUrl(origin + QStringLiteral("/bare")));
        if (!benchsupport::spinUntil([this] { return bare_.state() == QAbstractSocket::ConnectedState; }))
            throw std::runtime_error("bare socket did not connect");
        // The server takes the bare socket on its own thread a moment after the client side is open.
        while (!server_->bareReady.load()) QThread::yieldCurrentThread();
    }

    ~WsRig()
    {
        sub_.cancel();
        client_->close();
        client_.reset();
        bare_.close();
        QThread* home = QThread::currentThread();
        QMetaObject::invokeMethod(
            &anchor_,
            [this, home] {
                delete server_;
                anchor_.moveToThread(home);
            },
            Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
        benchsupport::spinUntil([] { return false; }, 20); // tear-down that was posted for later
    }

    // Sends one burst to path and waits until its counter reached the burst's size.
    void receive(const QString& path, int64_t& counter)
    {
        counter = 0;
        QMetaObject::invokeMethod(&anchor_, [this, path] { server_->burst(path, kFramesPerBurst); });
        if (!benchsupport::spinUntil([&] { return counter >= kFramesPerBurst; }))
            throw std::runtime_error("burst did not arrive");
    }

    // Sends the offline batch to path and waits until its counter saw it.
    void receiveBatch(const QString& path, int64_t& counter)
    {
        counter = 0;
        QMetaObject::invokeMethod(&anchor_, [this, path] { server_->batch(path); });
        if (!benchsupport::spinUntil([&] { return counter >= 1; })) throw std::runtime_error("batch did not arrive");
    }

    void prepareBatch()
    {
        QMetaObject::invokeMethod(&anchor_, [this] { server_->prepareBatch(); }, Qt::BlockingQueuedConnection);
    }

    int64_t clientReceived = 0;
    int64_t bareReceived = 0;

private:
    QThread thread_;
    QObject anchor_; // the server thread's context for queued calls
    FrameServer* server_ = nullptr;
    SwitchOff switch_;
    std::unique_ptr<WsV2Client> client_;
    Broadcast<Envelope>::Subscription sub_;
    QWebSocket bare_;
};

void BM_WsReceiveVsBare(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    WsRig rig;
    Clock::duration client{}, bare{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        rig.receive(QStringLiteral("/ws"), rig.clientReceived);
        const auto t1 = Clock::now();
        rig.receive(QStringLiteral("/bare"), rig.bareReceived);
        const auto t2 = Clock::now();
        client += t1 - t0;
        bare += t2 - t1;
    }
    const double frames = double(state.iterations()) * kFramesPerBurst;
    const double clientSeconds = std::chrono::duration<double>(client).count();
    const double bareSeconds = std::chrono::duration<double>(bare).count();
    if (clientSeconds > 0 && bareSeconds > 0) {
        state.counters["client_fps"] = frames / clientSeconds;
        state.counters["bare_fps"] = frames / bareSeconds;
        state.counters["ratio"] = (frames / clientSeconds) / (frames / bareSeconds);
    }
    state.SetItemsProcessed(int64_t(frames) * 2);
}
BENCHMARK(BM_WsReceiveVsBare)->Unit(benchmark::kMillisecond);

void BM_WsOfflineBatchFrameVsBare(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    WsRig rig;
    rig.prepareBatch();
    Clock::duration client{}, bare{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        rig.receiveBatch(QStringLiteral("/ws"), rig.clientReceived);
        const auto t1 = Clock::now();
        rig.receiveBatch(QStringLiteral("/bare"), rig.bareReceived);
        const auto t2 = Clock::now();
        client += t1 - t0;
        bare += t2 - t1;
    }
    const double runs = double(state.iterations());
    const double clientMs = std::chrono::duration<double, std::milli>(client).count() / runs;
    const double bareMs = std::chrono::duration<double, std::milli>(bare).count() / runs;
    state.counters["client_ms"] = clientMs;
    state.counters["bare_ms"] = bareMs;
    if (clientMs > 0) state.counters["ratio"] = bareMs / clientMs;
}
BENCHMARK(BM_WsOfflineBatchFrameVsBare)->Unit(benchmark::kMillisecond);

// Decoding one frame of the burst as the socket hands it over (UTF-16), on its own: the quick
// frame reader, against its UTF-8 copy through the envelope reader.
void BM_WsFrameDecode(benchmark::State& state)
{
    const QString text = frameText(42);
    for (auto _ : state) benchmark::DoNotOptimize(framejson::readFrame(text));
}
BENCHMARK(BM_WsFrameDecode);

void BM_WsFrameDecodeThroughUtf8(benchmark::State& state)
{
    const QString text = frameText(42);
    for (auto _ : state) {
        const QByteArray utf8 = text.toUtf8();
        benchmark::DoNotOptimize(Envelope::fromText(std::string_view(utf8.constData(), size_t(utf8.size()))));
    }
}
BENCHMARK(BM_WsFrameDecodeThroughUtf8);

} // namespace
