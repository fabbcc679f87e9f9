// Messages per second from one client's send to the other client's stored row through the local
// chat service: two application scopes signed in with codes, the sender's conversation sends,
// the service acknowledges and relays over loopback sockets, the receiver's hub stores. Against
// storing the same number of rows through the chat message repository alone, in the same run.
// Counters of BM_LocalServiceFlowVsRepository: flow_mps, repository_mps and
// ratio = repository_mps / flow_mps.

#include "app/core/db/app_database_provider.h"
#include "app/core/network/api_client.h"
#include "app/core/network/hub/ws_notifier.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/ws_provider.h"
#include "app/features/chat/data/chat_message_repository.h"
#include "app/features/chat/logic/messages/message_notifier.h"
#include "benchmarks/support/bench_loop.h"
#include "benchmarks/support/open_database.h"
#include "benchmarks/support/service_client_scope.h"
#include "benchmarks/support/repository_rate.h"
#include "platform/log/logger.h"
#include "platform/prefs/preference_store.h"
#include "tests/support/fake_service/local_service.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

namespace {

// Both rates are taken over this one count, so their ratio compares the same number of messages.
// It must be at least 1, since the flow waits for the text numbered kFlowMessages - 1.
const int kFlowMessages = benchsupport::workload(500);
const QString kFlowText = QStringLiteral("See you at the station at seven, the train leaves at a quarter past.");

// One signed-in client. Members are destroyed in reverse order, so the subscriptions go before the
// scope they came from, and the scope before this holder's share of the preferences, also when an
// exception unwinds.
struct Side {
    std::shared_ptr<PreferenceStore> prefs;
    std::unique_ptr<ProviderContainer> scope;
    std::vector<ProviderSubscription> keep;
    QString userId;
};

// Returns only once the user is signed in, the realtime link is connected and the database is
// open; otherwise it throws. None of that setup then falls into the timed part.
std::unique_ptr<Side> signIn(testsupport::FakeChatService& fake, testsupport::LocalChatService& service,
                             const QString& dir, const QString& phone)
{
    auto side = std::make_unique<Side>();
    side->prefs = std::make_shared<PreferenceStore>(dir + "/" + phone + "-prefs.ini");
    // Written before the scope is built, so that code running in it finds the id; the phone number
    // keeps the two sides' ids apart.
    side->prefs->setString("device_id", "bench-" + phone);
    std::vector<ProviderOverride> overrides = benchsupport::serviceClientOverrides(fake, side->prefs);
    side->scope = std::make_unique<ProviderContainer>(std::move(overrides));
    ProviderContainer& scope = *side->scope;
    // The callbacks do nothing; what matters is the subscriptions, held until tearDown clears
    // them.
    side->keep.push_back(scope.listen(wsConnStateProvider, [](const WsConnState&) {}));
    side->keep.push_back(scope.listen(appDatabaseProvider, [](const AsyncValue<std::shared_ptr<AppDatabase>>&) {}));
    auto auth = scope.read(authProvider.notifier);
    benchsupport::wait(auth->sendCode(AuthCredential::phone(phone)));
    // The code has to be requested first, because the service is asked here for the last one it
    // issued to this phone.
    benchsupport::wait(auth->verifyAndSignIn(AuthCredential::phone(phone), service.lastCode(phone).value_or(QString())));
    if (!scope.read(authProvider).user) throw std::runtime_error("sign-in failed");
    side->userId = scope.read(authProvider).user->id;
    if (!benchsupport::spinUntil([&] { return scope.read(wsConnStateProvider).status == WsConnStatus::connected; }))
        throw std::runtime_error("no realtime link");
    // flowMessagesPerSecond dereferences this pointer for the receiver, so it must not be null by
    // then.
    if (!benchsupport::spinUntil([&] { return benchsupport::openDatabase(scope) != nullptr; })) throw std::runtime_error("no database");
    return side;
}

// Lets running realtime handlers finish before the scope goes. Afterwards the Side still exists,
// but its scope is null and must not be used.
void tearDown(std::unique_ptr<Side>& side)
{
    benchsupport::spinUntil([&] { return side->scope->read(wsProvider.notifier)->handlersRunning() == 0; });
    benchsupport::endScopeAndAwaitClose(*side->scope, [&] {
        side->keep.clear();
        side->scope.reset();
    });
}

double flowMessagesPerSecond(const QString& dir)
{
    // Set before either scope exists, so that databases opened under the data home land in the
    // run's temporary directory. The benchmark puts the old value back.
    qputenv("XDG_DATA_HOME", (dir + "/data").toUtf8());
    testsupport::FakeChatService fake;
    fake.setRecording(false);
    testsupport::LocalChatService service(fake);
    auto sender = signIn(fake, service, dir, "+15550009001");
    auto receiver = signIn(fake, service, dir, "+15550009002");
    const Json created = benchsupport::wait(sender->scope->read(apiClientProvider)->post(
        "/conversations/direct", Json{{"peer_id", receiver->userId.toStdString()}}));
    const QString chatId = QString::fromStdString(created["data"]["conversation"]["id"].get<std::string>());
    auto chat = sender->scope->read(messageProvider(chatId).notifier);
    ChatMessageRepository stored(*benchsupport::openDatabase(*receiver->scope));
    // Each text ends in its own number, so an exact match can only be the final send: with 500
    // messages it ends in 499.
    const QString last = kFlowText + QString::number(kFlowMessages - 1);

    QElapsedTimer timer;
    timer.start();
    // Each send is waited for before the next begins, so this measures messages one after another,
    // not a burst.
    for (int i = 0; i < kFlowMessages; ++i)
        benchsupport::wait(chat->sendText(kFlowText + QString::number(i), "direct", receiver->userId));
    // The newest page, not the newest row: messages relayed within one millisecond tie on their
    // time and then sort by id as text, where the local service's "m99" comes after "m100".
    const bool arrived = benchsupport::spinUntil([&] {
        for (const Message& m : benchsupport::wait(stored.loadPage(chatId)))
            for (const Fragment& f : m.fragments)
                if (const auto* t = f.as<TextFragment>(); t && t->text == last) return true;
        return false;
    });
    // Read before the teardown, so closing the scopes does not count.
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    if (!arrived) throw std::runtime_error("the last message never reached the receiver's store");
    tearDown(sender);
    tearDown(receiver);
    return kFlowMessages / seconds;
}

// Row i of the repository side: ids differ and times rise by 1 ms, so row 3 is srv-3 at
// 1714557600126 and no two rows tie.
Message flowRepositoryMessage(int i)
{
    Message m;
    m.id = QStringLiteral("srv-%1").arg(i);
    m.chatId = QStringLiteral("c1");
    m.senderId = QStringLiteral("peer");
    m.fragments = {TextFragment{kFlowText}};
    m.emittedAt = 1714557600123 + i;
    return m;
}

void BM_LocalServiceFlowVsRepository(benchmark::State& state)
{
    benchsupport::ensureApp();
    const PrintHook previousHook = setPrintHook([](const std::string&) {});
    const QByteArray previousHome = qgetenv("XDG_DATA_HOME");
    for (auto _ : state) {
        QTemporaryDir flowDir, repositoryDir;
        const double flow = flowMessagesPerSecond(flowDir.path());
        const double repository =
            benchsupport::repositoryMessagesPerSecond(repositoryDir.path(), kFlowMessages, flowRepositoryMessage);
        // Only the flow's seconds are reported: 500 messages at 250 a second give 2 s. Sign-in,
        // teardown and the repository run are left out.
        state.SetIterationTime(kFlowMessages / flow);
        state.counters["flow_mps"] = flow;
        state.counters["repository_mps"] = repository;
        state.counters["ratio"] = repository / flow;
    }
    qputenv("XDG_DATA_HOME", previousHome);
    setPrintHook(previousHook);
}
// Manual time makes the library use the value from SetIterationTime. The counters are overwritten
// on each pass, so the single iteration is the one they describe.
BENCHMARK(BM_LocalServiceFlowVsRepository)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
