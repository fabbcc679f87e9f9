#include "app/features/contacts/logic/friends_provider.h"

#include "app/core/db/app_database_provider.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/user_cache.h"
#include "platform/async/fire_and_forget.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/fake_service/fake_api_config.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using testsupport::FakeResponse;

namespace {

// Who is signed in, for the session selection and the database alike.
const StateProvider<std::optional<QString>> signedInProvider{"test.signedIn", std::optional<QString>(QStringLiteral("u1"))};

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
    if (const FriendList* list = state.valueOrNull()) {
        for (const Friendship& f : *list) out << f.id;
    }
    return out;
}

class FriendsProviderTest : public ::testing::Test {
protected:
    FriendsProviderTest()
    {
        previousDataHome_ = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        testsupport::runTask(secure->write("access_token", "tok"));
        scope = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            secureStoreProvider.overrideWithValue(secure),
            preferenceStoreProvider.overrideWithValue(prefs),
            apiClientConfigProvider.overrideWithValue(testsupport::apiConfigFor(fake)),
            friendsSessionUserIdProvider.overrideWith([](Ref& ref) { return ref.watch(signedInProvider); }),
            appDatabaseUserIdProvider.overrideWith(
                [](Ref& ref) { return ref.watch(signedInProvider).value_or(QString()); }),
        });
        keep.push_back(scope->listen(appDatabaseProvider, [](const AsyncValue<std::shared_ptr<AppDatabase>>&) {}));
        EXPECT_TRUE(testsupport::spinUntil([&] { return database() != nullptr; }));
    }
    ~FriendsProviderTest() override
    {
        keep.clear();
        scope.reset();
        testsupport::processEvents();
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
    bool settledWith(const QStringList& ids)
    {
        const AsyncValue<FriendList> s = friends();
        return !s.isLoading() && !s.hasError() && idsOf(s) == ids;
    }
    void reload() { fireAndForget("test.friends.reload", scope->read(friendsProvider.notifier)->load()); }
    std::size_t fetches() const { return fake.requests("GET", "/v1/friendships").size(); }

    VirtualClock clock;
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
    std::shared_ptr<FriendsNotifier> before = scope->read(friendsProvider.notifier);
    Task<void> pending = before->load();
    ASSERT_TRUE(testsupport::spinUntil([&] { return fetches() == 2; }));

    scope->read(signedInProvider.notifier)->setState(std::nullopt);
    testsupport::processEvents();
    clock.advance(1'000);
    testsupport::runTask(std::move(pending));

    EXPECT_NE(scope->read(friendsProvider.notifier), before);
    EXPECT_TRUE(friends().isLoading());
    EXPECT_FALSE(friends().hasValue());
    EXPECT_FALSE(before->state().hasValue());
    EXPECT_EQ(fetches(), 2u) << "no load without a signed-in user";
}

} // namespace
