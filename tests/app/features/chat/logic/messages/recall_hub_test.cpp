// Recall through the real realtime hub against the fake service's "/ws": the service's answer
// reaches the conversation by the recall's trace, whichever form it takes.
#include "app/core/db/app_database_provider.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/webview_auth_cookie.h"
#include "app/core/providers/ws_provider.h"
#include "app/features/chat/data/chat_message_repository.h"
#include "app/features/chat/data/providers/chat_data_providers.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "platform/time/virtual_clock.h"
#include "tests/app/features/chat/logic/messages/recall_fixture.h"
#include "tests/support/fake_service/fake_api_config.h"
#include "tests/support/fake_service/ws_frames.h"

namespace messagestest {
namespace {

using testsupport::runTask;
using testsupport::spinUntil;
namespace frames = testsupport::frames;

// Builds a whole container around the real hub and a fake service, with a signed-in user "u1" and
// the open conversation "c1". A test puts its own message into the database, starts a recall, and
// lets the service answer over the socket.
class RecallHubTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The data directory is redirected before the container is built, so that the database is
        // created in the temporary folder and not in the user's own.
        previousDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        // Tokens and user are stored first because restoreAuthLocal signs in from what the store
        // holds.
        runTask(secure->write("access_token", "a1"));
        runTask(secure->write("refresh_token", "r1"));
        const Json user{{"id", "u1"}, {"username", "ann"}, {"nickname", "Ann"}, {"type", "human"}};
        runTask(secure->write("user_json", QString::fromStdString(user.dump())));
        purger = std::make_shared<StandInPurger>(&scopePtr);
        scope = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            secureStoreProvider.overrideWithValue(secure),
            preferenceStoreProvider.overrideWithValue(prefs),
            apiClientConfigProvider.overrideWithValue(testsupport::apiConfigFor(fake)),
            webviewAuthCookieProvider.overrideWith([](Ref&) {
                // Setting the cookie is replaced by a coroutine that does nothing, so the test
                // needs no web view.
                return std::make_shared<WebviewAuthCookie>(
                    [](WebviewAuthCookie::Domain, QString) -> Task<void> { co_return; });
            }),
            wsEndpointProvider.overrideWithValue(fake.wsUrl()),
            appDatabaseUserIdProvider.overrideWithValue(QStringLiteral("u1")),
            convPinnedSyncRepositoryProvider.overrideWithValue(nullptr),
            convMutedSyncRepositoryProvider.overrideWithValue(nullptr),
            convHiddenSyncRepositoryProvider.overrideWithValue(nullptr),
            recallPurgerProvider.overrideWithValue(std::shared_ptr<RecallPurgerPort>(purger)),
            // As the application binds it: the hub reaches each conversation's notifier.
            chatMessageSinkResolverProvider.overrideWith([](Ref& ref) {
                // The notifier is looked up on each call and not once, so a frame reaches
                // whichever notifier currently serves its conversation.
                return ChatMessageSinkResolver([ref](const QString& chatId) -> std::shared_ptr<ChatMessageEventSink> {
                    return ref.read(messageProvider(chatId).notifier);
                });
            }),
        });
        // The purger was given the address of this pointer, so it must be set before the first
        // recall runs.
        scopePtr = scope.get();
        // These subscriptions keep the connection state and the database in use for the whole
        // test; TearDown releases them.
        keep.push_back(scope->listen(wsConnStateProvider, [](const WsConnState&) {}));
        keep.push_back(scope->listen(appDatabaseProvider, [](const AsyncValue<std::shared_ptr<AppDatabase>>&) {}));
        ASSERT_TRUE(runTask(scope->read(authProvider.notifier)->restoreAuthLocal()));
        // Signing in is what leads to the connection, so waiting for it makes sense from here on.
        conn = fake.waitForWsConnection(1);
        ASSERT_TRUE(conn);
        ASSERT_TRUE(spinUntil([&] { return scope->read(wsConnStateProvider).status == WsConnStatus::connected; }));
        // Loading may end with no database at all, so both the value and the pointer inside it are
        // checked. The helper that stores messages dereferences it without asking again.
        ASSERT_TRUE(spinUntil([&] {
            const auto db = scope->read(appDatabaseProvider);
            return !db.isLoading() && db.valueOrNull() && *db.valueOrNull();
        }));
        chat = scope->read(messageProvider(QStringLiteral("c1")).notifier);
        // A message stored before the first load was over could be mixed up with that load, so the
        // tests begin with a seeded conversation.
        ASSERT_TRUE(spinUntil([&] { return scope->read(messageProvider(QStringLiteral("c1"))).seeded; }));
    }
    void TearDown() override
    {
        // Subscriptions and the notifier are released before the container they belong to. The
        // events left over are then processed while the data directory still points to the
        // temporary folder.
        keep.clear();
        chat.reset();
        scope.reset();
        testsupport::processEvents();
        qputenv("XDG_DATA_HOME", previousDataHome);
    }

    // Stores the message as the signed-in user's and then has the conversation reload. Writing to
    // the database alone would not put it into the open transcript.
    void haveOwn(const QString& id)
    {
        Message m;
        m.id = id;
        m.chatId = "c1";
        m.senderId = "u1";
        m.emittedAt = clock.nowMs() - 1000;
        m.fragments = {TextFragment{"mine"}};
        ChatMessageRepository repo(*scope->read(appDatabaseProvider).requireValue());
        runTask(repo.upsertFinalized(m));
        runTask(chat->refreshFromDb());
    }
    bool inTranscript(const QString& id)
    {
        for (const Message& m : scope->read(messageProvider(QStringLiteral("c1"))).items) {
            if (m.id == id) return true;
        }
        return false;
    }
    // Starts the recall and returns the trace id of the frame the service received.
    std::string startRecall(const QString& id, std::shared_ptr<RunningRecall>& running)
    {
        // Replaces the caller's pointer before the task starts, because the task reports through
        // it. The task itself holds just a weak reference, since it is owned by the same object
        // and a strong one would keep both alive for good.
        running = std::make_shared<RunningRecall>();
        auto body = [](std::shared_ptr<MessageNotifier> n, QString target, std::weak_ptr<RunningRecall> r) -> Task<void> {
            const RecallOutcome outcome = co_await n->sendRecall(target);
            if (auto alive = r.lock()) alive->outcome = outcome;
        };
        running->task = body(chat, id, running);
        // Waits for the frame on the service's side, so the returned trace is the one that really
        // crossed the socket. An empty string tells the caller that no frame came.
        const std::optional<Json> sent = conn->waitForClientFrame("message.recall");
        if (!sent) return {};
        EXPECT_EQ((*sent)["payload"]["target_message_id"], id.toStdString());
        return (*sent)["trace_id"].get<std::string>();
    }

    // Members are destroyed in reverse order, so the clock and the temporary folder outlive the
    // service, the stores and the container declared after them.
    VirtualClock clock;
    ScopedClock useClock{clock};
    testsupport::TempDir home;
    QByteArray previousDataHome;
    testsupport::FakeChatService fake;
    std::shared_ptr<PreferenceStore> prefs = std::make_shared<PreferenceStore>(home.file("prefs.ini"));
    std::shared_ptr<MemorySecureStore> secure = std::make_shared<MemorySecureStore>();
    std::shared_ptr<StandInPurger> purger;
    ProviderContainer* scopePtr = nullptr;
    std::unique_ptr<ProviderContainer> scope;
    std::vector<ProviderSubscription> keep;
    testsupport::FakeWsConnection* conn = nullptr;
    std::shared_ptr<MessageNotifier> chat;
};

TEST_F(RecallHubTest, TheServicesAnswerReachesTheConversationByItsTrace)
{
    struct Case {
        const char* name;
        // The answer is built by a function because the trace is not known until the recall has
        // been sent.
        std::function<Json(const std::string& trace, const std::string& target)> answer;
        RecallOutcome expected;
    };
    const std::vector<Case> cases = {
        {"acknowledgement",
         [](const std::string& trace, const std::string&) {
             return frames::withFields(frames::envelope("message.ack", {{"message_id", "rcl:1"}}), {{"trace_id", trace}});
         },
         RecallOutcome::ok},
        {"echo of the recall",
         [](const std::string& trace, const std::string& target) {
             // The echo is a recall frame and not an answer in form. It names the target, the
             // conversation and the user's own id as sender, and its trace is what marks it as the
             // reply to this recall.
             return frames::withFields(frames::envelope("message.recall", {{"target_message_id", target}}),
                                       {{"trace_id", trace}, {"chat_id", "c1"}, {"sender", {{"id", "u1"}}}});
         },
         RecallOutcome::ok},
        {"refusal",
         [](const std::string& trace, const std::string&) {
             return frames::withFields(frames::envelope("message.error", {{"code", "recall_window_expired"}}),
                                       {{"trace_id", trace}});
         },
         RecallOutcome::windowExpired},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own message, m1 to m3, so a message removed or kept by one case
        // cannot influence the next.
        const QString id = "m" + QString::number(++n);
        haveOwn(id);
        std::shared_ptr<RunningRecall> running;
        const std::string trace = startRecall(id, running);
        ASSERT_FALSE(trace.empty());
        conn->send(c.answer(trace, id.toStdString()));
        ASSERT_TRUE(spinUntil([&] { return running->outcome.has_value(); }));
        EXPECT_EQ(*running->outcome, c.expected);
        const bool ok = c.expected == RecallOutcome::ok;
        // After a success this waits until the message has left the transcript. After the refusal
        // ok is false, so the condition asks for the message to be there still.
        ASSERT_TRUE(spinUntil([&] { return inTranscript(id) != ok; }));
        // The notice row stands in for a recalled message, so it must exist after a success and be
        // absent after a refusal.
        EXPECT_EQ(inTranscript(recallNoticeRowId(id)), ok);
    }
}

} // namespace
} // namespace messagestest
