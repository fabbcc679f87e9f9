// History transfer between two devices of one account through the local chat service, in one run:
//  - BM_HistoryTransferVsBareInserts/0 (plaintext) and /1 (encrypted): 100,000 messages in 40
//    chats, from the second device's request to its done record with every row stored, against
//    bare batched inserts of the same rows into a fresh database. Counters: transfer_ms,
//    bare_inserts_ms, ratio = transfer_ms / bare_inserts_ms, messages; and the memory of the
//    process (both clients and the service) against itself just before the request: idle_mb,
//    peak_added_mb during the transfer, minute_after_added_mb a minute later (real and program
//    time), heap_live_idle_mb and heap_live_after_mb what the allocator hands out before and then;
//    and the bound, bare_relay_ms: the same frames relayed by the service between two bare
//    sockets (ratio_to_relay = transfer_ms / bare_relay_ms).
//    The service runs on a thread of its own, as in use it runs on another machine; with
//    HALVORN_BENCH_SERVICE_INLINE set it shares the clients' thread instead (counter
//    service_threaded says which).
//  - BM_HistoryPushMemoryOneChat: the source pushing one chat of 100,000 rows to a sender that
//    only serialises each record (and acknowledges each progress record at once), its peak
//    resident memory against the same process idle.
//    Counters: push_ms, idle_mb, peak_added_mb, messages.
#include "app/bindings/history_sync_bindings.h"
#include "app/core/crypto/providers/crypto_providers.h"
#include "app/core/crypto/registry/prekey_publisher.h"
#include "app/core/db/app_database_open.h"
#include "app/core/db/app_database_provider.h"
#include "app/core/network/api_client.h"
#include "app/core/network/hub/ws_notifier.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/ws_provider.h"
#include "app/core/crypto/envelope/encrypted_envelope_builder.h"
#include "app/features/history_sync/data/history_sync_rows.h"
#include "app/features/history_sync/logic/history_sync_providers.h"
#include "benchmarks/support/bare_inserts.h"
#include "benchmarks/support/bench_counters.h"
#include "benchmarks/support/bench_loop.h"
#include "benchmarks/support/bench_memory.h"
#include "benchmarks/support/open_database.h"
#include "benchmarks/support/service_client_scope.h"
#include "benchmarks/support/service_thread.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"
#include "platform/prefs/preference_store.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/fake_service/local_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace {

constexpr int kTransferChats = 40;
constexpr const char* kTransferPhone = "+15550009301";

// Peak resident memory since the last reset, and the reset (the kernel's "5" to clear_refs).
double transferPeakMb()
{
    return benchsupport::procMb(QCoreApplication::applicationPid(), "status", "VmHWM:");
}

void resetTransferPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly)) refs.write("5");
}

double transferRssMb() { return benchsupport::procMb(QCoreApplication::applicationPid(), "status", "VmRSS:"); }

// Chats c0 … c<chats-1> and `messages` rows spread over them; every hundredth carries an image
// restored from an archive, whose local path the source keeps to itself.
void seedTransferHistory(AppDatabase& db, int chats, int messages)
{
    std::vector<SqlStatement> statements;
    for (int c = 0; c < chats; ++c)
        statements.push_back({"INSERT INTO chats (chat_id, type, title, avatar_url, cached_at) VALUES (?, 'group', ?, '', 1)",
                              {QString("c%1").arg(c), QString("Chat %1").arg(c)}});
    for (int i = 0; i < messages; ++i) {
        const bool image = i % 100 == 0;
        const QString body = image ? R"([{"kind":"image","url":"/files/f1/square.png","name":"square.png"}])"
                                   : QString(R"([{"kind":"text","text":"message %1 with a few words of text"}])").arg(i);
        SqlValue meta = image ? SqlValue(QString(R"({"archived_media":{"0":"/home/ada/Downloads/p%1.png"}})").arg(i)) : SqlValue();
        statements.push_back({"INSERT INTO messages (id, chat_id, sender_id, emitted_at, mode, body_json, metadata_json) "
                              "VALUES (?, ?, 'usr_peer', ?, 'normal', ?, ?)",
                              {QString("m%1").arg(i, 7, 10, QChar('0')), QString("c%1").arg(i % chats),
                               int64_t(1'700'000'000'000) + i, body, meta}});
    }
    benchsupport::wait(db.batch(std::move(statements)));
}

struct TransferDevice {
    QString deviceId;
    std::shared_ptr<PreferenceStore> prefs;
    std::unique_ptr<ProviderContainer> scope;
    std::vector<ProviderSubscription> keep;
};

// Two devices of one account, each with its own database, signed in with codes; the first one's
// user allows every transfer at once.
struct TransferScene {
    QTemporaryDir dir;
    VirtualClock clock;
    benchsupport::ThreadClocks clocks{clock};
    ScopedClock useClock{clocks};
    benchsupport::ServiceThread service;
    std::unique_ptr<TransferDevice> source;
    std::unique_ptr<TransferDevice> requester;

    explicit TransferScene(bool encrypted)
        : service({.encryptionByDefault = encrypted}, !qEnvironmentVariableIsSet("HALVORN_BENCH_SERVICE_INLINE"))
    {
        service.call([](testsupport::LocalChatService&, testsupport::FakeChatService& fake) {
            fake.setRecording(false);
            return 0;
        });
        source = signIn("bench-a", encrypted, true);
        advance(61'000); // the service sends one code a minute
        requester = signIn("bench-b", encrypted, false);
        if (!benchsupport::spinUntil([&] { return connected(*source) && connected(*requester); }))
            throw std::runtime_error("no realtime link");
    }
    ~TransferScene()
    {
        for (std::unique_ptr<TransferDevice>* d : {&requester, &source}) {
            ProviderContainer& scope = *(*d)->scope;
            benchsupport::spinUntil([&] { return scope.read(wsProvider.notifier)->handlersRunning() == 0; });
            benchsupport::endScopeAndAwaitClose(scope, [&] { (*d)->keep.clear(); d->reset(); });
        }
    }

    // The clients' time and the service's move together.
    void advance(int64_t ms)
    {
        service.advance(ms);
        clock.advance(ms);
    }

    static bool connected(TransferDevice& d) { return d.scope->read(wsConnStateProvider).status == WsConnStatus::connected; }

    std::unique_ptr<TransferDevice> signIn(const QString& deviceId, bool encrypted, bool allowsTransfers)
    {
        auto d = std::make_unique<TransferDevice>();
        d->deviceId = deviceId;
        d->prefs = std::make_shared<PreferenceStore>(dir.filePath(deviceId + "-prefs.ini"));
        d->prefs->setString("device_id", deviceId);
        d->prefs->setBool("e2ee_beta_enabled", encrypted);
        std::vector<ProviderOverride> overrides = benchsupport::serviceClientOverrides(service.apiConfig(), service.wsUrl(), d->prefs);
        // One account on two devices in one process: each keeps its database in a folder of its own.
        const QString root = dir.filePath(deviceId);
        overrides.push_back(appDatabaseProvider.overrideWith([root](Ref& ref) -> Task<std::shared_ptr<AppDatabase>> {
            const QString userId = ref.watch(appDatabaseUserIdProvider);
            if (userId.isEmpty()) co_return std::shared_ptr<AppDatabase>();
            auto opener = std::make_shared<AppDatabaseOpener>(userId, root);
            ref.onDispose([opener] { fireAndForget("bench.database.close", opener->dispose()); });
            co_return co_await opener->open();
        }));
        if (allowsTransfers)
            overrides.push_back(historySyncConsentAskerProvider.overrideWithValue(HistorySyncConsentAsker(
                [](HistorySyncConsentQuestion, std::function<void(bool)> answer) {
                    answer(true);
                    return std::function<void()>();
                })));
        d->scope = std::make_unique<ProviderContainer>(std::move(overrides));
        ProviderContainer& scope = *d->scope;
        d->keep.push_back(scope.listen(wsConnStateProvider, [](const WsConnState&) {}));
        d->keep.push_back(scope.listen(appDatabaseProvider, [](const AsyncValue<std::shared_ptr<AppDatabase>>&) {}));
        d->keep.push_back(scope.listen(sessionManagerProvider, [](const std::shared_ptr<SessionManager>&) {}));
        auto auth = scope.read(authProvider.notifier);
        const AuthCredential credential = AuthCredential::phone(kTransferPhone);
        benchsupport::wait(auth->sendCode(credential));
        const QString code = service.call([](testsupport::LocalChatService& s, testsupport::FakeChatService&) {
            return s.lastCode(kTransferPhone).value_or(QString());
        });
        benchsupport::wait(auth->verifyAndSignIn(credential, code));
        if (!scope.read(authProvider).user) throw std::runtime_error("sign-in failed");
        if (!benchsupport::spinUntil([&] { return scope.read(sessionManagerProvider) != nullptr && benchsupport::openDatabase(scope); }))
            throw std::runtime_error("no database");
        std::shared_ptr<E2EESecureStorage> storage = scope.read(e2eeSecureStorageProvider);
        PrekeyPublisher publisher(scope.read(apiClientProvider)->httpClient(), *storage, []() -> Task<void> { co_return; });
        benchsupport::wait(publisher.publish());
        if (!benchsupport::spinUntil([&] { return connected(*d); })) throw std::runtime_error("no realtime link");
        for (ProviderSubscription& s : keepHistorySyncAttached(scope)) d->keep.push_back(std::move(s));
        return d;
    }

    // From the request to the done record with every arrived message stored.
    double transferMs()
    {
        ProviderContainer& asking = *requester->scope;
        QElapsedTimer t;
        t.start();
        benchsupport::wait(asking.read(historySyncControllerProvider.notifier)->beginRequest(requester->deviceId, source->deviceId));
        const bool done = benchsupport::spinUntil(
            [&] {
                const HistorySyncStatus s = asking.read(historySyncControllerProvider).status;
                return s != HistorySyncStatus::requested && s != HistorySyncStatus::inProgress &&
                       asking.read(wsProvider.notifier)->handlersRunning() == 0;
            },
            1'800'000);
        const double ms = t.nsecsElapsed() / 1e6;
        if (!done || asking.read(historySyncControllerProvider).status != HistorySyncStatus::done)
            throw std::runtime_error("the transfer did not complete");
        return ms;
    }
};

// The bound: the same transit frames relayed by the local service between two bare sockets of one
// account, all sent at once and counted as they arrive (no store, no flow control).
double bareRelayMs(benchsupport::ServiceThread& service, const std::vector<MessageRow>& rows)
{
    const std::pair<QString, QString> account = service.call([](testsupport::LocalChatService& s, testsupport::FakeChatService&) {
        return s.addSignedInAccount(QStringLiteral("+15550009399"), QStringLiteral("Relay"));
    });
    const QString userId = account.first;
    const QString token = account.second;
    std::vector<QString> frames;
    frames.reserve(rows.size());
    for (const MessageRow& row : rows) {
        Json record = historySyncMessageFromRow(row, ArchivedMedia::strip).payload;
        const Envelope e = buildPlaintextHistoryTransit(std::move(record), QStringLiteral("relay-a"), userId,
                                                        QStringLiteral("relay-b"));
        frames.push_back(QString::fromStdString(e.toText()));
    }
    QWebSocket from;
    QWebSocket to;
    int ready = 0;
    size_t received = 0;
    const auto handshake = [&](QWebSocket& ws, const char* deviceId, bool counts) {
        auto connected = std::make_shared<bool>(false);
        QObject::connect(&ws, &QWebSocket::textMessageReceived, &ws, [&, deviceId, counts, connected](const QString& text) {
            if (*connected) {
                if (counts && text.contains(QLatin1String("\"history.transit\""))) ++received;
                return;
            }
            const Json f = json::tryParse(text.toStdString()).value_or(Json::object());
            const std::string event = f.value("event", std::string());
            if (event == "connect.challenge") {
                Json payload = {{"token", token.toStdString()}, {"device_id", deviceId},
                                {"nonce", f["payload"].value("nonce", std::string())}};
                const Json connect = {{"version", "2"}, {"event", "connect"}, {"payload", std::move(payload)}};
                ws.sendTextMessage(QString::fromStdString(connect.dump()));
            } else if (event == "hello-ok") {
                *connected = true;
                ++ready;
            }
        });
        ws.open(QUrl(service.wsUrl()));
    };
    handshake(from, "relay-a", false);
    handshake(to, "relay-b", true);
    if (!benchsupport::spinUntil([&] { return ready == 2; })) throw std::runtime_error("no bare relay link");
    QElapsedTimer t;
    t.start();
    for (const QString& frame : frames) from.sendTextMessage(frame);
    if (!benchsupport::spinUntil([&] { return received == frames.size(); }, 1'800'000))
        throw std::runtime_error("the bare relay lost frames");
    return t.nsecsElapsed() / 1e6;
}

int64_t transferStoredCount(AppDatabase& db)
{
    const std::vector<SqlRow> rows = benchsupport::wait(db.select(QStringLiteral("SELECT COUNT(*) AS n FROM messages")));
    return rows.empty() ? 0 : rows.front().read<int64_t>("n");
}

void BM_HistoryTransferVsBareInserts(benchmark::State& state)
{
    benchsupport::ensureApp();
    // HALVORN_BENCH_LOG keeps the program's warnings (on standard error) for a run to be read.
    const bool keepLog = qEnvironmentVariableIsSet("HALVORN_BENCH_LOG");
    const PrintHook previousHook = setPrintHook([keepLog](const std::string& line) {
        if (keepLog) std::fprintf(stderr, "%s\n", line.c_str());
    });
    const QByteArray previousHome = qgetenv("XDG_DATA_HOME");
    const int messages = benchsupport::workload(100'000);
    for (auto _ : state) {
        QTemporaryDir home;
        qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
        double transfer = 0;
        double bare = 0;
        double relay = 0;
        {
            TransferScene scene(state.range(0) != 0);
            std::shared_ptr<AppDatabase> from = benchsupport::openDatabase(*scene.source->scope);
            seedTransferHistory(*from, kTransferChats, messages);
            const int64_t before = transferStoredCount(*benchsupport::openDatabase(*scene.requester->scope));
            const double idle = transferRssMb();
            state.counters["heap_live_idle_mb"] = benchsupport::heapInUseMb();
            state.counters["anon_idle_mb"] = benchsupport::procMb(QCoreApplication::applicationPid(), "status", "RssAnon:");
            resetTransferPeak();
            transfer = scene.transferMs();
            const double peak = transferPeakMb();
            const int64_t arrived = transferStoredCount(*benchsupport::openDatabase(*scene.requester->scope)) - before;
            if (arrived < messages) throw std::runtime_error("only " + std::to_string(arrived) + " messages arrived");
            // A minute on: the program's timers run out and whatever it keeps after a transfer shows.
            scene.advance(60'000);
            QEventLoop minute;
            QTimer::singleShot(qEnvironmentVariableIsSet("HALVORN_BENCH_SMOKE") ? 1'000 : 60'000, &minute, &QEventLoop::quit);
            minute.exec();
            state.counters["idle_mb"] = idle;
            state.counters["peak_added_mb"] = peak - idle;
            state.counters["minute_after_added_mb"] = transferRssMb() - idle;
            state.counters["heap_live_after_mb"] = benchsupport::heapInUseMb();
            state.counters["anon_after_mb"] = benchsupport::procMb(QCoreApplication::applicationPid(), "status", "RssAnon:");

            const std::vector<MessageRow> rows = benchsupport::wait(from->messages().select());
            auto fresh = std::shared_ptr<AppDatabase>(AppDatabase::forUser("usr_bench", home.filePath("bare")));
            bare = benchsupport::bareBatchedInsertsMs(*fresh, rows);
            benchsupport::wait(fresh->close());
            relay = bareRelayMs(scene.service, rows);
        }
        state.SetIterationTime(transfer / 1000);
        benchsupport::setAgainstBare(state, {"transfer_ms", transfer}, {"bare_inserts_ms", bare}, "ratio");
        benchsupport::setAgainstBare(state, {"transfer_ms", transfer}, {"bare_relay_ms", relay}, "ratio_to_relay");
        state.counters["messages"] = messages;
        state.counters["service_threaded"] = qEnvironmentVariableIsSet("HALVORN_BENCH_SERVICE_INLINE") ? 0 : 1;
    }
    qputenv("XDG_DATA_HOME", previousHome);
    setPrintHook(previousHook);
}
BENCHMARK(BM_HistoryTransferVsBareInserts)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_HistoryPushMemoryOneChat(benchmark::State& state)
{
    benchsupport::ensureApp();
    const int messages = benchsupport::workload(100'000);
    QTemporaryDir dir;
    auto db = std::shared_ptr<AppDatabase>(AppDatabase::forUser("usr_bench", dir.filePath("a")));
    seedTransferHistory(*db, 1, messages);
    size_t bytes = 0;
    LocalHistoryPusher::Deps deps;
    deps.db = db;
    deps.cursors = repositoryOver<HistorySyncDao>(db);
    deps.tombstones = repositoryOver<RecallTombstoneRepository>(db);
    LocalHistoryPusher* acknowledging = nullptr;
    deps.newSender = [&bytes, &acknowledging] {
        return HistoryTransitSend([&bytes, &acknowledging](Json record, QString target) -> Task<void> {
            bytes += record.dump().size();
            // The receiving end stores at once and acknowledges every progress record.
            if (record.value("kind", std::string()) == "history_sync_progress")
                acknowledging->onAck({record.value("pushed", int64_t{0}), std::nullopt}, target);
            co_return;
        });
    };
    LocalHistoryPusher pusher(std::move(deps));
    acknowledging = &pusher;
    double idle = 0;
    double peak = 0;
    double pushMs = 0;
    for (auto _ : state) {
        resetTransferPeak();
        idle = transferPeakMb();
        QElapsedTimer t;
        t.start();
        benchsupport::wait(pusher.pushHistory("bench-b"), 1'800'000);
        pushMs = t.nsecsElapsed() / 1e6;
        peak = transferPeakMb();
    }
    benchmark::DoNotOptimize(bytes);
    benchsupport::wait(db->close());
    state.counters["push_ms"] = pushMs;
    state.counters["idle_mb"] = idle;
    state.counters["peak_added_mb"] = peak - idle;
    state.counters["messages"] = messages;
}
BENCHMARK(BM_HistoryPushMemoryOneChat)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
