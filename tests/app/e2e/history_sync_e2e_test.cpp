// History transfer between two devices of one account against the local chat service, each
// with its own database, encrypted as the service starts accounts: the second device asks, the
// first asks its user, and the whole history moves over the realtime link.
#include "app/bindings/history_sync_bindings.h"
#include "app/core/db/app_database_provider.h"
#include "app/core/network/hub/ws_notifier.h"
#include "app/core/providers/ws_provider.h"
#include "app/features/chat/logic/messages/message_notifier.h"
#include "app/features/history_sync/logic/history_sync_providers.h"
#include "tests/app/e2e/two_clients_fixture.h"
#include "tests/support/run_task.h"

using namespace testsupport;

namespace {

constexpr const char* kAda = "+15551239001";
constexpr int kHistory = 3'000;
constexpr int64_t kCodeWaitMs = 61'000;

std::shared_ptr<AppDatabase> databaseOf(Client& c)
{
    const auto value = c.scope->read(appDatabaseProvider);
    return value.valueOrNull() ? *value.valueOrNull() : nullptr;
}

Task<void> seedHistory(std::shared_ptr<AppDatabase> db, QString chatId, int count)
{
    co_await db->transaction([db, chatId, count](Tx& tx) -> Task<void> {
        ChatsCompanion chat;
        chat.chatId = chatId;
        chat.type = QString("group");
        chat.title = QString("History tour");
        chat.avatarUrl = QString();
        chat.cachedAt = 1;
        co_await table<ChatsTable>(tx).insert(chat);
        for (int i = 0; i < count; ++i) {
            const QString body = i % 100 == 0
                ? R"([{"kind":"image","url":"/files/f1/square.png","name":"square.png"}])"
                : QString(R"([{"kind":"text","text":"note %1"}])").arg(i);
            MessagesCompanion m = MessagesCompanion::insert(QString("m%1").arg(i, 5, 10, QChar('0')), chatId, "usr_x",
                                                            1'600'000'000'000 + i * 60'000, body);
            if (i % 100 == 0) m.metadataJson = QString(R"({"archived_media":{"0":"/home/ada/Downloads/square.png"},"k":%1})").arg(i);
            co_await table<MessagesTable>(tx).insert(m);
        }
    });
}

std::vector<MessageRow> rowsOf(Client& c, const QString& chatId)
{
    return runTask(databaseOf(c)->messages().select(
        {.where = MessagesTable::chatId.eq(chatId), .orderBy = {MessagesTable::emittedAt.asc(), MessagesTable::id.asc()}}));
}

class HistorySyncE2eTest : public TwoClientsFixture {
protected:
    // Ada's two devices; the first answers its user's question with `allow` (none: no answer).
    void twoDevices(std::optional<bool> allow)
    {
        std::vector<ProviderOverride> firstOnly;
        firstOnly.push_back(databaseInFolder(home.file("dev-a")));
        firstOnly.push_back(historySyncConsentAskerProvider.overrideWithValue(
            HistorySyncConsentAsker([this, allow](HistorySyncConsentQuestion q, std::function<void(bool)> answer) {
                questions.push_back(q);
                if (allow) answer(*allow);
                return std::function<void()>();
            })));
        first = &signIn(kAda, "dev-a", std::move(firstOnly));
        clock.advance(kCodeWaitMs); // the service sends one code a minute
        std::vector<ProviderOverride> secondOnly;
        secondOnly.push_back(databaseInFolder(home.file("dev-b")));
        second = &signIn(kAda, "dev-b", std::move(secondOnly));
        ASSERT_TRUE(spinUntil([&] { return first->connected(); }));
        for (Client* c : {first, second})
            for (ProviderSubscription& s : keepHistorySyncAttached(*c->scope)) c->keep.push_back(std::move(s));
        ASSERT_EQ(first->userId, second->userId);
    }
    // Second by second, so the realtime links keep answering their heartbeats meanwhile.
    void passSeconds(int64_t seconds)
    {
        for (int64_t i = 0; i < seconds; ++i) {
            clock.advance(1'000);
            processEvents();
        }
    }
    HistorySyncStateData stateOf(Client& c) { return c.scope->read(historySyncControllerProvider); }
    void ask(const QString& source = "dev-a")
    {
        runTask(second->scope->read(historySyncControllerProvider.notifier)->beginRequest("dev-b", source));
    }

    Client* first = nullptr;
    Client* second = nullptr;
    std::vector<HistorySyncConsentQuestion> questions;
};

TEST_F(HistorySyncE2eTest, TheSecondDevicePullsTheWholeHistoryEncrypted)
{
    twoDevices(true);
    runTask(seedHistory(databaseOf(*first), "c-tour", kHistory));
    // The chat is open on the second device while the history arrives.
    second->keep.push_back(second->scope->listen(messageProvider("c-tour"), [](const MessageState&) {}));
    ASSERT_TRUE(spinUntil([&] { return second->scope->read(messageProvider("c-tour")).seeded; }));
    ASSERT_TRUE(second->scope->read(messageProvider("c-tour")).items.isEmpty());
    ask();
    ASSERT_TRUE(spinUntil([&] { return stateOf(*second).status == HistorySyncStatus::done; }, 240'000))
        << "status " << static_cast<int>(stateOf(*second).status);
    ASSERT_TRUE(spinUntil([&] { return second->scope->read(wsProvider.notifier)->handlersRunning() == 0; }));
    const QList<Message> shown = second->scope->read(messageProvider("c-tour")).items;
    ASSERT_FALSE(shown.isEmpty()) << "the open chat reloads at the end";
    EXPECT_EQ(shown.last().id, QString("m%1").arg(kHistory - 1, 5, 10, QChar('0')));
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].device.deviceId, "dev-b");
    EXPECT_FALSE(questions[0].plaintext);
    EXPECT_EQ(stateOf(*second).pushed, kHistory);
    EXPECT_EQ(stateOf(*second).seenChatIds, QList<QString>{"c-tour"});

    const std::vector<MessageRow> source = rowsOf(*first, "c-tour");
    const std::vector<MessageRow> pulled = rowsOf(*second, "c-tour");
    ASSERT_EQ(pulled.size(), source.size());
    for (size_t i = 0; i < source.size(); ++i) {
        ASSERT_EQ(pulled[i].id, source[i].id);
        EXPECT_EQ(pulled[i].bodyJson, source[i].bodyJson) << "fragments and media URLs intact";
        EXPECT_EQ(pulled[i].emittedAt, source[i].emittedAt);
        const Json meta = Json::parse(pulled[i].metadataJson.value_or("{}").toStdString());
        EXPECT_TRUE(meta.value("from_history_sync", false));
        EXPECT_FALSE(meta.contains("archived_media")) << "the source machine's paths stay there";
    }
    clock.advance(kHistoryDoneHideMs);
    EXPECT_EQ(stateOf(*second).status, HistorySyncStatus::idle);
}

TEST_F(HistorySyncE2eTest, ARefusalReachesTheAskingDeviceAndNothingIsStored)
{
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
    passSeconds(kHistoryConsentLapseMs / 1'000);
    ASSERT_TRUE(spinUntil([&] { return stateOf(*second).status == HistorySyncStatus::error; }));
    EXPECT_EQ(stateOf(*second).errorMessage, kHistoryLapsedText);
    EXPECT_TRUE(rowsOf(*second, "c-tour").empty());
}

TEST_F(HistorySyncE2eTest, ADeviceWithoutKeysGetsNothingAndTheRequestTimesOut)
{
    twoDevices(true);
    ask("dev-nokeys");
    processEvents();
    EXPECT_EQ(stateOf(*second).status, HistorySyncStatus::requested);
    passSeconds(kHistoryStallMs / 1'000 - 1);
    EXPECT_EQ(stateOf(*second).status, HistorySyncStatus::requested);
    passSeconds(1);
    EXPECT_EQ(stateOf(*second).status, HistorySyncStatus::error);
    EXPECT_TRUE(stateOf(*second).errorMessage.isEmpty());
    EXPECT_TRUE(questions.empty());
}

} // namespace
