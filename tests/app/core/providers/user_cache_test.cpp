/*
 * Tests the cache that turns user ids into short peers and full profiles, fetching from the
 * service what it lacks. Requests are held open to observe how many run at once and whether
 * callers share them, and virtual time drives the freshness of profiles. Providers for the
 * profile, the display data and the gone flag are read on top of the same cache. The database
 * tests add a repository, from which stored profiles are loaded and to which new ones are written.
 */
#include "app/core/providers/user_cache.h"

#include "app/core/db/app_database.h"
#include "platform/async/completer.h"
#include "tests/app/core/providers/session_fixture.h"
#include "tests/support/fake_service/pending_call.h"

#include <gtest/gtest.h>

using testsupport::FakeResponse;
using testsupport::PendingCall;
using testsupport::RecordedRequest;
using testsupport::runTask;
using testsupport::spinUntil;

namespace {

// Lets a test decide when user requests are answered, so that it can look at the cache while they
// are in flight.
class UserCacheTest : public testsupport::SessionFixture {
protected:
    // Every GET /users/<id> waits until the test lets it answer.
    void holdUserRequests()
    {
        // Gates are queued in order of arrival, and held.size() thus tells how many requests have
        // reached the service. The answer is built from the last part of the path: /users/u13
        // gives the nickname "N u13".
        fake.rest("GET", "/users/*").handleAsync([this](RecordedRequest r) -> Task<FakeResponse> {
            Completer<void> gate;
            held.push_back(gate);
            co_await gate.future();
            const QString id = QString::fromUtf8(r.path).section('/', -1);
            co_return FakeResponse::ok({{"id", id.toStdString()}, {"nickname", ("N " + id).toStdString()}});
        });
    }
    // Answers the oldest request still waiting. At least one must be waiting, since the index is
    // not checked.
    void releaseNext() { held[released++].complete(); }

    std::shared_ptr<UserCache> cache() { return scope().read(userCacheProvider); }

    // Polls a check that itself waits (a database read) until it holds.
    static bool eventually(const std::function<bool()>& check)
    {
        // Gives up after 200 rounds, so a check that does not come true fails the test instead of
        // hanging it.
        for (int i = 0; i < 200; ++i) {
            if (check()) return true;
            testsupport::processEvents();
        }
        return false;
    }

    std::vector<Completer<void>> held;
    size_t released = 0;
};

TEST_F(UserCacheTest, AtMostSixUserRequestsRunAndEachFinishedOneLetsTheNextStart)
{
    holdUserRequests();
    std::vector<std::unique_ptr<PendingCall<SessionPeer>>> calls;
    // PendingCall keeps the call and its result until wait(), so twenty calls can be open
    // together.
    for (int i = 0; i < 20; ++i) calls.push_back(std::make_unique<PendingCall<SessionPeer>>(cache()->getOrFetch(QString("u%1").arg(i))));

    ASSERT_TRUE(spinUntil([&] { return held.size() == 6; }));
    // Gives a seventh request time to show up; without this the count of six could just mean that
    // the test looked too early.
    testsupport::processEvents(20);
    EXPECT_EQ(held.size(), 6u);
    EXPECT_EQ(cache()->requestsInFlight(), 6);

    releaseNext();
    ASSERT_TRUE(spinUntil([&] { return held.size() == 7; }));
    while (released < 20) {
        // A freed slot is filled on a later turn, so the next gate may not exist yet when the
        // previous one is released.
        ASSERT_TRUE(spinUntil([&] { return held.size() > released; }));
        releaseNext();
    }
    for (auto& c : calls) ASSERT_TRUE(c->wait());
    EXPECT_EQ(calls[13]->value().name, "N u13");
    EXPECT_EQ(fake.requests("GET", "/v1/users/*").size(), 20u);
    EXPECT_EQ(cache()->requestsInFlight(), 0);
}

// The second call joins the request already in flight, and later calls are answered from the
// cache, so the count stays at one throughout.
TEST_F(UserCacheTest, ConcurrentCallsForOneUserShareOneRequest)
{
    holdUserRequests();
    PendingCall<SessionPeer> a(cache()->getOrFetch("u1"));
    PendingCall<SessionPeer> b(cache()->getOrFetch("u1"));
    ASSERT_TRUE(spinUntil([&] { return held.size() == 1; }));
    releaseNext();
    ASSERT_TRUE(a.wait() && b.wait());
    EXPECT_EQ(a.value(), b.value());
    EXPECT_EQ(fake.requests("GET", "/v1/users/u1").size(), 1u);
    // Cached from now on.
    EXPECT_EQ(runTask(cache()->getOrFetch("u1")).name, "N u1");
    EXPECT_EQ(fake.requests("GET", "/v1/users/u1").size(), 1u);
}

TEST_F(UserCacheTest, PeerIsReadFromTheAnswer)
{
    struct Case {
        const char* name;
        Json data;
        SessionPeer expected;
    };
    // Fallbacks by example: without an id the requested u9 is used; a null nickname gives way to
    // name, and username is the last resort; a numeric id 42 becomes the text "42"; an absent type
    // means human.
    const std::vector<Case> cases{
        {"no id", Json{{"nickname", "Ann"}, {"avatar_url", "/a.png"}}, {"u9", "Ann", "/a.png", "human"}},
        {"null nickname", Json{{"id", "u9"}, {"nickname", nullptr}, {"name", "Bo"}, {"type", "agent"}}, {"u9", "Bo", "", "agent"}},
        {"username only", Json{{"id", 42}, {"username", "cy"}}, {"42", "cy", "", "human"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.rest("GET", "/users/u9").reply(FakeResponse::ok(c.data));
        // Without this the second and third case would be answered from the peer cached by the one
        // before.
        cache()->invalidate("u9");
        EXPECT_EQ(runTask(cache()->getOrFetch("u9")), c.expected);
        // The peer is filed under the id that was asked for, even where the answer names another
        // one, as with 42.
        EXPECT_EQ(cache()->peek("u9"), c.expected);
    }
}

TEST_F(UserCacheTest, FailedFetchCachesNothingAndTheNextCallAsksAgain)
{
    // Handed out in turn: the first call gets the error, the second the user. A remembered failure
    // would keep the second call from succeeding.
    fake.rest("GET", "/users/u1").replies({FakeResponse::error(40400, "gone"), FakeResponse::ok({{"id", "u1"}})});
    EXPECT_THROW(runTask(cache()->getOrFetch("u1")), ApiException);
    EXPECT_FALSE(cache()->peek("u1"));
    EXPECT_EQ(runTask(cache()->getOrFetch("u1")).id, "u1");
}

TEST_F(UserCacheTest, ProfileIsFreshForSixtySeconds)
{
    fake.rest("GET", "/users/u1").reply(FakeResponse::ok({{"id", "u1"}, {"name", "Ann"}, {"bio", "hi"}}));
    ProviderSubscription sub = scope().listen(userProfileProvider("u1"), [](const AsyncValue<UserProfile>&) {});
    ASSERT_TRUE(spinUntil([&] { return scope().read(userProfileProvider("u1")).hasValue(); }));
    EXPECT_EQ(scope().read(userProfileProvider("u1")).value()->bio, "hi");
    // Loading a profile also fills the peer entry, so no separate request is needed for the name.
    EXPECT_EQ(cache()->peek("u1")->name, "Ann");

    clock.advance(59'000);
    // Invalidating the provider makes it run again, but at 59 s the cached profile is still fresh
    // and no request goes out.
    scope().invalidate(userProfileProvider("u1"));
    ASSERT_TRUE(spinUntil([&] { return !scope().read(userProfileProvider("u1")).isLoading(); }));
    EXPECT_EQ(fake.requests("GET", "/v1/users/u1").size(), 1u);

    // Brings the age to exactly 60 s, which already counts as stale, so the same step now causes a
    // second request.
    clock.advance(1'000);
    scope().invalidate(userProfileProvider("u1"));
    ASSERT_TRUE(spinUntil([&] { return fake.requests("GET", "/v1/users/u1").size() == 2; }));
}

// Expiring drops the profile but leaves the peer, so a name can still be shown; invalidating drops
// the peer as well.
TEST_F(UserCacheTest, InvalidateForgetsThePeerExpireKeepsIt)
{
    cache()->putProfile("u1", UserProfile{.id = "u1", .name = "Ann"});
    EXPECT_TRUE(cache()->freshProfile("u1"));
    cache()->expireProfile("u1");
    EXPECT_FALSE(cache()->peekProfile("u1"));
    EXPECT_EQ(cache()->peek("u1")->name, "Ann");
    cache()->invalidate("u1");
    EXPECT_FALSE(cache()->peek("u1"));
}

TEST_F(UserCacheTest, GoneOnlyForTheServicesNotFoundAnswer)
{
    struct Case {
        const char* id;
        FakeResponse answer;
        bool gone;
    };
    // Not found may arrive as a code in the envelope, as an HTTP status with a body, or as a bare
    // status; the three mean gone. A rate limit or a refusal says nothing about whether the user
    // exists.
    const std::vector<Case> cases = {
        {"envelope404", FakeResponse::error(404, "no such user"), true},
        {"http404", FakeResponse::body({{"code", 404}, {"msg", "user not found"}, {"data", nullptr}}, 404), true},
        {"bare404", FakeResponse::status(404), true},
        {"limited", FakeResponse::body({{"code", 429}, {"msg", "slow down"}, {"data", nullptr}}, 429), false},
        {"refused", FakeResponse::error(40300, "forbidden"), false},
        {"envelope429", FakeResponse::error(429, "slow down"), false},
    };
    // Keeps the providers watched until the end of the test, so their results are still there when
    // the second loop reads them.
    std::vector<ProviderSubscription> subs;
    for (const Case& c : cases) {
        fake.rest("GET", QString("/users/") + c.id).reply(c.answer);
        subs.push_back(scope().listen(userGoneProvider(c.id), [](bool) {}));
    }
    EXPECT_FALSE(scope().read(userGoneProvider("")));
    for (const Case& c : cases) {
        // Waits for the failed load first, because a false read before the answer would prove
        // nothing about the cases expected not to be gone.
        ASSERT_TRUE(spinUntil([&] { return scope().read(userProfileProvider(c.id)).hasError(); })) << c.id;
        EXPECT_EQ(scope().read(userGoneProvider(c.id)), c.gone) << c.id;
    }
}

TEST_F(UserCacheTest, DisplayFallsBackToThePeerUntilTheProfileLoads)
{
    EXPECT_EQ(scope().read(profileDisplayProvider("")), ProfileDisplay{});
    // The delay runs on virtual time, so the answer stays out until the clock is advanced and the
    // fallback can be observed.
    fake.rest("GET", "/users/a1").reply(FakeResponse::ok({{"id", "a1"}, {"name", "Bot"}, {"type", "agent"}}).after(1'000));
    cache()->put("a1", SessionPeer{"a1", "Old", "/o.png", "human"});
    ProviderSubscription sub = scope().listen(profileDisplayProvider("a1"), [](const ProfileDisplay&) {});
    EXPECT_EQ(scope().read(profileDisplayProvider("a1")), (ProfileDisplay{"Old", "/o.png", false}));
    // The request must have arrived before time moves, or its delay of 1000 ms would begin after
    // the advance and not run out.
    ASSERT_TRUE(spinUntil([&] { return !fake.requests("GET", "/v1/users/a1").empty(); }));
    clock.advance(1'000);
    ASSERT_TRUE(spinUntil([&] { return scope().read(profileDisplayProvider("a1")).isAgent; }));
    EXPECT_EQ(scope().read(profileDisplayProvider("a1")).name, "Bot");
}

// Adds a real database in a temporary directory behind the cache, to check what is loaded from it
// and written to it.
class UserCacheDbTest : public UserCacheTest {
protected:
    UserCacheDbTest()
    {
        // The shared pointer takes over ownership of the released database, which the repository
        // and the fixture then share.
        std::shared_ptr<AppDatabase> database(
            AppDatabase::inDirectory([d = dbDir.path()]() -> Task<QString> { co_return d; }).release());
        db = database;
        repository = repositoryOver<UserProfileCacheRepository>(database);
        // Has to happen in the constructor, before a test body first calls scope(), as overrides
        // are read just once.
        extraOverrides.push_back(userProfileCacheRepositoryProvider.overrideWithValue(repository));
    }
    // Closes the database while its directory still exists: this body runs before the members are
    // destroyed, and dbDir, declared first of them, goes last.
    ~UserCacheDbTest() override { runTask(db->close()); }

    testsupport::TempDir dbDir;
    std::shared_ptr<AppDatabase> db;
    std::shared_ptr<UserProfileCacheRepository> repository;
};

TEST_F(UserCacheDbTest, StoredProfilesShowAtOnceButAreFetchedAgainOnFirstWatch)
{
    runTask(repository->upsert(UserProfile{.id = "u1", .name = "Stored"}));
    fake.rest("GET", "/users/u1").reply(FakeResponse::ok({{"id", "u1"}, {"name", "Fresh"}}));
    // The stored row was written before the cache first existed and is loaded in the background,
    // so it shows up after some turns.
    ASSERT_TRUE(spinUntil([&] { return cache()->peekProfile("u1").has_value(); }));
    EXPECT_EQ(cache()->peek("u1")->name, "Stored");
    // A stored profile can be displayed but does not count as fresh, which is why the first watch
    // below still sends a request.
    EXPECT_FALSE(cache()->freshProfile("u1"));

    ProviderSubscription sub = scope().listen(userProfileProvider("u1"), [](const AsyncValue<UserProfile>&) {});
    ASSERT_TRUE(spinUntil([&] { return scope().read(userProfileProvider("u1")).hasValue(); }));
    EXPECT_EQ(fake.requests("GET", "/v1/users/u1").size(), 1u);
    // Written through: the next start sees the fresh name.
    ASSERT_TRUE(eventually([&] {
        auto rows = runTask(repository->loadAll());
        return rows.size() == 1 && rows[0].name == "Fresh";
    }));
}

TEST_F(UserCacheDbTest, PutPeerWritesAProfileMadeFromIt)
{
    cache()->put("u2", SessionPeer{"", "Peer", "/p.png", "agent"});
    // put returns before the row is written, so the table is polled.
    ASSERT_TRUE(eventually([&] { return runTask(repository->loadAll()).size() == 1; }));
    const UserProfile row = runTask(repository->loadAll())[0];
    // The peer had an empty id, so the row takes the key it was put under.
    EXPECT_EQ(row.id, "u2");
    EXPECT_EQ(row.type, "agent");
    EXPECT_EQ(row.source, "self");
    // Invalidating also deletes the stored row; otherwise the forgotten user would come back at
    // the next start.
    cache()->invalidate("u2");
    ASSERT_TRUE(eventually([&] { return runTask(repository->loadAll()).empty(); }));
}

} // namespace
