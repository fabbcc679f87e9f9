/*
 * Checks that the list of the user's own agents follows the authentication state, and that an
 * edited agent profile reaches the cached peers and the friends list. The tests drive sign-in and
 * sign-out by hand through a replaced auth notifier, then watch the list provider and count
 * requests at the fake service. Reloads are held back with a delayed reply, so the state during a
 * request can be seen too.
 */
#include "app/features/agents_cloud/logic/agent_profile_refresh.h"
#include "app/features/agents_cloud/logic/my_agents_notifier.h"

#include "app/core/providers/auth_provider.h"
#include "app/core/providers/user_cache.h"
#include "tests/app/features/contacts/logic/friends_agents_fixture.h"
#include "tests/support/fake_service/pending_call.h"

using testsupport::FakeResponse;

namespace {

// The session moved by hand, so each change of the authentication state is seen.
class MyAgentsTestAuth : public AuthNotifier {
public:
    using AuthNotifier::AuthNotifier;
    // Makes the protected state setter reachable, so a test can change the session without going
    // through a login request.
    void set(AuthState s) { setState(std::move(s)); }
};

class MyAgentsTest : public FriendsAgentsFixture {
protected:
    // Replaces the fixture's container with one that also overrides the auth provider. The
    // remaining overrides are passed again so the new container uses the same stores and fake
    // service, and the friends' session user is fixed to u1 whatever the auth state says.
    MyAgentsTest()
    {
        scope = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            secureStoreProvider.overrideWithValue(secure),
            preferenceStoreProvider.overrideWithValue(prefs),
            apiClientConfigProvider.overrideWithValue(testsupport::apiConfigFor(fake)),
            friendsSessionUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("u1"))),
            authProvider.overrideWith(
                [](Ref& ref) { return std::make_shared<MyAgentsTestAuth>(ref, ref.read(apiClientProvider)); }),
        });
        fake.rest("GET", "/friendships").reply(FakeResponse::ok({{"friends", Json::array()}}));
    }
    // The cast holds because the override above builds a MyAgentsTestAuth; without that override
    // it would be undefined behaviour.
    MyAgentsTestAuth& auth() { return static_cast<MyAgentsTestAuth&>(*scope->read(authProvider.notifier)); }
    AsyncValue<AgentList> agents() { return scope->read(myAgentsProvider); }
    static FakeResponse listOf(std::initializer_list<const char*> ids)
    {
        Json list = Json::array();
        for (const char* id : ids) list.push_back({{"id", id}});
        return FakeResponse::ok({{"agents", list}});
    }
};

TEST_F(MyAgentsTest, LoadsOnEverySignInAndNotWhileSignedOut)
{
    fake.rest("GET", "/agents").reply(listOf({"agt_1"}));
    watch(myAgentsProvider);
    testsupport::processEvents(20);
    // Signed out, the provider stays loading and sends nothing, rather than reporting an empty
    // list.
    EXPECT_TRUE(agents().isLoading());
    EXPECT_TRUE(fake.requests("GET", "/v1/agents").empty());

    auth().set(AuthState::signedIn(User{.id = "u1"}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return agents().hasValue(); }));
    EXPECT_EQ(agents().requireValue().front().id, "agt_1");

    // Any change of the state replaces the notifier, which starts over.
    fake.rest("GET", "/agents").reply(listOf({"agt_2"}));
    // The same user with a new nickname is still a different state, hence the second request and
    // the switch from agt_1 to agt_2.
    auth().set(AuthState::signedIn(User{.id = "u1", .nickname = "Al"}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return agents().hasValue() && agents().requireValue().front().id == "agt_2"; }));
    EXPECT_EQ(fake.requests("GET", "/v1/agents").size(), 2u);

    auth().set(AuthState::signedOut());
    testsupport::processEvents(20);
    // Signing out goes back to loading without a value and without a third request.
    EXPECT_TRUE(agents().isLoading());
    EXPECT_FALSE(agents().hasValue()) << "no list leaks past a sign-out";
    EXPECT_EQ(fake.requests("GET", "/v1/agents").size(), 2u);
}

TEST_F(MyAgentsTest, AReloadKeepsTheListUntilItsAnswerAndAFailureReplacesIt)
{
    fake.rest("GET", "/agents").reply(listOf({"agt_1", "agt_2"}));
    watch(myAgentsProvider);
    auth().set(AuthState::signedIn(User{.id = "u1"}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return agents().hasValue(); }));

    // The reply is held until the clock has moved on by 5'000, and PendingCall lets the load run
    // without blocking. In between, the request is already out while the old two agents must still
    // be shown.
    fake.rest("GET", "/agents").reply(listOf({"agt_3"}).after(5'000));
    testsupport::PendingCall<void> reload(scope->read(myAgentsProvider.notifier)->load());
    ASSERT_TRUE(testsupport::spinUntil([&] { return fake.requests("GET", "/v1/agents").size() == 2; }));
    testsupport::processEvents(20);
    ASSERT_TRUE(agents().hasValue());
    EXPECT_EQ(agents().requireValue().size(), 2);
    clock.advance(5'000);
    ASSERT_TRUE(reload.wait());
    EXPECT_EQ(agents().requireValue().front().id, "agt_3");

    fake.rest("GET", "/agents").reply(FakeResponse::error(40100, "nope"));
    testsupport::runTask(scope->read(myAgentsProvider.notifier)->load());
    // After a failed reload the error stands alone; the earlier list is not kept beside it.
    EXPECT_TRUE(agents().hasError());
    EXPECT_FALSE(agents().hasValue());
}

TEST_F(MyAgentsTest, ProfileRefreshRenewsTheCachedPeerAndReloadsFriends)
{
    std::shared_ptr<UserCache> cache = scope->read(userCacheProvider);
    cache->put("u_agent", SessionPeer{"u_agent", "Old", "/old.png", "agent"});
    // Counted before the refreshes, so friend loads made earlier do not satisfy the final wait.
    const std::size_t friendLoads = fake.requests("GET", "/v1/friendships").size();

    // The arguments are avatar, name and user id. An absent or an empty text leaves the cached
    // field as it is, so this call changes the name only and the next one the avatar only.
    refreshAgentUserCaches(*scope, std::nullopt, QStringLiteral("New"), "u_agent");
    EXPECT_EQ(cache->peek("u_agent"), (SessionPeer{"u_agent", "New", "/old.png", "agent"}));
    refreshAgentUserCaches(*scope, QStringLiteral("/new.png"), QString(), "u_agent");
    EXPECT_EQ(cache->peek("u_agent"), (SessionPeer{"u_agent", "New", "/new.png", "agent"}));
    // A user not yet cached gets a new entry of kind "agent" with an empty avatar.
    refreshAgentUserCaches(*scope, std::nullopt, QStringLiteral("Fresh"), "u_unknown");
    EXPECT_EQ(cache->peek("u_unknown"), (SessionPeer{"u_unknown", "Fresh", "", "agent"}));

    // An empty user id is accepted as well. The wait asks for at least one more friends request
    // than before, not for one per refresh.
    refreshAgentUserCaches(*scope, std::nullopt, QStringLiteral("Nobody"), "");
    ASSERT_TRUE(testsupport::spinUntil([&] { return fake.requests("GET", "/v1/friendships").size() >= friendLoads + 1; }));
}

} // namespace
