/*
 * Builds a chat hub on a fake WebSocket service, a real database in a temporary directory and a
 * hand-driven clock, so tests can script disk failures, held answers and reconnects. SetUp
 * redirects the data directory, start() opens the database and then creates the hub, and
 * connectHub() dials; the reconnect and query helpers need those steps done first. The hub's
 * writes pass through a persistence wrapper that shares the fixture's fields by pointer, so a test
 * steers it by changing those fields while the hub runs. Sent frames are read back from the
 * current connection and stored rows from the database. TearDown undoes all this in an order that
 * matters.
 */
#include "tests/app/core/network/hub/hub_fixture.h"

#include "app/features/chat/data/ws_persistence_binding.h"
#include "app/core/network/hub/reloader_ports.h"
#include "app/core/network/ws/ws_channel_adapter.h"
#include "tests/app/core/network/hub/read_together.h"
#include "tests/app/core/db/database_close.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include <QUrl>

#include <stdexcept>
#include <utility>

namespace hubtest {

namespace {
class FailingPersistence : public WsMessagePersistence {
public:
    Task<void> upsertFinalized(Message) override
    {
        throw std::runtime_error("disk I/O error");
        // Never reached, but it makes this function a coroutine: the throw then happens inside the
        // task's body and not as an ordinary exception of the call.
        co_return;
    }
    Task<bool> existsById(QString) override { co_return false; }
};

// By value: the lambda that starts it may be gone before it resumes.
Task<std::optional<QString>> tokenOf(QString token) { co_return token; }

// The repository, except that the first write of a listed message id fails; notes the ids of
// every group stored together.
class ScriptedPersistence : public WsMessagePersistence {
public:
    // The pointers lead to fields of the fixture and are not owned, so a change made there is seen
    // at the next call. The fixture must outlive this object and its running coroutines.
    ScriptedPersistence(std::shared_ptr<WsMessagePersistence> inner, std::set<QString>* failFirst,
                        std::vector<std::vector<std::string>>* groups, std::optional<Completer<void>>* lookupGate,
                        std::optional<Completer<void>>* storeGate, int* atStoreGate)
        : inner_(std::move(inner)), failFirst_(failFirst), groups_(groups), lookupGate_(lookupGate),
          storeGate_(storeGate), atStoreGate_(atStoreGate)
    {
    }
    Task<void> upsertFinalized(Message message) override
    {
        // erase both tests and uses up the entry, so an id fails once. With m2 listed, the first
        // write of m2 throws and a second one reaches the repository.
        if (failFirst_->erase(message.id) > 0) throw std::runtime_error("disk I/O error");
        co_await inner_->upsertFinalized(std::move(message));
    }
    Task<std::vector<bool>> upsertFinalizedMany(std::vector<Message> messages) override
    {
        // The reference holds only until another group is added, so it is filled before the first
        // suspension. Concurrent stores would otherwise move the vector beneath it.
        auto& group = groups_->emplace_back();
        bool scripted = false;
        for (const Message& m : messages) {
            group.push_back(m.id.toStdString());
            scripted = scripted || failFirst_->count(m.id) > 0;
        }
        // A scripted failure goes the one-by-one way; the rest is the repository's transaction.
        if (scripted) co_return co_await WsMessagePersistence::upsertFinalizedMany(std::move(messages));
        std::vector<bool> stored = co_await inner_->upsertFinalizedMany(std::move(messages));
        co_await afterWrite();
        co_return stored;
    }
    // The list of failing ids is not consulted here: the group and what is saved alongside go to
    // the repository together, and a listed id stays listed for a later write by another path.
    Task<std::vector<bool>> upsertFinalizedManyWith(std::vector<Message> messages, SaveAlongside alongside) override
    {
        auto& group = groups_->emplace_back();
        for (const Message& m : messages) group.push_back(m.id.toStdString());
        std::vector<bool> stored = co_await inner_->upsertFinalizedManyWith(std::move(messages), std::move(alongside));
        co_await afterWrite();
        co_return stored;
    }
    Task<bool> existsById(QString id) override { return inner_->existsById(std::move(id)); }
    Task<QSet<QString>> storedAmong(std::vector<QString> ids) override
    {
        // Asked now, as callers rely on; a held gate only delays the answer.
        Task<QSet<QString>> answer = inner_->storedAmong(std::move(ids));
        if (lookupGate_->has_value()) {
            // Copied out before suspending: the test may clear or replace the optional while this
            // waits, and a reference into it would then dangle.
            const Completer<void> gate = **lookupGate_;
            co_await gate.future();
        }
        co_return co_await std::move(answer);
    }

private:
    // The rows are in; a held gate only delays the outcome.
    Task<void> afterWrite()
    {
        if (!storeGate_->has_value()) co_return;
        const Completer<void> gate = **storeGate_;
        // Raised only after the rows are written and before the wait, so a test that sees a count
        // above zero knows that a group is stored while its caller has not yet been told.
        ++*atStoreGate_;
        co_await gate.future();
        --*atStoreGate_;
    }

    std::shared_ptr<WsMessagePersistence> inner_;
    std::set<QString>* failFirst_;
    std::vector<std::vector<std::string>>* groups_;
    std::optional<Completer<void>>* lookupGate_;
    std::optional<Completer<void>>* storeGate_;
    int* atStoreGate_;
};
} // namespace

// The builder lambda mixes two lifetimes. Values such as encryption, decryptStage and
// sessionManager are copied when the hub is built, so a test sets them before start(). The
// callbacks read userId, accessToken, prefs and the refresh settings through this at each call, so
// those can change while the hub runs.
HubFixture::HubFixture()
    : hubProvider("testHub", [this](Ref& ref) {
          WsHubEnvironment env;
          env.currentUserId = [this] { return userId; };
          env.signOut = [this]() -> Task<void> {
              ++signOuts;
              co_return;
          };
          env.ensureValidAccessToken = []() -> Task<bool> { co_return true; };
          env.forceTokenRefresh = [this]() -> Task<bool> {
              // Counted before any hold, so a test can wait for the refresh to begin and only then
              // complete it.
              ++refreshes;
              if (!refreshHold) co_return refreshAnswer;
              const Completer<bool> hold = *refreshHold;
              const bool refreshed = co_await hold.future();
              co_return refreshed;
          };
          env.readAccessToken = [this] { return tokenOf(accessToken); };
          env.deviceId = [] { return kDevice; };
          env.preferences = [this] { return prefs; };
          env.encryption = encryption;
          // An answer not yet cached counts as disabled. encryption itself must be set by the time
          // this is called.
          env.encryptionEnabled = [this]() -> Task<bool> { co_return encryption->cached.value_or(false); };
          env.openChannel = [this]() -> std::shared_ptr<WsChannelAdapter> {
              std::shared_ptr<WsChannelAdapter> channel = openWsChannel(QUrl(fake.wsUrl()));
              if (readTogether <= 0) return channel;
              // exchange makes the setting serve one channel: with readTogether at 4, the next
              // channel is wrapped with 4 and the one after a reconnect is plain again.
              return std::make_shared<ReadTogether>(std::move(channel), std::exchange(readTogether, 0));
          };
          // A constant keeps whatever the hub derives from randomness the same in each run.
          env.random = [] { return 0.5; };
          env.decryptStage = decryptStage;
          env.sessionManager = sessionManager;
          env.saveRatchetSteps = saveRatchetSteps;
          return std::make_shared<WsNotifier>(ref, std::move(env));
      })
{
}

HubFixture::~HubFixture() = default;

void HubFixture::SetUp()
{
    previousHook = setPrintHook([this](const std::string& line) { lines.push_back(line); });
    previousDataHome = qgetenv("XDG_DATA_HOME");
    // Must precede start(), which opens the database: its files then land in the temporary
    // directory and not in the user's own data.
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    prefs = std::make_shared<PreferenceStore>(home.file("prefs.ini"));
}

void HubFixture::TearDown()
{
    // Handlers still running hold the hub; let them end before it goes.
    if (hub) {
        EXPECT_TRUE(testsupport::spinUntil([&] { return hub->handlersRunning() == 0; }));
        hub->disconnect();
    }
    hub.reset();
    keep.clear();
    // The scope's end closes the database without waiting: the close is waited for here, or its
    // frame outlives the test.
    const std::weak_ptr<AppDatabase> db = scope ? testsupport::openDatabaseOf(*scope) : std::weak_ptr<AppDatabase>();
    scope.reset();
    testsupport::awaitClosed({db});
    qputenv("XDG_DATA_HOME", previousDataHome);
    // Restored last, so lines logged while the hub and database go down still reach this fixture's
    // hook.
    setPrintHook(previousHook);
}

void HubFixture::start(std::vector<ProviderOverride> extra)
{
    std::vector<ProviderOverride> overrides{
        appDatabaseUserIdProvider.overrideWithValue(kUser),
        wsMessagePersistenceProvider.overrideWith([this](Ref& ref) -> std::shared_ptr<WsMessagePersistence> {
            // Watched, not read: setPersistence() during a test makes this provider build anew,
            // and so does the repository's appearing once the database opens.
            switch (Persistence(ref.watch(persistenceMode))) {
            case Persistence::none: return nullptr;
            case Persistence::failing:
                // Only while the database is open, as the repository would be.
                return ref.watch(chatMessageRepositoryProvider) ? std::make_shared<FailingPersistence>() : nullptr;
            case Persistence::repository: {
                auto repository = ref.watch(chatMessageRepositoryProvider);
                if (!repository) return nullptr;
                return std::make_shared<ScriptedPersistence>(std::make_shared<RepositoryPersistence>(repository),
                                                             &failFirstWrite, &storeGroups, &heldLookups,
                                                             &heldStores, &storesHeld);
            }
            }
            return nullptr;
        }),
        chatMessageSinkResolverProvider.overrideWithValue(ChatMessageSinkResolver([this](const QString& chatId) {
            return std::make_shared<RecordingSink>(chatId, &sinks);
        })),
        hubActiveChatProvider.overrideWith([this](Ref& ref) { return ref.watch(activeChat); }),
        incomingAlertsProvider.overrideWithValue(std::shared_ptr<IncomingAlerts>(alerts)),
        chatListPortProvider.overrideWithValue(chatList),
        friendRequestsReloaderProvider.overrideWithValue(Reloader([this] { ++friendRequestReloads; })),
    };
    for (auto& o : extra) overrides.push_back(std::move(o));
    scope = std::make_unique<ProviderContainer>(std::move(overrides));
    // The subscription keeps the database provider in use until TearDown clears keep; the wait
    // below depends on it being opened.
    keep.push_back(scope->listen(appDatabaseProvider, [](const AsyncValue<std::shared_ptr<AppDatabase>>&) {}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return database() != nullptr; }));
    // Read only once the database is open. If the wait above fails, hub stays unset, which
    // TearDown allows for.
    hub = scope->read(hubProvider.notifier);
}

// Null while the database is loading or when opening it failed, so callers can poll this.
std::shared_ptr<AppDatabase> HubFixture::database()
{
    const auto db = scope->read(appDatabaseProvider);
    const auto* open = db.isLoading() ? nullptr : db.valueOrNull();
    return open ? *open : nullptr;
}

// Takes effect at the next handshake, so it goes before connectHub() or a reconnect. It replaces
// the whole hello payload, including an earlier epoch.
void HubFixture::useDseq(const std::string& epoch)
{
    fake.handshake().helloOkPayload = Json{{"ack_mode", "dseq"}, {"ack_epoch", epoch}};
}

void HubFixture::setPersistence(Persistence p) { scope->read(persistenceMode.notifier)->setState(int(p)); }

testsupport::FakeWsConnection* HubFixture::connectHub()
{
    // Counted before dialling, so the wait picks the new connection: with one earlier connection
    // it waits for the second.
    const size_t before = fake.wsConnections().size();
    fireAndForget("test.connect", hub->connect());
    conn = fake.waitForWsConnection(before + 1);
    EXPECT_TRUE(testsupport::spinUntil([&] { return hub->state().status == WsConnStatus::connected; }));
    return conn;
}

void HubFixture::dropAndReconnect(bool waitForConnected)
{
    conn->abort();
    awaitReconnect(waitForConnected);
}

void HubFixture::awaitReconnect(bool waitForConnected)
{
    // Still the old count, because redialling needs the clock to move and that happens only below.
    const size_t before = fake.wsConnections().size();
    ASSERT_TRUE(testsupport::spinUntil([&] { return hub->state().status == WsConnStatus::reconnecting; }));
    // The backoff doubles with each drop; the timer's callback starts dialling at once, so time
    // stops moving as soon as the status leaves reconnecting.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        // Small steps find the end of the delay without knowing its length: one of 1000 takes
        // four. The check keeps a late turn of the loop from running other timers once dialling
        // has begun.
        if (hub->state().status == WsConnStatus::reconnecting) clock.advance(250);
        return hub->state().status != WsConnStatus::reconnecting;
    }));
    conn = fake.waitForWsConnection(before + 1);
    // Here conn may still be in its handshake, which lets a test act before the hub is connected.
    if (!waitForConnected) return;
    ASSERT_TRUE(testsupport::spinUntil([&] { return hub->state().status == WsConnStatus::connected; }));
}

Json HubFixture::messageFrame(const std::string& id, const Json& numbering, const std::string& sender,
                              const std::string& chat, const std::string& chatType)
{
    Json payload{{"message_id", id},
                 {"message", {{"body", {{"fragments", Json::array({{{"kind", "text"}, {"text", "hi " + id}}})}}}}}};
    Json fields{{"trace_id", "t-" + id},
                {"chat_id", chat},
                {"to", {{"id", chat}, {"type", chatType}}},
                {"sender", {{"id", sender}}}};
    // Merged last and at the top level of the frame: {"seq": 5} numbers it, an empty object leaves
    // it unnumbered, and a key already present, such as chat_id, is replaced.
    for (auto it = numbering.begin(); it != numbering.end(); ++it) fields[it.key()] = it.value();
    return testsupport::frames::withFields(testsupport::frames::envelope("message.send", payload), fields);
}

// Looks at the current connection alone: after a reconnect, frames sent on the earlier one no
// longer appear. Empty before the first connection.
std::vector<Json> HubFixture::sent(const std::string& event) const
{
    std::vector<Json> out;
    if (!conn) return out;
    for (const Json& f : conn->clientFrames())
        if (testsupport::frames::eventOf(f) == event) out.push_back(f);
    return out;
}

// Grouped by scheme, not by time: a sync_ack of 7 followed by a cursor_ack of 3 gives 3, 7. Within
// one scheme the sending order is kept.
std::vector<int64_t> HubFixture::acks() const
{
    std::vector<int64_t> out;
    for (const Json& f : sent("message.cursor_ack")) out.push_back(f["payload"]["seq"].get<int64_t>());
    for (const Json& f : sent("message.sync_ack")) out.push_back(f["payload"]["dseq"].get<int64_t>());
    return out;
}

bool HubFixture::stored(const QString& messageId)
{
    // Asks the database through a repository of its own, so held lookups and scripted failures do
    // not touch the answer. The database must be open.
    return testsupport::runTask(ChatMessageRepository(*database()).existsById(messageId));
}

int64_t HubFixture::quarantinedRows()
{
    return int64_t(testsupport::runTask(database()->quarantinedFrames().select()).size());
}

// Searches everything printed since SetUp, so a line from an earlier step of the same test also
// matches.
bool HubFixture::logged(const std::string& part) const
{
    for (const auto& l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

} // namespace hubtest
