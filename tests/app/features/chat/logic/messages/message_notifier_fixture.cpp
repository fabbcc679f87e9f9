/*
 * Sets up and tears down the surroundings a message notifier runs in during a test. The
 * constructor captures the log and points the data home at a temporary folder. start() or
 * startWithHub() then builds the provider scope on top of that. The state and database helpers
 * read through this scope, so they work only after one of the two, while textMessage() and frame()
 * need nothing. The destructor undoes it all in an order that lets the database close before its
 * folder goes.
 */
#include "tests/app/features/chat/logic/messages/message_notifier_fixture.h"

#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/auth_provider.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/features/chat/data/ws_persistence_binding.h"
#include "app/core/network/hub/ws_notifier.h"
#include "app/core/providers/webview_auth_cookie.h"
#include "app/core/providers/ws_provider.h"
#include "app/features/chat/logic/messages/message_provider.h"
#include "app/features/chat/data/chat_message_repository.h"
#include "app/core/db/caches/pending_send_store.h"
#include "app/features/chat/data/providers/chat_data_providers.h"
#include "platform/log/logger.h"
#include "tests/app/core/db/database_close.h"
#include "tests/support/fake_service/fake_api_config.h"

#include <stdexcept>

namespace messagestest {

// Both failures throw before the frame is recorded, so frames holds only sends that went out. An
// envelope without a recipient passes the refusal check.
void RecordingWs::sendUplink(const Envelope& envelope)
{
    if (throwOnSend) throw std::runtime_error("no channel");
    if (envelope.to && refusedRecipients.contains(envelope.to->id)) throw std::runtime_error("refused");
    frames.push_back(envelope);
}

std::vector<Envelope> RecordingWs::framesOf(const QString& event) const
{
    std::vector<Envelope> out;
    for (const Envelope& e : frames) {
        if (e.event == event) out.push_back(e);
    }
    return out;
}

MessageNotifierFixture::MessageNotifierFixture()
{
    // The hook captures this, so the destructor has to put the previous one back before the
    // fixture is gone.
    previousHook = setPrintHook([this](const std::string& line) { lines.push_back(line); });
    previousDataHome = qgetenv("XDG_DATA_HOME");
    // Set before start() opens the database, so that paths resolved from it land in the test's own
    // folder.
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    prefs = std::make_shared<PreferenceStore>(home.file("prefs.ini"));
    testsupport::runTask(secure->write("access_token", "tok"));
}

MessageNotifierFixture::~MessageNotifierFixture()
{
    std::weak_ptr<AppDatabase> db;
    // Held weakly, so that this reference does not itself keep the database open. A test that
    // never called start() has no scope to ask.
    if (scope) db = testsupport::openDatabaseOf(*scope);
    keep.clear();
    scope.reset();
    // The members, home among them, are destroyed after this body, so the database has to let go
    // of its files here.
    testsupport::awaitClosed({db});
    qputenv("XDG_DATA_HOME", previousDataHome);
    setPrintHook(previousHook);
}

void MessageNotifierFixture::start(std::vector<ProviderOverride> extra, bool withDatabase)
{
    // Without a database the user id is empty, and the wait at the end is then for the provider to
    // settle, not for an open database.
    std::vector<ProviderOverride> overrides{
        secureStoreProvider.overrideWithValue(secure),
        preferenceStoreProvider.overrideWithValue(prefs),
        apiClientConfigProvider.overrideWithValue(testsupport::apiConfigFor(fake)),
        authUserIdProvider.overrideWithValue(kMe),
        appDatabaseUserIdProvider.overrideWithValue(withDatabase ? kMe : QString()),
        convPinnedSyncRepositoryProvider.overrideWithValue(nullptr),
        convMutedSyncRepositoryProvider.overrideWithValue(nullptr),
        convHiddenSyncRepositoryProvider.overrideWithValue(nullptr),
    };
    // startWithHub() clears the flag so that the recording port does not replace the real hub.
    if (recordingWs_) overrides.push_back(wsSendApiProvider.overrideWithValue(std::shared_ptr<WsSendApi>(ws)));
    for (auto& o : extra) overrides.push_back(std::move(o));
    scope = std::make_unique<ProviderContainer>(std::move(overrides));
    // Kept until teardown, so that the database provider stays watched between the tests' reads.
    keep.push_back(scope->listen(appDatabaseProvider, [](const AsyncValue<std::shared_ptr<AppDatabase>>&) {}));
    if (withDatabase) {
        // What the opening logged says why it never came (a failed attempt waits on the virtual clock).
        ASSERT_TRUE(testsupport::spinUntil([&] { return database() != nullptr; })) << [this] {
            // Runs only when the wait has failed, and picks the database lines out of the captured
            // log.
            std::string log;
            for (const std::string& line : lines)
                if (line.find("db.") != std::string::npos) log += line + "\n";
            return log;
        }();
    } else {
        ASSERT_TRUE(testsupport::spinUntil([&] { return !scope->read(appDatabaseProvider).isLoading(); }));
    }
}

testsupport::FakeWsConnection* MessageNotifierFixture::startWithHub()
{
    // The id is the one start() gives authUserIdProvider, so the restored user and the overridden
    // one agree.
    const Json user{{"id", json::toStd(kMe)}, {"username", "me"}, {"type", "human"}};
    testsupport::runTask(secure->write("refresh_token", "r"));
    testsupport::runTask(secure->write("user_json", QString::fromStdString(user.dump())));
    // Has to come before start(), which reads it.
    recordingWs_ = false;
    start({webviewAuthCookieProvider.overrideWith([](Ref&) {
               return std::make_shared<WebviewAuthCookie>([](WebviewAuthCookie::Domain, QString) -> Task<void> { co_return; });
           }),
           wsEndpointProvider.overrideWithValue(fake.wsUrl()), repositoryPersistenceBinding(), chatMessageSinkBinding()});
    keep.push_back(scope->listen(wsConnStateProvider, [](const WsConnState&) {}));
    if (!testsupport::runTask(scope->read(authProvider.notifier)->restoreAuthLocal())) ADD_FAILURE() << "not signed in";
    testsupport::FakeWsConnection* conn = fake.waitForWsConnection(1);
    // ASSERT_TRUE cannot be used in a function that returns a value, so the caller must check the
    // result for null itself.
    EXPECT_TRUE(conn);
    // The service can see the connection before the client's own state says connected, so both are
    // awaited.
    EXPECT_TRUE(testsupport::spinUntil([&] { return scope->read(wsConnStateProvider).status == WsConnStatus::connected; }));
    return conn;
}

std::shared_ptr<MessageNotifier> MessageNotifierFixture::notifier(const QString& chatId)
{
    return scope->read(messageProvider(chatId).notifier);
}

MessageState MessageNotifierFixture::stateOf(const QString& chatId) { return scope->read(messageProvider(chatId)); }

void MessageNotifierFixture::waitSeeded(const QString& chatId)
{
    notifier(chatId);
    ASSERT_TRUE(testsupport::spinUntil([&] { return stateOf(chatId).seeded; }));
}

// Null while the database is still opening or when there is none, which lets start() poll it.
std::shared_ptr<AppDatabase> MessageNotifierFixture::database()
{
    const auto db = scope->read(appDatabaseProvider);
    const auto* open = db.isLoading() ? nullptr : db.valueOrNull();
    return open ? *open : nullptr;
}

// Searches everything logged since the fixture was built, so a match may come from an earlier step
// of the test.
bool MessageNotifierFixture::logged(const std::string& part) const
{
    for (const std::string& line : lines) {
        if (line.find(part) != std::string::npos) return true;
    }
    return false;
}

// Writes straight to the database, past the notifier. Like the two helpers below, it dereferences
// database() and so needs an open one.
void MessageNotifierFixture::storeMessage(const Message& message)
{
    ChatMessageRepository repo(*database());
    testsupport::runTask(repo.upsertFinalized(message));
}

std::optional<QString> MessageNotifierFixture::journaledClientId(const QString& traceId)
{
    PendingSendRepository journal(*database());
    return testsupport::runTask(journal.lookupByTrace(traceId));
}

std::vector<Message> MessageNotifierFixture::storedMessages(const QString& chatId)
{
    ChatMessageRepository repo(*database());
    return testsupport::runTask(repo.loadPage(chatId));
}

Message MessageNotifierFixture::textMessage(const QString& id, int64_t at, const QString& text, const QString& sender,
                                            const QString& chatId)
{
    Message m;
    m.id = id;
    m.chatId = chatId;
    m.senderId = sender;
    m.emittedAt = at;
    m.fragments = {TextFragment{text}};
    return m;
}

Envelope MessageNotifierFixture::frame(const QString& event, Json payload, const QString& sender, const QString& chatId,
                                       int64_t at)
{
    // Goes through JSON and Envelope::fromJson, so the test gets what parsing yields. With the
    // defaults, the frame comes from u2 in c1 at 1000.
    Json j{{"version", "2"}, {"event", json::toStd(event)}, {"emitted_at", at}, {"chat_id", json::toStd(chatId)},
           {"sender", {{"id", json::toStd(sender)}}}, {"payload", std::move(payload)}};
    return Envelope::fromJson(j);
}

} // namespace messagestest
