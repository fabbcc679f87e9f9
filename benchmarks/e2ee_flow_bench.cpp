// Encrypted direct messages per second end to end on loopback: built and sent on device A
// (bundle from the key route, one ratchet step committed in A's database; the frame leaves A's
// realtime client once a flush of the log covers that step, shared by the steps committed
// meanwhile, as in the application), relayed by a stand-in of the
// service, received by device B's realtime client and decrypted in its receive chain until the
// plaintext comes out of the chain (B's ratchet step waits to be saved with the message it
// opened, as in the application, where both flows pay the message's store alike). Against the same
// flow with encryption off (the plain payload through the same clients and relay) in the same
// run. Counters of BM_E2eeFlowVsPlain: e2ee_mps, plain_mps and ratio = e2ee_mps / plain_mps
// (the share of the plaintext speed, as the goal is written); e2ee_cpu_us and plain_cpu_us: the
// main thread's processor time per message (both devices and the relay share it), so the rest of
// a message's time is waiting; e2ee_tail_ms: per encrypted burst, the time from its last send
// until its last message is out of B's chain (mostly the wait for the flush of its last steps).

#include "app/core/crypto/envelope/decrypt_pipeline.h"
#include "app/core/crypto/envelope/encrypted_envelope_builder.h"
#include "app/core/crypto/keys/one_time_prekey.h"
#include "app/core/crypto/keys/secure_store_e2ee_secure_storage.h"
#include "app/core/crypto/keys/signed_prekey.h"
#include "app/core/crypto/registry/prekey_publisher.h"
#include "app/core/crypto/session/session_manager.h"
#include "app/core/crypto/base64.h"
#include "app/core/db/app_database.h"
#include "app/core/network/ws/ws_v2_client.h"
#include "benchmarks/support/bench_loop.h"
#include "platform/http/http_client.h"
#include "platform/http_server/http_server.h"
#include "platform/secure_store/memory_secure_store.h"

#include <QDir>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <stdexcept>

namespace {

constexpr int kMessagesPerBurst = 100;

class SwitchOn final : public EncryptionSwitch {
public:
    bool isEnabledSync() const override { return true; }
};

// The service's part: the bundle route of one device, and "/ws" relaying each "message.send"
// of device a to device b with sender and origin stamped.
class Relay {
public:
    Relay()
        : http_([this](HttpRequest r) -> Task<HttpResponse> { co_return answer(r); }),
          ws_(QStringLiteral("relay"), QWebSocketServer::NonSecureMode)
    {
        http_.setUpgradeHandler([](const HttpRequest& head) { return head.path == "/ws"; },
                                [this](QTcpSocket* socket, const HttpRequest&) { ws_.handleConnection(socket); });
        QObject::connect(&ws_, &QWebSocketServer::newConnection, [this] { accept(); });
        if (!http_.listen()) throw std::runtime_error("relay cannot listen");
    }
    QString origin() const { return http_.origin(); }
    Json bundles = Json::object(); // user id -> bundle list

private:
    HttpResponse answer(const HttpRequest& r) const
    {
        const QStringList segments = r.decodedPath().split('/'); // "", "v1", "users", id, "keys", "bundle"
        const Json list = bundles.value(segments.value(3).toStdString(), Json::array());
        const Json body{{"code", 0}, {"msg", "ok"}, {"data", {{"devices", list}}}};
        return HttpResponse::json(200, QByteArray::fromStdString(body.dump()));
    }
    void accept()
    {
        QWebSocket* socket = ws_.nextPendingConnection();
        socket->setParent(&ws_); // the caller owns pending connections; the server frees them now
        const QString device = QUrlQuery(socket->requestUrl()).queryItemValue("d");
        sockets_[device] = socket;
        QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [this, socket, device](const QString& text) {
            if (text.contains(QLatin1String("\"event\":\"connect\""))) {
                socket->sendTextMessage(R"({"version":"2","event":"hello-ok","emitted_at":1,"payload":{}})");
            } else if (text.contains(QLatin1String("\"event\":\"ping\""))) {
                socket->sendTextMessage(R"({"version":"2","event":"pong","emitted_at":1,"payload":{}})");
            } else if (device == QLatin1String("a") && sockets_.count("b")) {
                Json frame = Json::parse(text.toStdString());
                frame["sender"] = {{"id", "u-a"}, {"type", "user"}};
                frame["origin_device_id"] = "d-a";
                sockets_["b"]->sendTextMessage(QString::fromStdString(frame.dump()));
            }
        });
        socket->sendTextMessage(R"({"version":"2","event":"connect.challenge","emitted_at":1,"payload":{"nonce":"n"}})");
    }

    HttpServer http_;
    QWebSocketServer ws_;
    std::map<QString, QWebSocket*> sockets_;
};

// One device: key store, database, session manager and its realtime client.
struct Device {
    Device(const QString& user, const QString& device, const QString& dir, const QString& origin, EncryptionSwitch& sw)
        : userId(user), deviceId(device)
    {
        QDir().mkpath(dir);
        db = AppDatabase::inDirectory([dir]() -> Task<QString> { co_return QString(dir); });
        // Open (and create) the file now, as the application does at sign-in: otherwise the
        // first encrypted message of a run pays for making a new user's database.
        benchsupport::wait(db->select("SELECT 1"));
        sessions = std::make_unique<SessionManager>(*db, storage);
        WsV2Client::Options options;
        SessionManager* s = sessions.get();
        options.sessionManagerGetter = [s] { return s; };
        options.decryptStage = DecryptPipeline::stage([device] { return device; }, DecryptPipeline::StepSave::withMessage);
        const QUrl url(QString(origin).replace("http://", "ws://") + "/ws?d=" + device.right(1));
        client = std::make_unique<WsV2Client>(
            [device]() -> Task<QString> { co_return QString(device); },
            [url]() -> Task<std::shared_ptr<WsChannelAdapter>> { co_return openWsChannel(url); }, sw,
            []() -> Task<std::optional<QString>> { co_return QStringLiteral("bench-token"); }, options);
        benchsupport::wait(client->connect());
        if (client->status() != WsConnStatus::connected) throw std::runtime_error("client did not connect");
    }
    ~Device()
    {
        client->close();
        client.reset();
        sessions.reset();
        benchsupport::wait(db->close());
    }

    // The bundle JSON of this device with a batch of one-time prekeys published.
    Json publish()
    {
        IdentityKey identity(storage);
        SignedPrekey spk(storage, identity);
        const X25519KeyPair ik = benchsupport::wait(identity.getOrGenerate());
        const SignedPrekeyRecord record = benchsupport::wait(spk.generate());
        const QByteArray signer = benchsupport::wait(spk.signingPublicKey());
        OneTimePrekey pool(storage);
        const OneTimePrekeyRecord opk = benchsupport::wait(pool.generateBatch(1)).front();
        return Json{{"device_id", deviceId.toStdString()},
                    {"identity_key", {{"public_key", b64::encodeStd(ik.publicKey)}, {"signing_public_key", b64::encodeStd(signer)}}},
                    {"signed_prekey",
                     {{"key_id", 1}, {"public_key", b64::encodeStd(record.publicKey)}, {"signature", b64::encodeStd(record.signature)}}},
                    {"onetime_prekey", oneTimePrekeyJson(opk)}};
    }

    QString userId;
    QString deviceId;
    MemorySecureStore secureStore;
    SecureStoreE2EESecureStorage storage{secureStore};
    std::unique_ptr<AppDatabase> db;
    std::unique_ptr<SessionManager> sessions;
    std::unique_ptr<WsV2Client> client;
};

Json payloadOf(int64_t n)
{
    const std::string id = "msg-" + std::to_string(n);
    return Json{{"message_id", id},
                {"client_msg_id", "cm-" + std::to_string(n)},
                {"message_mode", "normal"},
                {"message",
                 {{"body",
                   {{"fragments",
                     {{{"kind", "text"},
                       {"text", "See you at the station at seven, the train leaves at a quarter past and I would "
                                "rather not run for it again like last time."}}}}}},
                  {"context", {{"mentions", Json::array()}, {"reply", nullptr}}}}}};
}

class Rig {
public:
    Rig()
    {
        if (!dir_.isValid()) throw std::runtime_error("no temporary folder");
        a_ = std::make_unique<Device>("u-a", "d-a", dir_.filePath("a"), relay_.origin(), switch_);
        b_ = std::make_unique<Device>("u-b", "d-b", dir_.filePath("b"), relay_.origin(), switch_);
        relay_.bundles["u-b"] = Json::array({b_->publish()});
        http_ = std::make_unique<HttpClient>(HttpClientOptions{.baseUrl = relay_.origin() + "/v1"});
        builder_ = std::make_unique<EncryptedEnvelopeBuilder>(*http_, *a_->sessions, "u-a", "d-a");
        sub_ = b_->client->envelopes().listen([this](const Envelope& e) {
            if (e.payload.contains("message")) ++received_;
        });
    }
    ~Rig() { sub_.cancel(); }

    // Sends one burst from A and waits until B's chain let every message out as plaintext;
    // returns how long that took after the last send.
    std::chrono::steady_clock::duration burst(bool encrypted)
    {
        received_ = 0;
        benchsupport::wait(sendAll(encrypted));
        const auto sent = std::chrono::steady_clock::now();
        if (!benchsupport::spinUntil([this] { return received_ >= kMessagesPerBurst; }))
            throw std::runtime_error("burst did not arrive");
        return std::chrono::steady_clock::now() - sent;
    }

private:
    Task<void> sendAll(bool encrypted)
    {
        for (int i = 0; i < kMessagesPerBurst; ++i) {
            const Json payload = payloadOf(++sent_);
            if (!encrypted) {
                Envelope plain;
                plain.event = "message.send";
                plain.traceId = "t";
                plain.chatId = "c-ab";
                plain.payload = payload;
                a_->client->send(plain);
                continue;
            }
            std::optional<Envelope> e = co_await builder_->build("c-ab", sent_, payload, "u-b", "t");
            if (!e) throw std::runtime_error("no encrypted envelope");
            a_->client->send(*e);
        }
    }

    struct AppFirst {
        AppFirst() { benchsupport::ensureApp(); }
    } app_; // before the relay's sockets
    QTemporaryDir dir_;
    Relay relay_;
    SwitchOn switch_;
    std::unique_ptr<Device> a_;
    std::unique_ptr<Device> b_;
    std::unique_ptr<HttpClient> http_;
    std::unique_ptr<EncryptedEnvelopeBuilder> builder_;
    Broadcast<Envelope>::Subscription sub_;
    int64_t sent_ = 0;
    int64_t received_ = 0;
};

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void BM_E2eeFlowVsPlain(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    Rig rig;
    Clock::duration e2ee{}, plain{};
    double e2eeCpu = 0, plainCpu = 0;
    Clock::duration e2eeTail{};
    for (auto _ : state) {
        const double c0 = threadCpuSeconds();
        const auto t0 = Clock::now();
        e2eeTail += rig.burst(true);
        const auto t1 = Clock::now();
        const double c1 = threadCpuSeconds();
        rig.burst(false);
        const auto t2 = Clock::now();
        const double c2 = threadCpuSeconds();
        e2ee += t1 - t0;
        plain += t2 - t1;
        e2eeCpu += c1 - c0;
        plainCpu += c2 - c1;
    }
    const double messages = double(state.iterations()) * kMessagesPerBurst;
    const double e2eeSeconds = std::chrono::duration<double>(e2ee).count();
    const double plainSeconds = std::chrono::duration<double>(plain).count();
    if (e2eeSeconds > 0 && plainSeconds > 0) {
        state.counters["e2ee_mps"] = messages / e2eeSeconds;
        state.counters["plain_mps"] = messages / plainSeconds;
        state.counters["ratio"] = (messages / e2eeSeconds) / (messages / plainSeconds);
        state.counters["e2ee_cpu_us"] = e2eeCpu * 1e6 / messages;
        state.counters["plain_cpu_us"] = plainCpu * 1e6 / messages;
        state.counters["e2ee_tail_ms"] = std::chrono::duration<double, std::milli>(e2eeTail).count() / double(state.iterations());
    }
    state.SetItemsProcessed(int64_t(messages) * 2);
}
BENCHMARK(BM_E2eeFlowVsPlain)->Unit(benchmark::kMillisecond);

} // namespace
