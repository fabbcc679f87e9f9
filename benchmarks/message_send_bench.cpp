// Own messages per second from the draft to the stored, acknowledged row: the conversation's
// message notifier builds each send, the realtime hub carries it over a loopback socket to a
// service that answers "message.ack", and the hub stores the acknowledged message. Against
// storing the same messages through the chat message repository alone, both on a real
// database file in the same run. Counters of BM_MessageSendVsRepository: send_mps,
// repository_mps and ratio = repository_mps / send_mps.

#include "app/core/db/app_database_provider.h"
#include "app/core/network/hub/neighbour_ports.h"
#include "app/features/chat/data/ws_persistence_binding.h"
#include "app/core/network/hub/ws_notifier.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/ws_provider.h"
#include "app/features/chat/data/chat_message_repository.h"
#include "app/features/chat/data/providers/chat_data_providers.h"
#include "app/features/chat/logic/messages/message_provider.h"
#include "benchmarks/support/bench_loop.h"
#include "benchmarks/support/open_database.h"
#include "benchmarks/support/repository_rate.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace {

// This number drives the sends, the acknowledgement check and the repository run, so both rates
// refer to equally many messages.
const int kSendMessages = benchsupport::workload(1'000);
const QString kChat = QStringLiteral("c1");
const QString kSendText = QStringLiteral("See you at the station at seven, the train leaves at a quarter past.");

// Both the service and the repository messages take their ids from here, which gives the two
// databases keys of the same form.
QString serverId(int64_t n) { return QStringLiteral("srv-%1").arg(n); }

// The service's "/ws" for one client: handshake, pongs, and an acknowledgement with a server id
// for every "message.send".
class SendService : public QObject {
public:
    // Port 0 lets the system pick a free port, so `url` is meaningful only once listening has
    // succeeded. A failure throws from the constructor.
    SendService() : server_(QStringLiteral("bench"), QWebSocketServer::NonSecureMode)
    {
        QObject::connect(&server_, &QWebSocketServer::newConnection, this, [this] { accept(); });
        if (!server_.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("listen failed");
    }
    QString url() const { return QStringLiteral("ws://127.0.0.1:%1/ws").arg(server_.serverPort()); }
    int64_t acknowledged = 0;

private:
    // The challenge goes out as soon as a socket is accepted, after the message handler is in
    // place. The client answers with `connect` and gets `hello-ok`; frames with any other unknown
    // event are ignored. Only the latest client is remembered, and all replies go to it.
    void accept()
    {
        client_ = server_.nextPendingConnection();
        client_->setParent(this);
        QObject::connect(client_, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
            const Json frame = Json::parse(text.toStdString());
            const std::string event = frame.value("event", "");
            if (event == "connect") {
                send({{"version", "2"}, {"event", "hello-ok"}, {"emitted_at", 1}, {"payload", {{"ack_mode", "dseq"}, {"ack_epoch", "bench"}}}});
            } else if (event == "ping") {
                send({{"version", "2"}, {"event", "pong"}, {"emitted_at", 1}, {"payload", Json::object()}});
            } else if (event == "message.send") {
                // The trace id is echoed so that the acknowledgement can be matched to the message
                // that was sent. The counter is raised before use, so ids run from `srv-1` and the
                // last of 1,000 messages gets `srv-1000`.
                send({{"version", "2"}, {"event", "message.ack"}, {"trace_id", frame["trace_id"]}, {"emitted_at", 1},
                      {"chat_id", frame["chat_id"]}, {"payload", {{"message_id", json::toStd(serverId(++acknowledged))}}}});
            }
        });
        send({{"version", "2"}, {"event", "connect.challenge"}, {"emitted_at", 1}, {"payload", {{"nonce", "n-1"}}}});
    }
    void send(const Json& frame) { client_->sendTextMessage(QString::fromStdString(frame.dump())); }

    QWebSocketServer server_;
    QWebSocket* client_ = nullptr;
};

// With encryption reported as off, the frames can be read by the service, which parses them as
// plain JSON.
class SendEncryptionOff final : public EncryptionSwitch {
public:
    bool isEnabledSync() const override { return false; }
};

// Three things must hold together: the list has exactly the expected length, no trace is still
// waiting for its acknowledgement, and every message carries an id. The length check alone would
// already pass for messages shown but not yet confirmed.
bool allAcknowledged(const MessageState& state)
{
    if (state.items.size() != kSendMessages || !state.pendingTraceToClient.isEmpty()) return false;
    for (const Message& m : state.items)
        if (m.id.isEmpty()) return false;
    return true;
}

// Sets up the application's providers against the loopback service, sends all messages through the
// chat's notifier and returns the rate up to the point where the last one is stored. The service
// is declared before the container, so it outlives the hub that talks to it.
double sendMessagesPerSecond(const QString& dataHome)
{
    // Set before the container exists, so that a data path derived from this variable leads into
    // the temporary directory.
    qputenv("XDG_DATA_HOME", dataHome.toUtf8());
    SendService service;
    const QString url = service.url();
    auto prefs = std::make_shared<PreferenceStore>(dataHome + "/prefs.ini");
    ProviderContainer scope({
        secureStoreProvider.overrideWithValue(std::make_shared<MemorySecureStore>()),
        preferenceStoreProvider.overrideWithValue(prefs),
        authUserIdProvider.overrideWithValue(QStringLiteral("bench-user")),
        appDatabaseUserIdProvider.overrideWithValue(QStringLiteral("bench-user")),
        convPinnedSyncRepositoryProvider.overrideWithValue(nullptr),
        convMutedSyncRepositoryProvider.overrideWithValue(nullptr),
        convHiddenSyncRepositoryProvider.overrideWithValue(nullptr),
        hubActiveChatProvider.overrideWithValue(kChat),
        // The application's hub, on the bench service.
        wsProvider.overrideWith([url](Ref& ref) {
            WsHubEnvironment env;
            env.currentUserId = [] { return QStringLiteral("bench-user"); };
            env.readAccessToken = []() -> Task<std::optional<QString>> { co_return QStringLiteral("bench-token"); };
            env.deviceId = [] { return QStringLiteral("bench-device"); };
            env.encryption = std::make_shared<SendEncryptionOff>();
            // The channel opens the service's loopback URL, so the hub's traffic crosses a real
            // socket without leaving the machine.
            env.openChannel = [url] { return openWsChannel(QUrl(url)); };
            return std::make_shared<WsNotifier>(ref, std::move(env));
        }),
        repositoryPersistenceBinding(),
        chatMessageSinkBinding(),
    });
    // The callback does nothing; the subscription is kept in `keepDb` until the function ends, and
    // the spin below waits for the database to open.
    auto keepDb = scope.listen(appDatabaseProvider, [](const AsyncValue<std::shared_ptr<AppDatabase>>&) {});
    if (!benchsupport::spinUntil([&] { return benchsupport::openDatabase(scope) != nullptr; })) throw std::runtime_error("no database");
    auto hub = scope.read(wsProvider.notifier);
    benchsupport::wait(hub->connect());
    if (!hub->isConnected()) throw std::runtime_error("hub did not connect");
    auto chat = scope.read(messageProvider(kChat).notifier);
    // Waiting for the chat to be seeded keeps its initial load out of the timed section.
    benchsupport::spinUntil([&] { return scope.read(messageProvider(kChat)).seeded; });

    QElapsedTimer timer;
    timer.start();
    // Each send is awaited before the next begins, but acknowledgements are awaited together
    // afterwards, so several messages may be in flight.
    for (int i = 0; i < kSendMessages; ++i) benchsupport::wait(chat->sendText(kSendText, "direct", QStringLiteral("peer")));
    if (!benchsupport::spinUntil([&] { return allAcknowledged(scope.read(messageProvider(kChat))); }))
        throw std::runtime_error("not every message was acknowledged");
    // An acknowledged message in the state need not be in the database yet, so the clock runs on
    // until the row with the highest server id can be found.
    ChatMessageRepository stored(*benchsupport::openDatabase(scope));
    if (!benchsupport::spinUntil([&] { return benchsupport::wait(stored.existsById(serverId(kSendMessages))); }))
        throw std::runtime_error("acknowledged but not stored");
    // The time is taken before the handlers drain and the hub disconnects, so teardown does not
    // lower the rate.
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    // Running handlers finish first, so that none is still at work when the hub disconnects and
    // the container goes away.
    benchsupport::spinUntil([&] { return hub->handlersRunning() == 0; });
    hub->disconnect();
    return kSendMessages / seconds;
}

// Builds the baseline's rows with the same chat, sender and text as the sent ones. Ids differ for
// each `i`, and timestamps rise by one millisecond, which gives the messages a definite order.
Message sendRepositoryMessage(int i)
{
    Message m;
    m.id = serverId(i);
    m.clientMsgId = QStringLiteral("client-%1").arg(i);
    m.chatId = kChat;
    m.senderId = QStringLiteral("bench-user");
    m.fragments = {TextFragment{kSendText}};
    m.emittedAt = 1714557600123 + i;
    return m;
}

void BM_MessageSendVsRepository(benchmark::State& state)
{
    benchsupport::ensureApp();
    // The send run changes this process-wide variable, so its value is remembered here and put
    // back after the loop.
    const QByteArray previousHome = qgetenv("XDG_DATA_HOME");
    for (auto _ : state) {
        // Each side gets its own directory, so neither database contains the other's rows.
        QTemporaryDir sendHome, repositoryDir;
        const double send = sendMessagesPerSecond(sendHome.path());
        const double repository =
            benchsupport::repositoryMessagesPerSecond(repositoryDir.path(), kSendMessages, sendRepositoryMessage);
        // Dividing the count by the rate gives back the measured seconds: 1,000 messages at 500
        // per second are 2 s. With a repository rate of 5,000 the ratio would be 10, meaning a
        // full send costs ten times a bare store.
        state.SetIterationTime(kSendMessages / send);
        state.counters["send_mps"] = send;
        state.counters["repository_mps"] = repository;
        state.counters["ratio"] = repository / send;
    }
    qputenv("XDG_DATA_HOME", previousHome);
}
BENCHMARK(BM_MessageSendVsRepository)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
