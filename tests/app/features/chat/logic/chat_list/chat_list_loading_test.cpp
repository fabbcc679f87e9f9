/*
 * Checks how cached rows, fetched pages and single conversation lookups combine into the list, and
 * what is written back to the cache and preferences. Tests that begin from cached rows call
 * start(), seed the cache and preferences, and then listen to the list, since building the
 * notifier starts its load. Completers hold a response or the database back, so the state in
 * between can be checked before it is released. Where a request must not happen, events are
 * processed before the requests are counted.
 */
#include "tests/app/features/chat/logic/chat_list/chat_list_fixture.h"

#include "app/core/providers/preferences/chat_local_prefs.h"
#include "platform/async/completer.h"

#include <algorithm>

namespace chatlisttest {
namespace {

using testsupport::FakeResponse;
using testsupport::RecordedRequest;
using testsupport::runTask;
using testsupport::spinUntil;

class ChatListLoading : public ChatListFixture {
protected:
    // A conversation updated at minute n of a fixed hour, on the wire and as a cached row.
    static Json conversationAt(int n)
    {
        // Padding keeps ids and times in the same order: 5 gives "c05" at 10:05. As n stands for
        // the minute, it has to stay below 60.
        Json c = conversation(QString("c%1").arg(n, 2, 10, QChar('0')).toStdString(), "Chat", "p");
        c["updated_at"] = QString("2026-01-01T10:%1:00Z").arg(n, 2, 10, QChar('0')).toStdString();
        return c;
    }

    static Chat cachedAt(int n)
    {
        // Built from the same JSON as the wire row, so both carry the same update time; the title
        // tells which of the two the list shows.
        Chat row = Chat::fromJson(conversationAt(n));
        row.title = "Cached";
        return row;
    }
};

TEST_F(ChatListLoading, CachedRowsShowFirstThenThePageMergesSortedByPinThenLastMessage)
{
    Completer<void> release;
    // The handler's copy of the completer shares its state with the test's, so release.complete()
    // below lets the waiting response go.
    fake.rest("GET", "/conversations").handleAsync([release](RecordedRequest) mutable -> Task<FakeResponse> {
        co_await release.future();
        co_return FakeResponse::ok(page({conversation("c1", "Fresh title", "p1"), conversation("c2", "Two", "p2"),
                                         conversation("c3", "Three", "p3")},
                                        "cur-1"));
    });
    start();
    seedCache({chat("c1", "Cached", 500), chat("c9", "Older page", 100)});
    storeMessage("m1", "c2", "p2", 900);
    storeMessage("m2", "c2", "p2", 950, "latest");
    storeMessage("m3", "c3", "p3", 300);
    storeMessage("m0", "c1", kMe, 500);
    // Pinned before the list is built; the key ends in the fixture's user id.
    prefs->setStringList("chat_pinned_ids:u1", {"c3"});
    // The notifier is built once the database is open.
    keep.push_back(scope->listen(chatListProvider, [](const ChatListState&) {}));

    // The page is still held back, so these rows can come from the cache alone, newest first: 500,
    // then 100.
    ASSERT_TRUE(spinUntil([&] { return ids() == QStringList({"c1", "c9"}); }));
    EXPECT_FALSE(listState().loading);
    EXPECT_EQ(rowOf("c1")->title, "Cached");

    release.complete();
    ASSERT_TRUE(spinUntil([&] { return listState().items.size() == 4; }));
    // Pinned first, then newest last message; the cached row of a later page stays.
    EXPECT_EQ(ids(), QStringList({"c3", "c2", "c1", "c9"}));
    EXPECT_EQ(rowOf("c1")->title, "Fresh title");
    // m1 and m2 both come from the peer and are unread. The row takes its preview and time from
    // the newer one, at 950.
    EXPECT_EQ(rowOf("c2")->unreadCount, 2);
    EXPECT_EQ(rowOf("c2")->lastMessagePreview, "latest");
    EXPECT_EQ(rowOf("c2")->lastMessageEmittedAt, 950);
    EXPECT_EQ(listState().nextBefore, QString("cur-1"));
    EXPECT_TRUE(listState().hasMore);
    // The cache is rewritten with the merged rows.
    ASSERT_TRUE(spinUntil([&] { return cachedRows().size() == 4; }));
}

// Signed in before the database is open: the list built meanwhile is replaced once it opens, so
// it asks for no page; rows it showed would vanish with it (and a link to a chat in them would
// find none).
TEST_F(ChatListLoading, AListBuiltWhileTheDatabaseOpensLeavesThePageToTheListOverTheOpenDatabase)
{
    fake.rest("GET", "/conversations").reply(FakeResponse::ok(page({conversation("c1", "One", "p1")})));
    Completer<void> opening;
    // Stands in for the database provider with a gate before the opening. The opener and its
    // disposal are set up before the first wait, so the close is arranged even if the scope ends
    // while the gate is shut.
    start({appDatabaseProvider.overrideWith([opening](Ref& ref) -> Task<std::shared_ptr<AppDatabase>> {
              auto opener = std::make_shared<AppDatabaseOpener>(ref.watch(appDatabaseUserIdProvider));
              ref.onDispose([opener] { fireAndForget("test.db.close", opener->dispose()); });
              co_await opening.future();
              co_return co_await opener->open();
          })},
          false);
    // Records the row count at each change of the list, so that rows which appear and vanish again
    // are caught even if the final state is right.
    std::vector<qsizetype> shown;
    keep.push_back(scope->listen(chatListProvider, [&shown](const ChatListState& s) { shown.push_back(s.items.size()); }));
    const std::shared_ptr<ChatListNotifier> early = list();
    early->load(); // as the realtime hub does once connected
    testsupport::processEvents(50);
    EXPECT_TRUE(listState().loading);
    EXPECT_TRUE(listState().items.isEmpty());

    opening.complete();
    ASSERT_TRUE(spinUntil([&] { return ids() == QStringList({"c1"}) && !listState().loading; }));
    // A different object shows that the notifier was rebuilt, not merely reloaded.
    EXPECT_NE(list(), early) << "the open database gives the list its cache";
    testsupport::processEvents();
    EXPECT_EQ(fake.requests("GET", "/v1/conversations").size(), 1u) << "the replaced list asked for a page too";
    // From the first non-empty state on, none may be empty: 0, 0, 1, 1 passes and 0, 1, 0, 1
    // fails. The wait above has already seen a row, so the range checked is not empty.
    const auto firstRows = std::find_if(shown.begin(), shown.end(), [](qsizetype n) { return n > 0; });
    EXPECT_TRUE(std::all_of(firstRows, shown.end(), [](qsizetype n) { return n > 0; })) << "rows shown vanished";
    ASSERT_TRUE(spinUntil([&] { return cachedRows().size() == 1; }));
}

TEST_F(ChatListLoading, TheFirstPageDropsRowsItShowsGoneAndKeepsTheOlderOnes)
{
    // 45 conversations, newest first; the account left c40 on another device.
    fake.rest("GET", "/conversations").handle([](const RecordedRequest& r) {
        std::vector<Json> rows;
        if (r.queryValue("before").isEmpty()) {
            // 44 down to 14 without 40 makes 30 rows, and the cursor names the oldest of them.
            for (int n = 44; n >= 14; --n)
                if (n != 40) rows.push_back(conversationAt(n));
            return FakeResponse::ok(page(rows, "c14"));
        }
        for (int n = 13; n >= 0; --n) rows.push_back(conversationAt(n));
        return FakeResponse::ok(page(rows));
    });
    start();
    std::vector<Chat> cached;
    // All 45 are cached, c40 among them, so its absence later is the merge's doing.
    for (int n = 0; n < 45; ++n) cached.push_back(cachedAt(n));
    seedCache(cached);
    keep.push_back(scope->listen(chatListProvider, [](const ChatListState&) {}));
    ASSERT_TRUE(spinUntil([&] { return listState().nextBefore == QString("c14"); }));
    // Not older than the page's oldest and not on it: gone, from the list and the cache.
    EXPECT_FALSE(rowOf("c40"));
    // 45 cached rows less c40: the page's 30 rows update their cached counterparts instead of
    // adding to them.
    EXPECT_EQ(listState().items.size(), 44);
    // The 14 older rows may lie on the next page: they stay, with what the cache knew.
    EXPECT_EQ(rowOf("c13")->title, "Cached");
    ASSERT_TRUE(spinUntil([&] { return cachedRows().size() == 44; }));
    runTask(list()->loadMore());
    // The second page holds the 14 rows from c13 to c00, all listed already, so the number stays
    // at 44; having no cursor, it ends the paging.
    EXPECT_EQ(listState().items.size(), 44);
    EXPECT_FALSE(listState().hasMore);
}

TEST_F(ChatListLoading, ReachingTheEndDropsRowsOnNoPageButNotHiddenOrChangedOnes)
{
    Completer<void> release;
    int asks = 0;
    // The request is taken by value because the handler suspends: a reference could outlive what
    // it refers to.
    fake.rest("GET", "/conversations").handleAsync([release, &asks](RecordedRequest r) mutable -> Task<FakeResponse> {
        ++asks;
        if (r.queryValue("before").isEmpty()) {
            co_await release.future();
            co_return FakeResponse::ok(page({conversationAt(30), conversationAt(20)}, "c20"));
        }
        co_return FakeResponse::ok(page({conversationAt(10)}));
    });
    start();
    prefs->setStringList("chat_hidden_ids:u1", {"c25"});
    seedCache({cachedAt(30), cachedAt(25), cachedAt(22), cachedAt(21), cachedAt(12), cachedAt(5)});
    keep.push_back(scope->listen(chatListProvider, [](const ChatListState&) {}));
    // Waits for the request as well as the rows, so that the change to c22 falls between asking
    // for the page and getting it.
    ASSERT_TRUE(spinUntil([&] { return asks == 1 && listState().items.size() == 6; }));
    // A message arrives for c22 while the page is on its way: the row changed, so it stays.
    list()->setLastMessage("c22", 99, "new");
    release.complete();
    ASSERT_TRUE(spinUntil([&] { return listState().nextBefore == QString("c20"); }));
    auto sortedIds = [&] {
        QStringList out = ids();
        out.sort();
        return out;
    };
    // The first page covers c30 to c20. Of the cached rows in that range but not on it, c21 goes,
    // while c25 is hidden and c22 has changed. c12 and c05 are older than the page and may still
    // come, and c20 is new.
    EXPECT_EQ(sortedIds(), QStringList({"c05", "c12", "c20", "c22", "c25", "c30"}));
    runTask(list()->loadMore());
    // The last page: c22, c12 and c05 were on none; the hidden c25 stays for the deleted chats page.
    EXPECT_EQ(sortedIds(), QStringList({"c10", "c20", "c25", "c30"}));
    auto cachedIds = [&] {
        QStringList out;
        for (const Chat& row : cachedRows()) out << row.id;
        return out;
    };
    // c12 leaving shows that the cache has been rewritten after the last page; the other ids are
    // checked once that is seen.
    ASSERT_TRUE(spinUntil([&] { return !cachedIds().contains("c12"); }));
    EXPECT_FALSE(cachedIds().contains("c05"));
    EXPECT_FALSE(cachedIds().contains("c22"));
    EXPECT_TRUE(cachedIds().contains("c25"));
}

TEST_F(ChatListLoading, SelfRowKeepsItsTypeAndRowsWithoutPeerTitleOrSelfStayOutOfTheCache)
{
    // The service sends this conversation as "direct", the helper's default type, so "self" can
    // come from the cached row alone and must survive the merge.
    Chat self = chat("me", "Notes", 10);
    self.type = "self";
    fake.rest("GET", "/conversations")
        .reply(FakeResponse::ok(page({conversation("me", "Notes"), conversation("bare", "", "", "group")})));
    // The lookup of the single conversation brings no title or peer either, so the row stays bare:
    // listed, but not cached.
    fake.rest("GET", "/conversations/bare").reply(FakeResponse::ok({{"conversation", conversation("bare", "", "", "group")}}));
    start();
    seedCache({self});
    keep.push_back(scope->listen(chatListProvider, [](const ChatListState&) {}));
    ASSERT_TRUE(spinUntil([&] { return listState().items.size() == 2; }));
    EXPECT_EQ(rowOf("me")->type, "self");
    ASSERT_TRUE(spinUntil([&] { return fake.requests("GET", "/v1/conversations").size() == 1; }));
    testsupport::processEvents();
    std::vector<Chat> cached = cachedRows();
    // Stops the test before the first element is read from an empty result.
    ASSERT_EQ(cached.size(), 1u);
    EXPECT_EQ(cached[0].id, "me");
}

TEST_F(ChatListLoading, LoadMoreAppendsWithoutReplacingAndAFailureKeepsRowsAndSetsError)
{
    // The cursors form a chain: no cursor gives c1 and "cur-1", "cur-1" gives c1 again with c5 and
    // "cur-2", and "cur-2" fails.
    fake.rest("GET", "/conversations").handle([](const RecordedRequest& r) {
        if (r.queryValue("before") == "cur-1")
            return FakeResponse::ok(page({conversation("c1", "Not replaced", "p1"), conversation("c5", "Five", "p5")}, "cur-2"));
        if (r.queryValue("before") == "cur-2") return FakeResponse::error(50000, "boom");
        return FakeResponse::ok(page({conversation("c1", "One", "p1")}, "cur-1"));
    });
    start();
    auto notifier = list();
    ASSERT_TRUE(spinUntil([&] { return listState().items.size() == 1; }));
    runTask(notifier->loadMore());
    EXPECT_EQ(ids().size(), 2);
    // c1 was on both pages; the row already listed wins over the one loadMore brings.
    EXPECT_EQ(rowOf("c1")->title, "One");
    runTask(notifier->loadMore());
    EXPECT_EQ(ids().size(), 2);
    ASSERT_TRUE(listState().error);
    EXPECT_FALSE(listState().loadingMore);
    EXPECT_TRUE(logged("[chats] loadMore failed: "));
    // Any later copy clears the error.
    notifier->setLastMessage("c1", 10, "x");
    EXPECT_FALSE(listState().error);
}

TEST_F(ChatListLoading, LoadMoreDoesNothingWithoutCursorOrMorePages)
{
    fake.rest("GET", "/conversations").reply(FakeResponse::ok(page({conversation("c1", "One", "p1")})));
    start();
    auto notifier = list();
    ASSERT_TRUE(spinUntil([&] { return listState().items.size() == 1; }));
    // The single page came without a cursor, so the request count must stay at 1.
    runTask(notifier->loadMore());
    EXPECT_EQ(fake.requests("GET", "/v1/conversations").size(), 1u);
}

TEST_F(ChatListLoading, PeerlessDirectRowIsBackfilledOnceAndAGoneConversationBecomesDeleted)
{
    fake.rest("GET", "/conversations")
        .reply(FakeResponse::ok(page({conversation("c1", ""), conversation("gone", "", "")})));
    // The answer has participants but no peer. The one who is not this user, p7, becomes the peer,
    // and the title is filled in too.
    fake.rest("GET", "/conversations/c1")
        .reply(FakeResponse::ok({{"conversation",
                                  {{"id", "c1"}, {"type", "direct"}, {"title", "Bea"},
                                   {"participants", Json::array({{{"user_id", "u1"}}, {{"user_id", "p7"}}})}}}}));
    // This code moves the row to the deleted set, and the set is stored in the preferences.
    fake.rest("GET", "/conversations/gone").reply(FakeResponse::error(19001, "gone"));
    start();
    auto notifier = list();
    ASSERT_TRUE(spinUntil([&] { return rowOf("c1") && rowOf("c1")->peer && !rowOf("gone"); }));
    EXPECT_EQ(rowOf("c1")->peer->id, "p7");
    EXPECT_EQ(rowOf("c1")->title, "Bea");
    EXPECT_TRUE(listState().deletedChatIds.contains("gone"));
    ASSERT_TRUE(spinUntil([&] { return prefs->getStringList("chat_deleted_ids:u1") == QStringList({"gone"}); }));

    // A second load brings the row back; it is not back-filled again.
    runTask(notifier->loadFirstPage());
    testsupport::processEvents();
    // The automatic lookup is made once per conversation, even though the reload lists the row
    // again.
    EXPECT_EQ(fake.requests("GET", "/v1/conversations/gone").size(), 1u);
    // A successful refresh takes it out of the deleted set.
    fake.rest("GET", "/conversations/gone").reply(FakeResponse::ok({{"conversation", conversation("gone", "Back", "p8")}}));
    // An explicit refresh asks again regardless of that earlier lookup.
    runTask(notifier->refreshChatMetadata("gone"));
    EXPECT_FALSE(listState().deletedChatIds.contains("gone"));
    EXPECT_EQ(rowOf("gone")->title, "Back");
}

TEST_F(ChatListLoading, FailedLoadSetsErrorAndTheHubReachesTheListThroughItsPort)
{
    fake.rest("GET", "/conversations").reply(FakeResponse::error(50000, "down"));
    start();
    auto notifier = list();
    ASSERT_TRUE(spinUntil([&] { return listState().error.has_value(); }));
    EXPECT_FALSE(listState().loading);
    EXPECT_TRUE(logged("[chats] load failed: "));
    // Compares identity: the port hands out the very notifier the list provider built, so a call
    // through it acts on the state the tests read.
    EXPECT_EQ(scope->read(chatListPortProvider).get(), static_cast<ChatListPort*>(notifier.get()));
}

} // namespace
} // namespace chatlisttest
