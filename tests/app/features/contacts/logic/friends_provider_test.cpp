/*
 * Runs the friends, friend-request, sent-request and user-search providers in one container
 * against a scripted fake service, the app database and a virtual clock. A test queues its answers
 * before it starts a load, and for the friends and request lists listening is enough to start one.
 * It then turns the event loop until the provider's state or the recorded requests show what it
 * waits for. An answer scripted with a delay is held until the test advances the clock, which is
 * how one load is made to overtake another. Who is signed in and who is blocked are state
 * providers that tests can set in mid-run.
 */
#include "app/features/contacts/logic/friends_provider.h"

#include "app/core/network/api_client.h"
#include "app/core/providers/user_block_prefs_provider.h"
#include "app/features/contacts/logic/block_filtered_providers.h"
#include "app/features/contacts/logic/friend_requests_provider.h"
#include "app/features/contacts/logic/user_search_provider.h"

#include "app/core/db/app_database_provider.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/user_cache.h"
#include "platform/async/fire_and_forget.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "platform/time/virtual_clock.h"
#include "tests/app/core/db/database_close.h"
#include "tests/support/fake_service/fake_api_config.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using testsupport::FakeResponse;

namespace {

// Who is signed in, for the session selection and the database alike.
const StateProvider<std::optional<QString>> signedInProvider{"test.signedIn", std::optional<QString>(QStringLiteral("u1"))};
// Whom the user has blocked.
const StateProvider<QSet<QString>> blockedProvider{"test.blocked", QSet<QString>{}};

Json friendJson(const std::string& id, const std::string& remark = "")
{
    return Json{{"id", id}, {"nickname", "N" + id}, {"remark", remark}};
}

FakeResponse friendsAnswer(std::vector<std::string> ids)
{
    Json list = Json::array();
    for (const std::string& id : ids) list.push_back(friendJson(id));
    return FakeResponse::ok({{"friends", list}});
}

Friendship cached(const QString& id)
{
    Friendship f;
    f.id = id;
    f.name = "cached " + id;
    return f;
}

QStringList idsOf(const AsyncValue<FriendList>& state)
{
    QStringList out;
    // valueOrNull also yields a list held inside an error, so this reads what a failed reload
    // kept; a state without a list gives no ids.
    if (const FriendList* list = state.valueOrNull()) {
        for (const Friendship& f : *list) out << f.id;
    }
    return out;
}

class FriendsProviderTest : public ::testing::Test {
protected:
    FriendsProviderTest()
    {
        // The environment belongs to the whole process, so the old value is kept to be put back.
        // The override comes before the container exists, so that what looks up the data directory
        // finds the temporary one.
        previousDataHome_ = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        testsupport::runTask(secure->write("access_token", "tok"));
        // The session user and the database's user both watch signedInProvider, so one setState
        // switches them together; signed out, the database gets an empty id. The blocked ids
        // follow blockedProvider in the same way.
        scope = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            secureStoreProvider.overrideWithValue(secure),
            preferenceStoreProvider.overrideWithValue(prefs),
            apiClientConfigProvider.overrideWithValue(testsupport::apiConfigFor(fake)),
            friendsSessionUserIdProvider.overrideWith([](Ref& ref) { return ref.watch(signedInProvider); }),
            blockedUserIdsProvider.overrideWith([](Ref& ref) { return ref.watch(blockedProvider); }),
            appDatabaseUserIdProvider.overrideWith(
                [](Ref& ref) { return ref.watch(signedInProvider).value_or(QString()); }),
        });
        keep.push_back(scope->listen(appDatabaseProvider, [](const AsyncValue<std::shared_ptr<AppDatabase>>&) {}));
        // cache() dereferences database(), so no test body may start before the database is open.
        EXPECT_TRUE(testsupport::spinUntil([&] { return database() != nullptr; }));
    }
    ~FriendsProviderTest() override
    {
        keep.clear();
        // The scope's end closes the database without waiting: the close is waited for here, or
        // its frame outlives the test.
        const std::weak_ptr<AppDatabase> db = testsupport::openDatabaseOf(*scope);
        // The weak pointer had to be taken first, as there is no container to ask after this line;
        // being weak, it does not hold the database open.
        scope.reset();
        testsupport::awaitClosed({db});
        qputenv("XDG_DATA_HOME", previousDataHome_);
    }

    std::shared_ptr<AppDatabase> database()
    {
        const auto db = scope->read(appDatabaseProvider);
        const auto* open = db.isLoading() ? nullptr : db.valueOrNull();
        return open ? *open : nullptr;
    }
    FriendsCacheRepository cache() { return FriendsCacheRepository(*database()); }
    QStringList cachedIds()
    {
        QStringList out;
        for (const Friendship& f : testsupport::runTask(cache().loadAll())) out << f.id;
        return out;
    }

    void watchFriends() { keep.push_back(scope->listen(friendsProvider, [](const AsyncValue<FriendList>&) {})); }
    AsyncValue<FriendList> friends() { return scope->read(friendsProvider); }
    // False while loading or in error, and the order of the ids counts. A list shown from the
    // cache passes as well, so a test that needs the service's answer must tell the two apart by
    // their ids.
    bool settledWith(const QStringList& ids)
    {
        const AsyncValue<FriendList> s = friends();
        return !s.isLoading() && !s.hasError() && idsOf(s) == ids;
    }
    void reload() { fireAndForget("test.friends.reload", scope->read(friendsProvider.notifier)->load()); }
    std::size_t fetches() const { return fake.requests("GET", "/v1/friendships").size(); }

    VirtualClock clock;
    // Members are built in the order declared and destroyed in reverse: the clock must exist
    // before it is put in use, and home before the preference file inside it.
    ScopedClock useClock{clock};
    testsupport::TempDir home;
    testsupport::FakeChatService fake;
    std::shared_ptr<MemorySecureStore> secure = std::make_shared<MemorySecureStore>();
    std::shared_ptr<PreferenceStore> prefs = std::make_shared<PreferenceStore>(home.file("prefs.ini"));
    std::unique_ptr<ProviderContainer> scope;
    std::vector<ProviderSubscription> keep;

private:
    QByteArray previousDataHome_;
};

TEST_F(FriendsProviderTest, LoadsForTheSignedInUserMirrorsTheCacheAndExpiresTheFriendsProfiles)
{
    fake.rest("GET", "/friendships").reply(friendsAnswer({"b", "a", "c"}));
    std::shared_ptr<UserCache> users = scope->read(userCacheProvider);
    // One profile belongs to a friend and one does not, to show that the load expires the friend's
    // profile and leaves the stranger's fresh.
    users->putProfile("a", UserProfile{});
    users->putProfile("stranger", UserProfile{});

    watchFriends();

    ASSERT_TRUE(testsupport::spinUntil([&] { return settledWith({"b", "a", "c"}); }));
    EXPECT_EQ(fetches(), 1u);
    EXPECT_FALSE(users->freshProfile("a"));
    EXPECT_TRUE(users->freshProfile("stranger"));
    EXPECT_EQ(cachedIds(), QStringList({"b", "a", "c"}));
}

TEST_F(FriendsProviderTest, ShowsTheCachedListUntilTheServiceAnswers)
{
    testsupport::runTask(cache().replaceAll({cached("x"), cached("y"), cached("z")}));
    fake.rest("GET", "/friendships").reply(friendsAnswer({"n"}).after(5'000));

    watchFriends();

    // Waits for the request as well as the cached list, so that the delayed answer is pending by
    // the time the clock moves.
    ASSERT_TRUE(testsupport::spinUntil([&] { return settledWith({"x", "y", "z"}) && fetches() == 1; }));
    clock.advance(5'000);
    ASSERT_TRUE(testsupport::spinUntil([&] { return settledWith({"n"}); }));
}

TEST_F(FriendsProviderTest, AReloadKeepsTheShownListAndAFailureKeepsItInsideTheError)
{
    fake.rest("GET", "/friendships").replies({friendsAnswer({"a", "b"}), FakeResponse::error(50010, "busy").after(1'000)});
    watchFriends();
    ASSERT_TRUE(testsupport::spinUntil([&] { return settledWith({"a", "b"}); }));

    reload();
    ASSERT_TRUE(testsupport::spinUntil([&] { return fetches() == 2; }));
    EXPECT_TRUE(settledWith({"a", "b"})) << "a reload does not hide the list";

    clock.advance(1'000);
    ASSERT_TRUE(testsupport::spinUntil([&] { return friends().hasError(); }));
    EXPECT_FALSE(friends().isLoading());
    EXPECT_EQ(idsOf(friends()), QStringList({"a", "b"}));
}

TEST_F(FriendsProviderTest, AFailedFirstLoadHoldsNoListAndTheNextLoadShowsLoading)
{
    fake.rest("GET", "/friendships").replies({FakeResponse::error(50010, "busy"), friendsAnswer({"a"}).after(1'000)});
    watchFriends();
    ASSERT_TRUE(testsupport::spinUntil([&] { return friends().hasError(); }));
    EXPECT_FALSE(friends().hasValue());

    reload();
    // Read right after the call with no turn of the event loop, so load() has to set the loading
    // state before it first waits. With no list to keep, the earlier error gives way to plain
    // loading.
    EXPECT_TRUE(friends().isLoading());
    EXPECT_FALSE(friends().hasError());

    ASSERT_TRUE(testsupport::spinUntil([&] { return fetches() == 2; }));
    clock.advance(1'000);
    ASSERT_TRUE(testsupport::spinUntil([&] { return settledWith({"a"}); }));
}

TEST_F(FriendsProviderTest, SigningOutDiscardsTheNotifierAndDropsItsAnswer)
{
    fake.rest("GET", "/friendships").reply(friendsAnswer({"a"}).after(1'000));
    watchFriends();
    ASSERT_TRUE(testsupport::spinUntil([&] { return fetches() == 1; }));
    // Holding the notifier keeps it alive past the sign-out, so its late answer has an object to
    // reach and its state can be checked.
    std::shared_ptr<FriendsNotifier> before = scope->read(friendsProvider.notifier);
    // A second load whose task the test owns, so it can wait for exactly this one to finish; the
    // load started by listening gives it no such handle.
    Task<void> pending = before->load();
    ASSERT_TRUE(testsupport::spinUntil([&] { return fetches() == 2; }));

    scope->read(signedInProvider.notifier)->setState(std::nullopt);
    // Lets the providers react to the sign-out while the answers are still held; with the clock
    // moved first they could arrive for a user who is still signed in.
    testsupport::processEvents();
    clock.advance(1'000);
    testsupport::runTask(std::move(pending));

    EXPECT_NE(scope->read(friendsProvider.notifier), before);
    EXPECT_TRUE(friends().isLoading());
    EXPECT_FALSE(friends().hasValue());
    EXPECT_FALSE(before->state().hasValue());
    EXPECT_EQ(fetches(), 2u) << "no load without a signed-in user";
}

Json requestJson(const std::string& id, const std::string& from)
{
    return Json{{"id", id}, {"from_user_id", from}, {"to_user_id", "u1"}, {"greeting", "hi " + from}};
}

QStringList requestIds(const AsyncValue<FriendRequestList>& state)
{
    QStringList out;
    if (const FriendRequestList* list = state.valueOrNull())
        for (const FriendRequest& r : *list) out << r.id;
    return out;
}

TEST_F(FriendsProviderTest, TheLoadStartedLastWinsForFriendsAndRequestsAlike)
{
    // The first reload is overtaken: its answer (without the new friend) comes last.
    fake.rest("GET", "/friendships")
        .replies({friendsAnswer({"a"}), friendsAnswer({"a"}).after(2'000), friendsAnswer({"a", "new"})});
    // Answers go out in order of arrival: the start gets r1, the first reload gets r1 again but
    // late, and the second gets an empty list at once.
    fake.rest("GET", "/friendships/requests/incoming")
        .replies({FakeResponse::ok({{"requests", {requestJson("r1", "x")}}}),
                  FakeResponse::ok({{"requests", {requestJson("r1", "x")}}}).after(2'000),
                  FakeResponse::ok({{"requests", Json::array()}})});
    watchFriends();
    keep.push_back(scope->listen(friendRequestsProvider, [](const AsyncValue<FriendRequestList>&) {}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return settledWith({"a"}) && requestIds(scope->read(friendRequestsProvider)) == QStringList{"r1"}; }));

    auto requests = scope->read(friendRequestsProvider.notifier);
    reload();
    fireAndForget("test.requests.reload", requests->load());
    // The first reload must reach the service before the second starts, or it might not be the one
    // that gets the delayed answer.
    ASSERT_TRUE(testsupport::spinUntil([&] { return fetches() == 2; }));
    reload();
    fireAndForget("test.requests.reload", requests->load());
    ASSERT_TRUE(testsupport::spinUntil([&] { return settledWith({"a", "new"}) && requestIds(scope->read(friendRequestsProvider)).isEmpty(); }));
    // Releases the two overtaken answers, which still hold the state from before: no "new" among
    // the friends, and r1 among the requests.
    clock.advance(2'000);
    testsupport::processEvents();
    ASSERT_TRUE(testsupport::spinUntil([&] { return fake.requests("GET", "/v1/friendships").size() == 3; }));
    testsupport::processEvents();

    EXPECT_TRUE(settledWith({"a", "new"})) << "the overtaken answer changes nothing";
    EXPECT_TRUE(requestIds(scope->read(friendRequestsProvider)).isEmpty());
    // The cache is checked apart from the state, since a late answer could be kept from the shown
    // list and still overwrite the stored rows.
    EXPECT_EQ(cachedIds(), QStringList({"a", "new"}));
}

TEST_F(FriendsProviderTest, OnlyTheNewestSearchSetsTheResults)
{
    // The answer depends on the query, not on arrival, so it does not matter which of the two
    // requests comes in first; "al" is held and the other is answered at once.
    fake.rest("GET", "/users/search").handle([](const testsupport::RecordedRequest& r) {
        const std::string q = r.queryValue("q").toStdString();
        FakeResponse answer = FakeResponse::ok({{"users", {{{"id", "id-" + q}, {"nickname", q}}}}});
        return q == "al" ? std::move(answer).after(2'000) : answer;
    });
    auto search = scope->read(userSearchProvider.notifier);
    keep.push_back(scope->listen(userSearchProvider, [](const AsyncValue<SearchResultList>&) {}));

    fireAndForget("test.search", search->search("al"));
    fireAndForget("test.search", search->search("alice"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !scope->read(userSearchProvider).isLoading(); }));
    clock.advance(2'000);
    ASSERT_TRUE(testsupport::spinUntil([&] { return fake.requests("GET", "/v1/users/search").size() == 2; }));
    testsupport::processEvents();

    const auto found = scope->read(userSearchProvider);
    const SearchResultList* shown = found.valueOrNull();
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->size(), 1);
    EXPECT_EQ(shown->front().id, "id-alice");

    testsupport::runTask(search->search("   "));
    EXPECT_TRUE(scope->read(userSearchProvider).requireValue().isEmpty());
    EXPECT_EQ(fake.requests("GET", "/v1/users/search").size(), 2u) << "blanks are not sent";
    fake.rest("GET", "/users/search").reply(FakeResponse::status(400));
    testsupport::runTask(search->search("x"));
    EXPECT_TRUE(scope->read(userSearchProvider).hasError());
    EXPECT_FALSE(scope->read(userSearchProvider).hasValue());
}

TEST_F(FriendsProviderTest, SendingMapsEachFailureToRejectedOrNetworkError)
{
    struct Case {
        const char* what;
        FakeResponse answer;
        SendRequestOutcome outcome;
    };
    // The 409 status and the service code 40900 both map to rejected. The 503 reply stays in force
    // for repeated attempts, so trying again does not help and the outcome is networkError.
    const std::vector<Case> cases{
        {"accepted", FakeResponse::ok({{"status", "pending"}}), SendRequestOutcome::sent},
        {"409", FakeResponse::status(409), SendRequestOutcome::rejected},
        {"service code", FakeResponse::error(40900, "no"), SendRequestOutcome::rejected},
        {"503 three times", FakeResponse::status(503), SendRequestOutcome::networkError},
    };
    auto requests = scope->read(friendRequestsProvider.notifier);
    auto sendNow = [&](const std::shared_ptr<FriendRequestsNotifier>& n) {
        // Moves the clock by 50 on each turn, so a wait between attempts passes without the test
        // having to know its length.
        return testsupport::runTaskEachTurn(n->sendRequest("u2", "hello"), [&] { clock.advance(50); });
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.rest("POST", "/friendships").reply(c.answer);
        EXPECT_EQ(outcomeName(sendNow(requests)), outcomeName(c.outcome));
    }
    // Nothing listens on the port a closed service leaves behind.
    quint16 closedPort = 0;
    {
        // Lives for this block alone: it is asked for its port and then destroyed, so the port was
        // valid a moment ago and a connection to it is refused.
        testsupport::FakeChatService gone;
        closedPort = gone.port();
    }
    // Built by hand rather than read from the container, whose client talks to the fake service;
    // this one shares the stores but aims at the closed port.
    auto refused = std::make_shared<FriendRequestsNotifier>(std::make_shared<FriendsRepository>(std::make_shared<ApiClient>(
        *secure, *prefs, [](QString) -> Task<void> { co_return; }, [] {},
        ApiClientConfig{.apiBaseUrl = QStringLiteral("http://127.0.0.1:%1/v1").arg(closedPort)})));
    EXPECT_EQ(outcomeName(sendNow(refused)), outcomeName(SendRequestOutcome::networkError)) << "a refused connection";
}

TEST_F(FriendsProviderTest, ThePendingSetReloadsWhenTheFriendsIdsChangeNotTheirOrder)
{
    fake.rest("GET", "/friendships")
        .replies({friendsAnswer({"a", "b"}), friendsAnswer({"b", "a"}), friendsAnswer({"b", "c"})});
    // o1 and o2 go to the same addressee and o3 to an empty one, so three requests leave the
    // single entry p1.
    fake.rest("GET", "/friendships/requests/outgoing")
        .reply(FakeResponse::ok({{"requests", {{{"id", "o1"}, {"to_user_id", "p1"}}, {{"id", "o2"}, {"to_user_id", "p1"}},
                                               {{"id", "o3"}, {"to_user_id", ""}}}}}));
    watchFriends();
    keep.push_back(scope->listen(sentFriendRequestsProvider, [](const PendingUserIds&) {}));
    const auto outgoing = [&] { return fake.requests("GET", "/v1/friendships/requests/outgoing").size(); };
    ASSERT_TRUE(testsupport::spinUntil([&] { return settledWith({"a", "b"}) && !scope->read(sentFriendRequestsProvider).isEmpty(); }));
    testsupport::processEvents();
    // The count so far serves as the baseline, so the test does not depend on how many loads the
    // start takes.
    const std::size_t afterStart = outgoing();
    EXPECT_EQ(scope->read(sentFriendRequestsProvider), QStringList{"p1"}) << "one entry per addressee, none for an empty id";

    reload();
    ASSERT_TRUE(testsupport::spinUntil([&] { return settledWith({"b", "a"}); }));
    testsupport::processEvents();
    EXPECT_EQ(outgoing(), afterStart) << "the same friends in another order";

    reload();
    ASSERT_TRUE(testsupport::spinUntil([&] { return settledWith({"b", "c"}); }));
    EXPECT_TRUE(testsupport::spinUntil([&] { return outgoing() == afterStart + 1; }));

    auto sent = scope->read(sentFriendRequestsProvider.notifier);
    // Marking p2 twice and then an empty id adds a single entry, p2, after the loaded p1.
    sent->mark("p2");
    sent->mark("p2");
    sent->mark("");
    EXPECT_EQ(scope->read(sentFriendRequestsProvider), QStringList({"p1", "p2"}));
}

TEST_F(FriendsProviderTest, BlockedRequestersAreHiddenAndAFailedListBehindABlockIsABareError)
{
    fake.rest("GET", "/friendships").reply(friendsAnswer({"a"}));
    fake.rest("GET", "/friendships/requests/incoming")
        .replies({FakeResponse::ok({{"requests", {requestJson("r1", "x"), requestJson("r2", "blocked")}}}),
                  FakeResponse::status(400)});
    const auto visible = [&] { return scope->read(visibleFriendRequestsProvider); };
    keep.push_back(scope->listen(visibleFriendRequestsProvider, [](const AsyncValue<FriendRequestList>&) {}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return requestIds(visible()).size() == 2; }));
    // Sets the block list and returns; the checks read the visible list straight afterwards, so
    // the filter has to follow without a turn of the event loop.
    const auto block = [&](QSet<QString> ids) { scope->read(blockedProvider.notifier)->setState(std::move(ids)); };

    block({"blocked"});
    EXPECT_EQ(requestIds(visible()), QStringList{"r1"});
    block({});
    EXPECT_EQ(requestIds(visible()), QStringList({"r1", "r2"})) << "back after unblocking, without a reload";
    EXPECT_EQ(fake.requests("GET", "/v1/friendships/requests/incoming").size(), 1u);

    testsupport::runTask(scope->read(friendRequestsProvider.notifier)->load());
    EXPECT_TRUE(visible().hasError());
    EXPECT_EQ(requestIds(visible()), QStringList({"r1", "r2"})) << "kept inside the error while nobody is blocked";
    // With a block in force the list inside the error is not passed on, not even filtered to r1,
    // whereas with nobody blocked it was.
    block({"blocked"});
    EXPECT_TRUE(visible().hasError());
    EXPECT_FALSE(visible().hasValue()) << "a bare error behind a block";
}

} // namespace
