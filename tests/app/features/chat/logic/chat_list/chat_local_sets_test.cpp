/*
 * Runs ChatLocalSetsController against a fake host, a preference file in a temporary directory and
 * a fake chat service. A change has to show up in the host's sets, in the stored list and, where a
 * repository is given, in an add/remove push; hydrateLocalPrefs loads the stored lists and merges
 * them with the service's. The toggles do not wait for their pushes, so tests wait until
 * pushesInFlight is zero before they read the requests. A restart is played by a fresh host and a
 * new controller over the same preferences.
 */
#include "app/features/chat/logic/chat_list/chat_local_sets.h"

#include "platform/async/completer.h"
#include "platform/log/logger.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/fake_service/fake_api_config.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using testsupport::FakeChatService;
using testsupport::FakeResponse;
using testsupport::RecordedRequest;
using testsupport::runTask;
using testsupport::spinUntil;

namespace {

// The conversation list's side, as plain records.
struct FakeHost : ChatLocalSetsHost {
    QString userId = "u1";
    bool alive = true;
    ChatLocalSets sets;
    // Counts just the updates that ask for a new row order, so a test can tell whether rows were
    // allowed to move.
    int reorders = 0;
    // The first four record calls in the order they came. listOrderDeleted is input instead: a
    // test fills it to decide what deletedChats() answers.
    QList<QString> clearedQuestions, removedRows, purgedMessages, clearedRows, listOrderDeleted;
    std::set<QString> failPurge;

    QString ownUserId() const override { return userId; }
    bool mounted() const override { return alive; }
    ChatLocalSets localSets() const override { return sets; }
    void setLocalSets(ChatLocalSets next, bool reorderItems) override
    {
        sets = std::move(next);
        if (reorderItems) ++reorders;
    }
    void clearAgentQuestions(const QString& id) override { clearedQuestions.push_back(id); }
    Task<void> purgeMessages(QString id) override
    {
        // The id is recorded before the purge may throw, so purgedMessages lists attempts and not
        // successes.
        purgedMessages.push_back(id);
        if (failPurge.count(id)) throw std::runtime_error("disk gone");
        co_return;
    }
    void removeChat(const QString& id) override { removedRows.push_back(id); }
    void clearPurgedRow(const QString& id) override { clearedRows.push_back(id); }
    QList<QString> deletedChats() const override { return listOrderDeleted; }
};

Json ids(std::initializer_list<const char*> list)
{
    Json out = Json::array();
    for (const char* id : list) out.push_back(id);
    return out;
}

// Members are built in the order they are declared, and later ones lean on earlier ones: the file
// needs the directory, while the client needs the secure store, the preferences and the fake
// service. Keep that order when adding a member.
struct ChatLocalSetsTest : ::testing::Test {
    VirtualClock clock;
    ScopedClock useClock{clock};
    FakeChatService fake;
    testsupport::TempDir dir;
    std::shared_ptr<PreferenceStore> prefs = std::make_shared<PreferenceStore>(dir.file("prefs.ini"));
    MemorySecureStore secure{{{"access_token", "a"}, {"refresh_token", "r"}}};
    ApiClient api{secure, *prefs, [](QString) -> Task<void> { co_return; }, [] {},
                  testsupport::apiConfigFor(fake)};
    std::shared_ptr<ChatLocalPrefs> local = std::make_shared<SharedPreferencesChatLocalPrefs>(prefs);
    FakeHost host;
    std::vector<std::string> lines;
    // Comes after lines because the hook writes into it. The destructor puts the previous hook
    // back before the members are destroyed, so a later print cannot reach a vector that is gone.
    PrintHook previousHook = setPrintHook([this](const std::string& line) { lines.push_back(line); });

    ~ChatLocalSetsTest() override { setPrintHook(previousHook); }

    ChatPrefsSyncRepositories repositories()
    {
        // All three have the same type, so the compiler would not notice a swap; the order must
        // stay pinned, hidden, muted.
        return {std::make_shared<ConvPrefsSyncRepository>(api, ConvPrefsSyncRepository::kPinnedPath),
                std::make_shared<ConvPrefsSyncRepository>(api, ConvPrefsSyncRepository::kHiddenPath),
                std::make_shared<ConvPrefsSyncRepository>(api, ConvPrefsSyncRepository::kMutedPath)};
    }
    // Every set empty on the service and every push accepted.
    void serviceAcceptsAll()
    {
        // A test that needs another answer sets its route after this call, because the later reply
        // replaces the one given here.
        for (const char* path : {"/conversations/pinned", "/conversations/hidden", "/conversations/muted"}) {
            fake.rest("GET", path).reply(FakeResponse::ok({{"ids", Json::array()}}));
            fake.rest("POST", path).reply(FakeResponse::ok({{"ids", Json::array()}}));
        }
    }
    QStringList stored(const char* prefix) const
    {
        // Opens a new store on the same file, so the answer is what reached the disk and not what
        // prefs holds in memory. A key that was never written reads as an empty list.
        return PreferenceStore(prefs->filePath()).getStringList(PreferenceStore::userKey(prefix, "u1")).value_or(QStringList{});
    }
    // Sorted: pushes that are not awaited may reach the service in any order.
    std::vector<std::string> pushes(const QString& path) const
    {
        std::vector<std::string> out;
        // Replies are registered without "/v1", but the recorded requests carry it.
        for (const RecordedRequest& r : fake.requests("POST", "/v1" + path)) out.push_back(r.body.toStdString());
        std::sort(out.begin(), out.end());
        return out;
    }
    bool logged(const std::string& start) const
    {
        // Starting rfind at position 0 makes this a test of the line's beginning, so the error
        // text that follows the prefix stays out of the check.
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
    }
};

using Prefs = SharedPreferencesChatLocalPrefs;

TEST_F(ChatLocalSetsTest, StoreKeepsOrderPerUserAndReadsDamageAsEmpty)
{
    // The ids are not in alphabetical order, so a store that sorted them would fail here.
    runTask(local->setPinned("u1", {"c3", "c1", "c2"}));
    runTask(local->setPinned("u2", {"c9"}));
    EXPECT_EQ(runTask(local->loadPinned("u1")), (ChatIdSet{"c3", "c1", "c2"}));
    EXPECT_EQ(runTask(local->loadPinned("u2")), ChatIdSet{"c9"});
    EXPECT_TRUE(runTask(local->loadMuted("u1")).isEmpty());

    // A plain string under a key that should hold a list plays the damaged entry. Loading must
    // turn it into an empty set and a log line, not into an exception that stops the start.
    prefs->setString("chat_hidden_ids:u1", "not a list");
    EXPECT_TRUE(runTask(local->loadHidden("u1")).isEmpty());
    EXPECT_TRUE(logged("[chat_prefs] load failed for chat_hidden_ids:u1: "));
}

TEST_F(ChatLocalSetsTest, HydrateDropsStalePurgeMarksAndMergesAddOnlyWithTheService)
{
    prefs->setStringList("chat_pinned_ids:u1", {"a", "b"});
    prefs->setStringList("chat_hidden_ids:u1", {"h1"});
    // "gone" is marked as purged but is not hidden. A purge mark has a meaning only for a hidden
    // chat, so hydration drops this one and keeps h1.
    prefs->setStringList("chat_purged_ids:u1", {"h1", "gone"});
    prefs->setStringList("chat_deleted_ids:u1", {"d1"});
    serviceAcceptsAll();
    // The device has a and b, the service b, c and x. Together that is a, b, c, x; x then leaves
    // because it is hidden elsewhere. The push holds just a, the one id the service lacks.
    fake.rest("GET", "/conversations/pinned").reply(FakeResponse::ok({{"ids", ids({"b", "c", "x"})}}));
    // Hidden on another device: it joins the hidden set and leaves the pinned one.
    fake.rest("GET", "/conversations/hidden").reply(FakeResponse::ok({{"ids", ids({"x"})}}));

    ChatLocalSetsController sets(host, local, repositories());
    runTask(sets.hydrateLocalPrefs());

    EXPECT_EQ(host.sets.purgedIds, ChatIdSet{"h1"});
    EXPECT_EQ(host.sets.deletedChatIds, ChatIdSet{"d1"});
    EXPECT_EQ(host.sets.hiddenIds, (ChatIdSet{"h1", "x"}));
    // Compared without regard to order, since the check is about which ids survive the merge and
    // not where they land.
    EXPECT_EQ(QSet<QString>(host.sets.pinnedIds.begin(), host.sets.pinnedIds.end()), (QSet<QString>{"a", "b", "c"}));
    EXPECT_EQ(pushes("/conversations/pinned"), std::vector<std::string>{R"({"add":["a"],"remove":[]})"});
    EXPECT_EQ(pushes("/conversations/hidden"), std::vector<std::string>{R"({"add":["h1"],"remove":[]})"});
    EXPECT_TRUE(pushes("/conversations/muted").empty());
    // x is the one chat this merge hides. h1 was hidden before, so its questions are left alone.
    EXPECT_EQ(host.clearedQuestions, QList<QString>{"x"});
    EXPECT_EQ(stored(Prefs::kHiddenPrefix), (QStringList{"h1", "x"}));
    EXPECT_FALSE(stored(Prefs::kPinnedPrefix).contains("x"));
    EXPECT_GE(host.reorders, 2);
}

TEST_F(ChatLocalSetsTest, UnpinDuringTheStartupFetchIsNeitherPushedBackNorReAdded)
{
    prefs->setStringList("chat_pinned_ids:u1", {"a", "b"});
    serviceAcceptsAll();
    Completer<void> gate;
    // The handler holds its own copy of gate, and complete() on the outer one releases it, so
    // copies share one state. Until then the service's answer is held back.
    fake.rest("GET", "/conversations/pinned").handleAsync([gate](RecordedRequest) -> Task<FakeResponse> {
        co_await gate.future();
        co_return FakeResponse::ok({{"ids", ids({"a"})}});
    });

    ChatLocalSetsController sets(host, local, repositories());
    Task<void> hydrate = sets.hydrateLocalPrefs();
    // The unpins have to fall between request and answer. Without this wait they could run before
    // the fetch had started, and the test would show no more than an ordinary merge.
    ASSERT_TRUE(spinUntil([&] { return !fake.requests("GET", "/v1/conversations/pinned").empty(); }));
    runTask(sets.togglePin("a"));
    runTask(sets.togglePin("b"));
    gate.complete();
    runTask(std::move(hydrate));
    ASSERT_TRUE(spinUntil([&] { return sets.pushesInFlight() == 0; }));

    EXPECT_TRUE(host.sets.pinnedIds.isEmpty());
    // A merge based on the sets as they were when the fetch began would go wrong twice: it would
    // push b back as missing on the service, and take a from the answer as a new pin. So there is
    // no add here, just the two removals.
    EXPECT_EQ(pushes("/conversations/pinned"),
              (std::vector<std::string>{R"({"add":[],"remove":["a"]})", R"({"add":[],"remove":["b"]})"}));
    EXPECT_TRUE(stored(Prefs::kPinnedPrefix).isEmpty());
}

TEST_F(ChatLocalSetsTest, FailedRemovalIsKeptAndSentByTheNextStartupInsteadOfComingBack)
{
    // The three sets share the removal logic but differ in path, stored key and call, so each row
    // brings its own call and a way to read its set.
    struct Case {
        const char* path;
        const char* prefix;
        std::function<Task<void>(ChatLocalSetsController&)> remove;
        std::function<const ChatIdSet&(const ChatLocalSets&)> set;
    };
    const std::vector<Case> cases{
        {"/conversations/pinned", Prefs::kPinnedPrefix, [](auto& s) { return s.togglePin("c1"); },
         [](const ChatLocalSets& s) -> const ChatIdSet& { return s.pinnedIds; }},
        {"/conversations/muted", Prefs::kMutedPrefix, [](auto& s) { return s.toggleMute("c1"); },
         [](const ChatLocalSets& s) -> const ChatIdSet& { return s.mutedIds; }},
        {"/conversations/hidden", Prefs::kHiddenPrefix, [](auto& s) { return s.unhideChat("c1"); },
         [](const ChatLocalSets& s) -> const ChatIdSet& { return s.hiddenIds; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        prefs->setStringList(PreferenceStore::userKey(c.prefix, "u1"), {"c1", "c2"});
        serviceAcceptsAll();
        // Device and service both start with c1 and c2. Hydration then has nothing to push, and
        // the failing POST can hit nothing but the removal.
        fake.rest("GET", c.path).reply(FakeResponse::ok({{"ids", ids({"c1", "c2"})}}));
        fake.rest("POST", c.path).reply(FakeResponse::error(50000, "down"));
        fake.clearRequests();
        host = FakeHost{};
        {
            // This controller is gone at the end of the scope, so the next one can learn of the
            // unsent removal from the preferences alone.
            ChatLocalSetsController sets(host, local, repositories());
            runTask(sets.hydrateLocalPrefs());
            runTask(c.remove(sets));
            ASSERT_TRUE(spinUntil([&] { return sets.pushesInFlight() == 0; }));
            EXPECT_TRUE(logged("[chats] pref sync push failed (local kept): "));
            EXPECT_EQ(c.set(host.sets), ChatIdSet{"c2"}); // the local change stays
        }

        // Next start: the service still has c1; the removal goes out and c1 stays removed.
        fake.rest("POST", c.path).reply(FakeResponse::ok({{"ids", ids({"c2"})}}));
        fake.clearRequests();
        // The new host starts with empty sets; whatever appears in it comes from the stored lists
        // and the service.
        host = FakeHost{};
        ChatLocalSetsController restarted(host, local, repositories());
        runTask(restarted.hydrateLocalPrefs());
        // The service still answers c1 and c2, and a merge that only adds would bring c1 back. The
        // remembered removal keeps it out and is sent again.
        EXPECT_EQ(c.set(host.sets), ChatIdSet{"c2"});
        EXPECT_EQ(pushes(c.path), std::vector<std::string>{R"({"add":[],"remove":["c1"]})"});
        EXPECT_EQ(stored(c.prefix), QStringList{"c2"});

        // Settled: a third start sends nothing.
        fake.clearRequests();
        host = FakeHost{};
        fake.rest("GET", c.path).reply(FakeResponse::ok({{"ids", ids({"c2"})}}));
        ChatLocalSetsController third(host, local, repositories());
        runTask(third.hydrateLocalPrefs());
        // The accepted push has settled the removal. If it were still remembered, it would go out
        // again at each start.
        EXPECT_TRUE(pushes(c.path).empty());
        // Otherwise the failure line logged in this round would satisfy logged() in the next one.
        lines.clear();
    }
}

TEST_F(ChatLocalSetsTest, RePinningAfterAFailedUnpinForgetsThePendingRemoval)
{
    prefs->setStringList("chat_pinned_ids:u1", {"c1"});
    serviceAcceptsAll();
    fake.rest("GET", "/conversations/pinned").reply(FakeResponse::ok({{"ids", ids({"c1"})}}));
    // The replies are used up in order: the unpin fails, the new pin is accepted.
    fake.rest("POST", "/conversations/pinned").replies({FakeResponse::error(50000, "down"), FakeResponse::ok()});
    {
        ChatLocalSetsController sets(host, local, repositories());
        runTask(sets.hydrateLocalPrefs());
        runTask(sets.togglePin("c1"));
        ASSERT_TRUE(spinUntil([&] { return sets.pushesInFlight() == 0; }));
        // This toggle pins c1 again and must also drop the removal left over from the failed push,
        // or the next start would send it and unpin c1 against the user's last choice.
        runTask(sets.togglePin("c1"));
        ASSERT_TRUE(spinUntil([&] { return sets.pushesInFlight() == 0; }));
    }
    fake.clearRequests();
    host = FakeHost{};
    ChatLocalSetsController restarted(host, local, repositories());
    runTask(restarted.hydrateLocalPrefs());
    EXPECT_EQ(host.sets.pinnedIds, ChatIdSet{"c1"});
    EXPECT_TRUE(pushes("/conversations/pinned").empty());
}

TEST_F(ChatLocalSetsTest, HidingMovesAChatOutOfPinnedAndAlwaysTellsTheServicesPinnedSet)
{
    serviceAcceptsAll();
    host.sets.pinnedIds = {"p1"};
    ChatLocalSetsController sets(host, local, repositories());

    runTask(sets.hideChat("p1"));
    // n1 is not pinned here, but the service may know a pin this device has not seen, so its
    // removal is sent all the same.
    runTask(sets.hideChat("n1"));
    ASSERT_TRUE(spinUntil([&] { return sets.pushesInFlight() == 0; }));

    EXPECT_EQ(host.sets.hiddenIds, (ChatIdSet{"p1", "n1"}));
    EXPECT_TRUE(host.sets.pinnedIds.isEmpty());
    EXPECT_EQ(host.reorders, 0); // rows keep their place
    EXPECT_EQ(host.clearedQuestions, (QList<QString>{"p1", "n1"}));
    // n1 stands first because pushes() sorts; p1 was hidden before it.
    EXPECT_EQ(pushes("/conversations/pinned"),
              (std::vector<std::string>{R"({"add":[],"remove":["n1"]})", R"({"add":[],"remove":["p1"]})"}));
    EXPECT_EQ(stored(Prefs::kHiddenPrefix), (QStringList{"p1", "n1"}));
    EXPECT_TRUE(stored(Prefs::kPinnedPrefix).isEmpty());
}

TEST_F(ChatLocalSetsTest, SetsWithoutAServiceCopyStayLocal)
{
    host.sets.pinnedIds = {"a"};
    // The empty braces leave out all three repositories, so there is nothing to fetch from or push
    // to.
    ChatLocalSetsController sets(host, local, {});
    runTask(sets.togglePin("b"));
    runTask(sets.toggleMute("b"));
    // Hydration runs after the toggles here, so it must keep what they changed.
    runTask(sets.hydrateLocalPrefs());
    EXPECT_EQ(host.sets.pinnedIds, (ChatIdSet{"a", "b"}));
    EXPECT_EQ(host.sets.mutedIds, ChatIdSet{"b"});
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(ChatLocalSetsTest, ServiceDeletionKeepsTheNewestThousandIdsAndErasesMessages)
{
    // Fills the set exactly to its limit with d0 as the oldest id, so the next deletion has to
    // push d0 out.
    for (int i = 0; i < ChatLocalSets::kMaxDeletedIds; ++i) host.sets.deletedChatIds.push_back(QString("d%1").arg(i));
    ChatLocalSetsController sets(host, local, {});

    runTask(sets.markChatDeleted("new"));
    EXPECT_EQ(host.sets.deletedChatIds.size(), ChatLocalSets::kMaxDeletedIds);
    EXPECT_EQ(host.sets.deletedChatIds.first(), "d1");
    EXPECT_EQ(host.sets.deletedChatIds.last(), "new");
    // The stored list is cut as well, not just the one in memory, so the file does not grow with
    // each deletion.
    EXPECT_EQ(stored(Prefs::kDeletedPrefix).size(), ChatLocalSets::kMaxDeletedIds);
    EXPECT_EQ(host.removedRows, QList<QString>{"new"});
    EXPECT_EQ(host.purgedMessages, QList<QString>{"new"});

    // Again: the row is dropped again, nothing else.
    runTask(sets.markChatDeleted("new"));
    EXPECT_EQ(host.removedRows.size(), 2);
    EXPECT_EQ(host.purgedMessages.size(), 1);

    runTask(sets.undeleteChat("new"));
    EXPECT_FALSE(host.sets.deletedChatIds.contains("new"));
    EXPECT_FALSE(stored(Prefs::kDeletedPrefix).contains("new"));
}

TEST_F(ChatLocalSetsTest, PurgingOnlyTouchesHiddenChatsAndUnhidingClearsTheMark)
{
    host.sets.hiddenIds = {"h1", "h2", "h3"};
    host.sets.purgedIds = {"h3"};
    ChatLocalSetsController sets(host, local, {});

    // Both calls answer false, for different reasons: "listed" is not hidden, and h3 has been
    // purged before. In neither case may the messages be touched.
    EXPECT_FALSE(runTask(sets.purgeChat("listed")));
    EXPECT_FALSE(runTask(sets.purgeChat("h3")));
    EXPECT_TRUE(host.purgedMessages.isEmpty());

    EXPECT_TRUE(runTask(sets.purgeChat("h1")));
    EXPECT_EQ(host.sets.purgedIds, (ChatIdSet{"h3", "h1"}));
    EXPECT_EQ(host.clearedRows, QList<QString>{"h1"});

    // One failing purge does not stop the others; its conversation keeps its messages, so it
    // is neither marked purged nor counted, and a single purge of it answers false.
    host.failPurge = {"h2"};
    // h4 is not in hiddenIds and still gets purged below: purgeDeletedChats works through the ids
    // the host's deletedChats() returns and does not compare them with the hidden set.
    host.listOrderDeleted = {"h2", "h4"};
    EXPECT_EQ(runTask(sets.purgeDeletedChats()), 1);
    EXPECT_TRUE(logged("[chats] purge deleted chat messages failed (h2): "));
    EXPECT_EQ(host.sets.purgedIds, (ChatIdSet{"h3", "h1", "h4"}));
    EXPECT_EQ(stored(Prefs::kPurgedPrefix), (QStringList{"h3", "h1", "h4"}));
    EXPECT_EQ(host.clearedRows, (QList<QString>{"h1", "h4"}));
    EXPECT_FALSE(runTask(sets.purgeChat("h2")));
    EXPECT_FALSE(host.sets.purgedIds.contains("h2"));
    host.failPurge.clear();
    // The failed attempts left no mark behind, so the same call works once the fault is gone. A
    // mark set too early would make it answer false, as for h3.
    EXPECT_TRUE(runTask(sets.purgeChat("h2")));

    // The purge mark has to go together with the hidden state. If it stayed, a chat hidden again
    // later would count as purged at once, and its new messages could no longer be purged.
    runTask(sets.unhideChat("h1"));
    EXPECT_EQ(host.sets.hiddenIds, (ChatIdSet{"h2", "h3"}));
    EXPECT_FALSE(host.sets.purgedIds.contains("h1"));
    EXPECT_FALSE(stored(Prefs::kPurgedPrefix).contains("h1"));
}

TEST_F(ChatLocalSetsTest, ADisposedListIgnoresTheLateServiceAnswer)
{
    prefs->setStringList("chat_pinned_ids:u1", {"a"});
    serviceAcceptsAll();
    Completer<void> gate;
    fake.rest("GET", "/conversations/pinned").handleAsync([gate](RecordedRequest) -> Task<FakeResponse> {
        co_await gate.future();
        co_return FakeResponse::ok({{"ids", ids({"b"})}});
    });
    ChatLocalSetsController sets(host, local, repositories());
    Task<void> hydrate = sets.hydrateLocalPrefs();
    ASSERT_TRUE(spinUntil([&] { return !fake.requests("GET", "/v1/conversations/pinned").empty(); }));
    // The list goes away between the request and its answer. The stored pin a is already in the
    // host; b from the late answer must not join it, and a must not be pushed for a list that is
    // no longer there.
    host.alive = false;
    gate.complete();
    // The task is still run to its end, because it works on sets and host, which must outlive it.
    runTask(std::move(hydrate));
    EXPECT_EQ(host.sets.pinnedIds, ChatIdSet{"a"});
    EXPECT_TRUE(pushes("/conversations/pinned").empty());
}

} // namespace
