// Paging older history for the chat room over the real message notifier and database file,
// and the kept announcement dismissals in a real preference file.
#include "app/features/chat/data/chat_message_repository.h"
#include "app/features/chat/logic/room/room_history_pager.h"
#include "tests/app/features/chat/logic/messages/message_notifier_fixture.h"

namespace messagestest {
namespace {

// The pager only sees the notifier through two callbacks: one loads a page, the other reads the
// current items. Rows are stored before waitSeeded, so the first window opens on a filled store.
// Message mN carries the time 1'000'000 + N * 60'000, which gives 8'200'000 for m120.
class RoomHistoryPagerTest : public MessageNotifierFixture {
protected:
    // Stores n messages one minute apart ("m0" oldest) and opens the conversation.
    void openWith(int n)
    {
        start();
        std::vector<Message> all;
        for (int i = 0; i < n; ++i) all.push_back(textMessage(QString("m%1").arg(i), 1'000'000 + int64_t(i) * 60'000));
        ChatMessageRepository repo(*database());
        testsupport::runTask(repo.upsertFinalizedMany(all));
        waitSeeded();
        auto chat = notifier();
        // Both lambdas hold their own copy of chat, so the pager keeps working after this local
        // goes out of scope. Items are fetched again on each call because a load changes them.
        pager = RoomHistoryPager::create([chat] { return chat->loadOlder(); }, [chat] { return chat->state().items; });
    }
    std::shared_ptr<RoomHistoryPager> pager;
};

// The store as the notifier sees it, counting the reads of pages older than a cursor.
class OlderPageCounter : public SqlExecutor {
public:
    OlderPageCounter(std::shared_ptr<AppDatabase> db, int& reads) : db_(std::move(db)), reads_(reads) {}
    Task<std::vector<SqlRow>> select(QString sql, std::vector<SqlValue> args) override
    {
        // Counting relies on this exact piece of SQL. If the repository words its cursor condition
        // differently, the count stays at zero and the expectations on olderReads fail. The read
        // is counted when it is requested, before it is known to succeed.
        if (sql.contains(QLatin1String("emitted_at < ?"))) ++reads_;
        return db_->select(std::move(sql), std::move(args));
    }
    Task<ExecResult> execute(QString sql, std::vector<SqlValue> args) override { return db_->execute(std::move(sql), std::move(args)); }
    Task<void> batch(std::vector<SqlStatement> statements) override { return db_->batch(std::move(statements)); }

protected:
    // The body receives the database's own Tx, so statements run inside a transaction bypass
    // select above and are not counted.
    Task<void> runTransaction(std::function<Task<void>(Tx&)> body) override { return db_->transaction(std::move(body)); }

private:
    std::shared_ptr<AppDatabase> db_;
    // Refers to the fixture's counter, so a test can reset it between cases while the same
    // executor stays in use. The fixture has to outlive this object.
    int& reads_;
};

// Starts the scope in the constructor with a counting repository in place, so openWith does not
// call start and one test can open several conversations in the same scope.
class ShortHistoryTest : public MessageNotifierFixture {
protected:
    ShortHistoryTest()
    {
        start({chatMessageRepositoryProvider.overrideWith([this](Ref& ref) -> std::shared_ptr<ChatMessageRepository> {
            const auto db = ref.watch(appDatabaseProvider);
            // While the database is loading or has no value, the provider yields a null
            // repository.
            const auto* open = db.isLoading() ? nullptr : db.valueOrNull();
            if (!open || !*open) return nullptr;
            struct Holder {
                Holder(std::shared_ptr<AppDatabase> db, int& reads) : counter(std::move(db), reads), repository(counter) {}
                // Must stay declared before repository: members are built in declaration order,
                // and repository is constructed from counter.
                OlderPageCounter counter;
                ChatMessageRepository repository;
            };
            auto holder = std::make_shared<Holder>(*open, olderReads);
            // This shared_ptr points at the repository but shares ownership of the whole Holder,
            // so the counter lives for as long as anyone keeps the repository.
            return std::shared_ptr<ChatMessageRepository>(holder, &holder->repository);
        })});
    }
    // Stores n messages one minute apart in the conversation and opens it.
    std::shared_ptr<RoomHistoryPager> openWith(const QString& chatId, int n)
    {
        for (int i = 0; i < n; ++i)
            storeMessage(textMessage(QString("%1-m%2").arg(chatId).arg(i), 1'000'000 + int64_t(i) * 60'000, "hi", kPeer, chatId));
        waitSeeded(chatId);
        auto chat = notifier(chatId);
        return RoomHistoryPager::create([chat] { return chat->loadOlder(); }, [chat] { return chat->state().items; });
    }
    int olderReads = 0;
};

// The first page brings m300..m349 and the second m250..m299, so m270 turns up after two loads
// with 50 + 2 * 50 = 150 rows held.
TEST_F(RoomHistoryPagerTest, AMessageEightyBackLoadsTwoPagesOfFifty)
{
    openWith(400);
    ASSERT_EQ(stateOf().items.size(), 50);
    // The window holds m350..m399; m270 lies 80 before its oldest row.
    const std::optional<qsizetype> at = testsupport::runTask(pager->findLoading("m270"));
    ASSERT_TRUE(at);
    EXPECT_EQ(pager->pagesRequested(), 2);
    EXPECT_EQ(stateOf().items.size(), 150);
    // The returned index counts in the list after loading: m250 is now first, so m270 sits at 20.
    EXPECT_EQ(stateOf().items.at(*at).id, "m270");
    EXPECT_FALSE(pager->loading());
}

TEST_F(RoomHistoryPagerTest, StopsAfterTwelvePagesOrWhenTheHistoryEnds)
{
    openWith(800);
    EXPECT_EQ(testsupport::runTask(pager->findLoading("m0")), std::nullopt) << "13 pages back";
    EXPECT_EQ(pager->pagesRequested(), 12);
    // 50 + 12 * 50 rows, with m150 now the oldest.
    EXPECT_EQ(stateOf().items.size(), 650);

    // A new pager has its own page count. The notifier keeps its 650 rows, so 150 remain for this
    // one.
    auto shortPager = RoomHistoryPager::create([this] { return notifier()->loadOlder(); }, [this] { return stateOf().items; });
    EXPECT_EQ(testsupport::runTask(shortPager->findLoading("absent")), std::nullopt);
    EXPECT_EQ(shortPager->pagesRequested(), 4) << "three pages left, then one that adds nothing";
}

TEST_F(RoomHistoryPagerTest, LoadsBackToTheWatermarkAndAFailedLoadClearsTheFlag)
{
    openWith(300);
    const int64_t watermark = 1'000'000 + 120 * 60'000; // m120 was read
    testsupport::runTask(pager->loadBackTo(watermark));
    EXPECT_EQ(pager->pagesRequested(), 3) << "pages from m200, m150 and then m100 reach m120";
    EXPECT_LE(stateOf().items.front().emittedAt, watermark);

    // The co_return is never reached, but it makes the lambda a coroutine, so the exception
    // travels through the Task instead of leaving the call itself.
    auto failing = RoomHistoryPager::create([]() -> Task<void> {
        throw std::runtime_error("disk gone");
        co_return;
    }, [this] { return stateOf().items; });
    testsupport::runTask(failing->loadOlderNow());
    EXPECT_FALSE(failing->loading());
}

TEST_F(ShortHistoryTest, AShortConversationAsksForOlderHistoryOnceAndKnowsItsStart)
{
    struct Case {
        int stored;
        int triggers;
        int expectedReads;
        bool reachedStart;
    };
    // Each scroll to the top of a transcript that fits its view asks again; 50 is a full page,
    // so a full page means one more read to find the start.
    for (const Case c : {Case{3, 4, 1, true}, Case{50, 3, 1, true}, Case{100, 3, 2, true}, Case{120, 1, 1, false}}) {
        SCOPED_TRACE(c.stored);
        const QString chatId = QString("c%1").arg(c.stored);
        // Reset before opening, so the expected count also proves that seeding the window makes no
        // older-page read.
        olderReads = 0;
        auto pager = openWith(chatId, c.stored);
        for (int i = 0; i < c.triggers; ++i) testsupport::runTask(pager->loadOlderNow());
        EXPECT_EQ(olderReads, c.expectedReads);
        EXPECT_EQ(notifier(chatId)->reachedStart(), c.reachedStart);
        EXPECT_EQ(stateOf(chatId).items.size(), std::min(c.stored, 50 * (1 + c.triggers)));
    }
}

TEST_F(ShortHistoryTest, SyncedHistoryMakesTheStoreWorthAskingAgain)
{
    auto pager = openWith(kChat, 3);
    testsupport::runTask(pager->loadOlderNow());
    ASSERT_TRUE(notifier()->reachedStart());
    // Older than m0 at 1'000'000, so it lands before a start that was already reached. The refresh
    // has to clear that mark, or the next trigger would not read the store again.
    storeMessage(textMessage("early", 1'000));
    testsupport::runTask(notifier()->refreshFromDb());
    EXPECT_FALSE(notifier()->reachedStart());
    EXPECT_EQ(stateOf().items.first().id, "early");
    testsupport::runTask(pager->loadOlderNow());
    EXPECT_EQ(olderReads, 2);
    EXPECT_TRUE(notifier()->reachedStart());
}

} // namespace
} // namespace messagestest
