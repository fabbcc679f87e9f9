// History transfer between two devices of one account against the local chat service, each
// with its own database, encrypted as the service starts accounts: the second device asks, the
// first asks its user, and the whole history moves over the realtime link.
#include "app/bindings/history_sync_bindings.h"
#include "app/core/db/app_database_provider.h"
#include "app/core/network/hub/ws_notifier.h"
#include "app/core/providers/ws_provider.h"
#include "app/features/chat/logic/forwarding/forward_message.h"
#include "app/features/chat/logic/messages/message_notifier.h"
#include "app/features/history_sync/data/history_transit_sender.h"
#include "app/features/history_sync/logic/history_sync_providers.h"
#include "platform/async/fire_and_forget.h"
#include "tests/app/e2e/two_clients_fixture.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QFile>

using namespace testsupport;

namespace {

// Every device signs in with this one number, which is what makes them devices of one account.
constexpr const char* kAda = "+15551239001";
constexpr int kHistory = 3'000;
// One second more than the minute between codes, so the next sign-in can get its code.
constexpr int64_t kCodeWaitMs = 61'000;

// Gives null while the database provider holds no value. The shared pointer keeps the database
// alive for as long as the caller uses it.
std::shared_ptr<AppDatabase> databaseOf(Client& c)
{
    const auto value = c.scope->read(appDatabaseProvider);
    return value.valueOrNull() ? *value.valueOrNull() : nullptr;
}

// Writes one group chat and count messages in a single transaction, so a failure leaves no
// half-filled chat. Arguments are taken by value because the coroutine may still run after the
// caller's own values are gone.
Task<void> seedHistory(std::shared_ptr<AppDatabase> db, QString chatId, int count)
{
    // Named: a closure holding a shared_ptr and a QString must not be a temporary of the co_await.
    auto seed = [db, chatId, count](Tx& tx) -> Task<void> {
        ChatsCompanion chat;
        chat.chatId = chatId;
        chat.type = QString("group");
        chat.title = QString("History tour");
        chat.avatarUrl = QString();
        chat.cachedAt = 1;
        co_await table<ChatsTable>(tx).insert(chat);
        for (int i = 0; i < count; ++i) {
            // Messages 0, 100, 200 and so on carry an image and the rest text, so 3,000 messages
            // include 30 images.
            const QString body = i % 100 == 0
                ? R"([{"kind":"image","url":"/files/f1/square.png","name":"square.png"}])"
                : QString(R"([{"kind":"text","text":"note %1"}])").arg(i);
            // Ids are padded to five digits so that text order equals number order, and times are
            // a minute apart. For i = 101 the id is m00101 and the time 1,600,006,060,000.
            MessagesCompanion m = MessagesCompanion::insert(QString("m%1").arg(i, 5, 10, QChar('0')), chatId, "usr_x",
                                                            1'600'000'000'000 + i * 60'000, body);
            // Image rows also get a local path in their metadata, which must not reach the other
            // device.
            if (i % 100 == 0) m.metadataJson = QString(R"({"archived_media":{"0":"/home/ada/Downloads/square.png"},"k":%1})").arg(i);
            // Rows 1, 101, 201 and so on get a mention whose name ends in the row number, so a
            // mention stored with the wrong message shows up.
            if (i % 100 == 1) m.mentionsJson = QString(R"([{"kind":"mention","user_id":"usr_bea","display":"Bea Lindqvist %1"}])").arg(i);
            co_await table<MessagesTable>(tx).insert(m);
        }
    };
    co_await db->transaction(seed);
}

// Time order with the id as tie-break gives the same order on both devices, which lets the tests
// compare rows index by index.
std::vector<MessageRow> rowsOf(Client& c, const QString& chatId)
{
    return runTask(databaseOf(c)->messages().select(
        {.where = MessagesTable::chatId.eq(chatId), .orderBy = {MessagesTable::emittedAt.asc(), MessagesTable::id.asc()}}));
}

// The first device holds the history and the second asks for it. Each test calls twoDevices before
// anything else, since that sets both pointers.
class HistorySyncE2eTest : public TwoClientsFixture {
protected:
    // Ada's two devices; the first answers its user's question with `allow` (none: no answer).
    void twoDevices(std::optional<bool> allow)
    {
        std::vector<ProviderOverride> firstOnly;
        // Each device gets its own database folder, so seeding the first leaves the second empty.
        firstOnly.push_back(databaseInFolder(home.file("dev-a")));
        // Replaces the question to the user with a recorder. It answers at once when allow is set,
        // true or false, and otherwise stores the answer function for the test to call later.
        firstOnly.push_back(historySyncConsentAskerProvider.overrideWithValue(
            HistorySyncConsentAsker([this, allow](HistorySyncConsentQuestion q, std::function<void(bool)> answer) {
                questions.push_back(q);
                if (allow) answer(*allow);
                else unanswered = std::move(answer);
                return std::function<void()>();
            })));
        first = &signIn(kAda, "dev-a", std::move(firstOnly));
        clock.advance(kCodeWaitMs); // the service sends one code a minute
        std::vector<ProviderOverride> secondOnly;
        secondOnly.push_back(databaseInFolder(home.file("dev-b")));
        second = &signIn(kAda, "dev-b", std::move(secondOnly));
        ASSERT_TRUE(spinUntil([&] { return first->connected(); }));
        // The subscriptions move into each client's keep list; left in the loop's temporary they
        // would end at once and the device would stop taking part in transfers.
        for (Client* c : {first, second})
            for (ProviderSubscription& s : keepHistorySyncAttached(*c->scope)) c->keep.push_back(std::move(s));
        ASSERT_EQ(first->userId, second->userId);
    }
    // Second by second, so the realtime links keep answering their heartbeats meanwhile.
    void passSeconds(int64_t seconds)
    {
        for (int64_t i = 0; i < seconds; ++i) {
            clock.advance(1'000);
            // Lets timers and replies due in this second run before the clock moves on.
            processEvents();
        }
    }
    // A snapshot by value: a wait has to call this again on each turn to see the state change.
    HistorySyncStateData stateOf(Client& c) { return c.scope->read(historySyncControllerProvider); }
    // Returns once the request has begun, not when the transfer ends, so the tests then wait on
    // the status. The source can be changed to name a device that does not exist.
    void ask(const QString& source = "dev-a")
    {
        runTask(second->scope->read(historySyncControllerProvider.notifier)->beginRequest("dev-b", source));
    }

    Client* first = nullptr;
    Client* second = nullptr;
    // Grows by one for each question put to the first device's user; its size tells whether and
    // how often that user was asked.
    std::vector<HistorySyncConsentQuestion> questions;
    std::function<void(bool)> unanswered; // the latest question's answer, when not given at once
};

TEST_F(HistorySyncE2eTest, TheSecondDevicePullsTheWholeHistoryEncrypted)
{
    twoDevices(true);
    runTask(seedHistory(databaseOf(*first), "c-tour", kHistory));
    // The chat is open on the second device while the history arrives.
    second->keep.push_back(second->scope->listen(messageProvider("c-tour"), [](const MessageState&) {}));
    // Waits for the open chat's first load. The emptiness checked next shows that what appears
    // later came through the transfer.
    ASSERT_TRUE(spinUntil([&] { return second->scope->read(messageProvider("c-tour")).seeded; }));
    ASSERT_TRUE(second->scope->read(messageProvider("c-tour")).items.isEmpty());
    ask();
    ASSERT_TRUE(spinUntil([&] { return stateOf(*second).status == HistorySyncStatus::done; }, 240'000))
        << "status " << static_cast<int>(stateOf(*second).status);
    // The status can be done while handlers still run, so their end is awaited before the chat and
    // the database are read.
    ASSERT_TRUE(spinUntil([&] { return second->scope->read(wsProvider.notifier)->handlersRunning() == 0; }));
    const QList<Message> shown = second->scope->read(messageProvider("c-tour")).items;
    ASSERT_FALSE(shown.isEmpty()) << "the open chat reloads at the end";
    // For 3,000 messages the newest is m02999.
    EXPECT_EQ(shown.last().id, QString("m%1").arg(kHistory - 1, 5, 10, QChar('0')));
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].device.deviceId, "dev-b");
    EXPECT_FALSE(questions[0].plaintext);
    EXPECT_EQ(stateOf(*second).pushed, kHistory);
    EXPECT_EQ(stateOf(*second).seenChatIds, QList<QString>{"c-tour"});

    const std::vector<MessageRow> source = rowsOf(*first, "c-tour");
    const std::vector<MessageRow> pulled = rowsOf(*second, "c-tour");
    // Stops here on a difference in size, because the loop indexes both lists by the source's
    // length.
    ASSERT_EQ(pulled.size(), source.size());
    for (size_t i = 0; i < source.size(); ++i) {
        ASSERT_EQ(pulled[i].id, source[i].id);
        EXPECT_EQ(pulled[i].bodyJson, source[i].bodyJson) << "fragments and media URLs intact";
        EXPECT_EQ(pulled[i].emittedAt, source[i].emittedAt);
        // True for the rows seeded with a mention; for i = 101 the name must be "Bea Lindqvist
        // 101".
        if (source[i].mentionsJson) {
            // Who was mentioned travels with the message: user id and name.
            ASSERT_TRUE(pulled[i].mentionsJson) << pulled[i].id.toStdString();
            const Json mentions = Json::parse(pulled[i].mentionsJson->toStdString());
            ASSERT_EQ(mentions.size(), 1u) << pulled[i].mentionsJson->toStdString();
            EXPECT_EQ(mentions[0].value("user_id", ""), "usr_bea") << pulled[i].mentionsJson->toStdString();
            EXPECT_EQ(mentions[0].value("display", ""), QString("Bea Lindqvist %1").arg(i).toStdString());
        }
        // A row without metadata is read as an empty object, so a missing from_history_sync mark
        // fails the check instead of the parse.
        const Json meta = Json::parse(pulled[i].metadataJson.value_or("{}").toStdString());
        EXPECT_TRUE(meta.value("from_history_sync", false));
        EXPECT_FALSE(meta.contains("archived_media")) << "the source machine's paths stay there";
    }
    // The done state hides itself after this time. It comes last because the checks above need the
    // finished state.
    clock.advance(kHistoryDoneHideMs);
    EXPECT_EQ(stateOf(*second).status, HistorySyncStatus::idle);
}

TEST_F(HistorySyncE2eTest, MessagesLostWhileTheAskingDeviceWasAwayAreAskedForAgainAndAllArrive)
{
    // With no answer given at once, the push cannot start until the test has broken the link.
    twoDevices(std::nullopt);
    constexpr int kCount = 600;
    runTask(seedHistory(databaseOf(*first), "c-tour", kCount));
    ask();
    ASSERT_TRUE(spinUntil([&] { return questions.size() == 1; }));
    // The asking device's link breaks before the push starts, and the service keeps only the
    // newest frames for it while it is away.
    service.setOfflineCap(50);
    ASSERT_TRUE(service.dropLink(second->userId, "dev-b"));
    // Consent starts the push while the asking device is away: 600 messages head for a queue that
    // keeps 50 frames.
    unanswered(true);
    // Encrypted frames leave only once their ratchet steps are on disk, and reach the service a
    // few turns after they are written.
    ASSERT_TRUE(spinUntil([&] {
        const WsNotifier& source = *first->scope->read(wsProvider.notifier);
        // Both must be zero: no handler still pushing and no frame held back for its ratchet step.
        return source.handlersRunning() == 0 && source.heldSends() == 0;
    }, 240'000));
    // A full queue of exactly 50 shows the limit was reached; without lost frames the test would
    // prove nothing.
    ASSERT_TRUE(spinUntil([&] { return service.offlineCount(second->userId, "dev-b") == 50u; }))
        << "the service dropped the older frames: it keeps " << service.offlineCount(second->userId, "dev-b");
    // The limit is raised before the device returns, so frames sent again are not dropped in their
    // turn.
    service.setOfflineCap(10'000);
    // Reconnecting runs on the test clock. At most 50 seconds pass, fewer if the link is back and
    // the queue is drained sooner.
    for (int s = 0; s < 50 && !(second->connected() && service.offlineCount(second->userId, "dev-b") == 0); ++s)
        passSeconds(1);
    ASSERT_TRUE(spinUntil([&] {
        const HistorySyncStatus status = stateOf(*second).status;
        // Waits for any end rather than for done, so a failed transfer shows in the status check
        // below instead of as a timeout.
        return status != HistorySyncStatus::requested && status != HistorySyncStatus::inProgress &&
               second->scope->read(wsProvider.notifier)->handlersRunning() == 0 &&
               first->scope->read(wsProvider.notifier)->handlersRunning() == 0;
    }, 240'000));
    // The missing stretch came again from the same push: the source's user was asked once.
    EXPECT_EQ(stateOf(*second).status, HistorySyncStatus::done);
    EXPECT_EQ(stateOf(*second).pushed, kCount);
    EXPECT_EQ(questions.size(), 1u);
    const std::vector<MessageRow> source = rowsOf(*first, "c-tour");
    const std::vector<MessageRow> pulled = rowsOf(*second, "c-tour");
    ASSERT_EQ(pulled.size(), source.size());
    for (size_t i = 0; i < source.size(); ++i) ASSERT_EQ(pulled[i].id, source[i].id);
}

TEST_F(HistorySyncE2eTest, ARecordNamingAFileOutsideTheProgramsFoldersStoresNoPathAndTheFileNeverLeaves)
{
    // The asked device (its user not answering yet) sends records of its own making, as a
    // device running other code could.
    twoDevices(std::nullopt);
    const QString secret = home.file("outside/id_rsa");
    ASSERT_TRUE(QDir().mkpath(home.file("outside")));
    {
        QFile key(secret);
        ASSERT_TRUE(key.open(QIODevice::WriteOnly));
        key.write("PRIVATE KEY 7f3a9c");
    }
    // The request must be open before the handmade records go out, so that they arrive as part of
    // a transfer the second device asked for.
    ask();
    ASSERT_TRUE(spinUntil([&] { return questions.size() == 1; }));
    Json record = Json::parse(R"({"kind":"history_sync_message","chat_id":"c-tour","message_id":"m-key","emitted_at":1600000000000,
        "mode":"normal","body":[{"kind":"file","url":"","name":"id_rsa","size":18}]})");
    record["sender_id"] = first->userId.toStdString();
    // The path sits beside a harmless key, k, so the test can tell removing the path from dropping
    // the whole metadata.
    record["metadata"] = {{"archived_media", {{"0", secret.toStdString()}}}, {"k", 1}};
    HistoryTransitSend send = historyTransitSender(*first->scope);
    runTask(send(record, "dev-b"));
    // The closing record ends the transfer as complete, which brings the second device to done.
    runTask(send(HistorySyncDone{1, HistorySyncDone::EndReason::complete, std::nullopt}.toJson(), "dev-b"));
    ASSERT_TRUE(spinUntil([&] { return stateOf(*second).status == HistorySyncStatus::done; }));
    ASSERT_TRUE(spinUntil([&] { return second->scope->read(wsProvider.notifier)->handlersRunning() == 0; }));

    const std::vector<MessageRow> rows = rowsOf(*second, "c-tour");
    ASSERT_EQ(rows.size(), 1u);
    const Json meta = Json::parse(rows[0].metadataJson.value_or("{}").toStdString());
    EXPECT_FALSE(meta.contains("archived_media")) << meta.dump();
    EXPECT_EQ(meta.value("k", 0), 1) << "the rest of the metadata is kept";
    // Searches the raw metadata text, so the path would be found under any key. The file's name
    // still stands in the body, which is not searched here.
    EXPECT_FALSE(rows[0].metadataJson.value_or("").contains("id_rsa"));
    const std::vector<Message> stored = second->stored("c-tour");
    ASSERT_EQ(stored.size(), 1u);
    ASSERT_EQ(stored[0].fragments.size(), 1u);
    const MediaFragment* file = stored[0].fragments[0].as<MediaFragment>();
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->localPath) << file->localPath->toStdString();

    // Forwarding the message's file, as the chat's file list does, sends nothing of it.
    ForwardHost host;
    // The host answers for the user interface: always mounted, a fixed target in place of a
    // picker, and notices collected in a list.
    host.mounted = [] { return true; };
    host.pickTargets = []() -> Task<std::optional<QList<ForwardTarget>>> {
        co_return QList<ForwardTarget>{{"c-tour", "c-tour", "group", "History tour"}};
    };
    QStringList notices;
    host.notify = [&notices](ForwardNoticeKind, QString text) { notices << text; };
    host.fetch = [](QString url) { return fetchForwardBytes(std::move(url)); };
    host.tempDir = home.file("forward");
    // With no local path and an empty URL there is nothing to read the file from, so the notice is
    // the expected outcome.
    runTask(forwardRemoteFile(*second->scope, host, "id_rsa", file->localPath, file->url));
    EXPECT_EQ(notices, QStringList({"No file to forward"}));
    processEvents();
    // Looks through plain bodies and multipart parts alike, since an upload could carry the bytes
    // in either.
    for (const testsupport::RecordedRequest& r : fake.requests()) {
        EXPECT_FALSE(r.body.contains("PRIVATE KEY")) << r.target.toStdString();
        for (const testsupport::MultipartPart& part : r.parts) EXPECT_FALSE(part.bytes.contains("PRIVATE KEY")) << r.target.toStdString();
    }
    // The question on the first device lapses, so nothing is left waiting at the end.
    passSeconds(kHistoryConsentLapseMs / 1'000);
    ASSERT_TRUE(spinUntil([&] { return first->scope->read(wsProvider.notifier)->handlersRunning() == 0; }));
}

TEST_F(HistorySyncE2eTest, AnotherOwnDeviceCannotCancelAPushItIsNotPartOf)
{
    twoDevices(true);
    // The third sign-in needs a code as well, so another minute has to pass.
    clock.advance(kCodeWaitMs);
    std::vector<ProviderOverride> thirdOnly;
    thirdOnly.push_back(databaseInFolder(home.file("dev-c")));
    Client& third = signIn(kAda, "dev-c", std::move(thirdOnly));
    for (ProviderSubscription& s : keepHistorySyncAttached(*third.scope)) third.keep.push_back(std::move(s));
    constexpr int kCount = 1'000;
    runTask(seedHistory(databaseOf(*first), "c-tour", kCount));
    ask();
    // The cancel must arrive while the push is running, or its being ignored would show nothing.
    ASSERT_TRUE(spinUntil([&] { return stateOf(*second).status == HistorySyncStatus::inProgress; }, 240'000));
    HistoryTransitSend send = historyTransitSender(*third.scope);
    // Goes from dev-c to the source, although the transfer runs between dev-a and dev-b.
    runTask(send(HistorySyncCancel{}.toJson(), "dev-a"));
    ASSERT_TRUE(spinUntil([&] {
        const HistorySyncStatus status = stateOf(*second).status;
        return status != HistorySyncStatus::inProgress && status != HistorySyncStatus::requested;
    }, 240'000));
    ASSERT_TRUE(spinUntil([&] { return second->scope->read(wsProvider.notifier)->handlersRunning() == 0; }));
    EXPECT_EQ(stateOf(*second).status, HistorySyncStatus::done) << "status " << static_cast<int>(stateOf(*second).status);
    // All 1,000 messages counted as pushed show that the foreign cancel did not cut the transfer
    // short.
    EXPECT_EQ(stateOf(*second).pushed, kCount);
    EXPECT_EQ(rowsOf(*second, "c-tour").size(), size_t(kCount));
}

// Cancelled while its records stream, the transfer leaves the asking device with stored rows
// that are each the source's row; asked again, the whole history arrives once. The cancel goes
// at the 100th message: the source, a window past what was acknowledged by then, cannot have
// pushed the whole history when it takes the cancel.
TEST_F(HistorySyncE2eTest, ACancelledTransferLeavesWholeRowsAndAskingAgainBringsTheRest)
{
    twoDevices(true);
    constexpr int kCount = 6'000;
    // With 6,000 messages this holds while the push window is below 5,400. A larger window would
    // let the source finish before the cancel reaches it.
    static_assert(kCount > 100 + kHistoryPushWindow + 500); // what an acknowledgement sent meanwhile adds
    runTask(seedHistory(databaseOf(*first), "c-tour", kCount));
    bool cancelled = false;
    std::shared_ptr<HistorySyncRequester> requester = second->scope->read(historySyncControllerProvider.notifier);
    const ProviderSubscription cancelAt = second->scope->listen(historySyncControllerProvider, [&](const HistorySyncStateData& s) {
        // The flag lets the cancel go out once. The subscription lives to the end of the test, so
        // without it the second request would be cancelled too when it reached 100.
        if (cancelled || s.pushed < 100) return;
        cancelled = true;
        // The listener is not a coroutine and cannot await, so the cancel is started and left to
        // run.
        fireAndForget("test.cancel", requester->cancel());
    });
    ask();
    // Serves both rounds. It relies on ask() leaving the state at requested; otherwise the old
    // cancelled status would count as the second round's end.
    const auto ended = [&] {
        const HistorySyncStatus status = stateOf(*second).status;
        return status != HistorySyncStatus::requested && status != HistorySyncStatus::inProgress &&
               second->scope->read(wsProvider.notifier)->handlersRunning() == 0 &&
               first->scope->read(wsProvider.notifier)->handlersRunning() == 0;
    };
    ASSERT_TRUE(spinUntil(ended, 240'000));
    EXPECT_EQ(stateOf(*second).status, HistorySyncStatus::cancelled) << "status " << static_cast<int>(stateOf(*second).status);
    const std::vector<MessageRow> source = rowsOf(*first, "c-tour");
    const std::vector<MessageRow> partial = rowsOf(*second, "c-tour");
    // Fewer rows than the source shows that the cancel really cut the transfer.
    EXPECT_LT(partial.size(), source.size());
    for (size_t i = 0; i < partial.size(); ++i) {
        ASSERT_EQ(partial[i].id, source[i].id) << "stored in order, none skipped";
        EXPECT_EQ(partial[i].bodyJson, source[i].bodyJson);
    }

    ask();
    ASSERT_TRUE(spinUntil(ended, 240'000));
    EXPECT_EQ(stateOf(*second).status, HistorySyncStatus::done) << "status " << static_cast<int>(stateOf(*second).status);
    // The count starts anew and covers the whole history, including messages stored in the first
    // round.
    EXPECT_EQ(stateOf(*second).pushed, kCount);
    const std::vector<MessageRow> pulled = rowsOf(*second, "c-tour");
    // Equal sizes show that rows kept from the first round were not stored twice.
    ASSERT_EQ(pulled.size(), source.size());
    for (size_t i = 0; i < source.size(); ++i) ASSERT_EQ(pulled[i].id, source[i].id);
}

TEST_F(HistorySyncE2eTest, ARefusalReachesTheAskingDeviceAndNothingIsStored)
{
    // false is an answer, a refusal; std::nullopt would leave the question open.
    twoDevices(false);
    runTask(seedHistory(databaseOf(*first), "c-tour", 5));
    ask();
    ASSERT_TRUE(spinUntil([&] { return stateOf(*second).status == HistorySyncStatus::error; }));
    EXPECT_EQ(stateOf(*second).errorMessage, kHistoryDeclinedText);
    EXPECT_TRUE(rowsOf(*second, "c-tour").empty());
}

TEST_F(HistorySyncE2eTest, AnUnansweredQuestionLapsesBeforeTheWatchdog)
{
    twoDevices(std::nullopt);
    runTask(seedHistory(databaseOf(*first), "c-tour", 5));
    ask();
    ASSERT_TRUE(spinUntil([&] { return questions.size() == 1; }));
    // Passes exactly the time a question may stay open, with the answer never called.
    passSeconds(kHistoryConsentLapseMs / 1'000);
    ASSERT_TRUE(spinUntil([&] { return stateOf(*second).status == HistorySyncStatus::error; }));
    // The text tells a lapsed question from a stalled request, which ends in error with an empty
    // message, as the next test checks.
    EXPECT_EQ(stateOf(*second).errorMessage, kHistoryLapsedText);
    EXPECT_TRUE(rowsOf(*second, "c-tour").empty());
}

TEST_F(HistorySyncE2eTest, ADeviceWithoutKeysGetsNothingAndTheRequestTimesOut)
{
    twoDevices(true);
    // No client signed in under this id, so nothing can answer.
    ask("dev-nokeys");
    processEvents();
    EXPECT_EQ(stateOf(*second).status, HistorySyncStatus::requested);
    // Stops one second short of the stall limit, where the request must still be waiting; the next
    // second ends it.
    passSeconds(kHistoryStallMs / 1'000 - 1);
    EXPECT_EQ(stateOf(*second).status, HistorySyncStatus::requested);
    passSeconds(1);
    EXPECT_EQ(stateOf(*second).status, HistorySyncStatus::error);
    EXPECT_TRUE(stateOf(*second).errorMessage.isEmpty());
    // The first device would have said yes if asked, so an empty list shows the request never
    // reached its user.
    EXPECT_TRUE(questions.empty());
}

} // namespace
