/*
 * Drives FriendsRepository through an ApiClient against a scripted FakeChatService, and checks
 * both the values it returns and the requests the service recorded. A test scripts its routes,
 * runs the coroutine to its end and then reads the outcome. Routes are scripted without the
 * version prefix, but recorded requests are looked up under /v1. Calls that can wait between
 * retries need finish(), which moves the virtual clock; plain runTask() leaves it where it is.
 * Several replies scripted for one route are used in order, so the order of the calls matters.
 */
#include "app/features/contacts/data/friends_repository.h"

#include "app/core/network/api_client.h"
#include "app/core/network/api_exception.h"
#include "app/core/network/path_segment.h"
#include "platform/http/http_types.h"
#include "platform/time/virtual_clock.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "tests/support/fake_service/fake_api_config.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QTimeZone>

using testsupport::FakeResponse;

namespace {

// Members are built in the order they are declared, so fake, secure and prefs must stand above
// repository, whose ApiClient is built from them. Destruction runs the other way and takes the
// repository down first.
class FriendsRepositoryTest : public ::testing::Test {
protected:
    // The token has to be stored before the test body runs: the first test expects it back as
    // "Bearer tok" in the Authorization header.
    FriendsRepositoryTest() { testsupport::runTask(secure.write("access_token", "tok")); }

    QList<Friendship> fetch() { return testsupport::runTask(repository.fetchFriends()); }
    // Runs a call to its end while moving virtual time on, so retry waits pass.
    template <typename T> T finish(Task<T> task)
    {
        // Every turn adds 50 to the clock, so a wait of 200 on it is over after about four turns
        // and costs next to no real time.
        return testsupport::runTaskEachTurn(std::move(task), [this] { clock.advance(50); });
    }
    QList<FriendRequest> incoming() { return finish(repository.fetchRequests()); }

    VirtualClock clock;
    ScopedClock useClock{clock};

    testsupport::FakeChatService fake;
    testsupport::TempDir dir;
    MemorySecureStore secure;
    PreferenceStore prefs{dir.file("prefs.ini")};
    // Both callbacks do nothing here: the first is a coroutine that ends at once, the second an
    // empty function. The config made from fake is what sends the requests to the scripted
    // service.
    FriendsRepository repository{std::make_shared<ApiClient>(
        secure, prefs, [](QString) -> Task<void> { co_return; }, [] {}, testsupport::apiConfigFor(fake))};
};

TEST_F(FriendsRepositoryTest, ReadsTheFriendsInTheServicesOrder)
{
    fake.rest("GET", "/friendships")
        .reply(FakeResponse::ok({{"friends",
                                  {{{"id", "b"}, {"nickname", "Bo"}, {"remark", "Bobby"}},
                                   {{"id", 42}, {"nickname", "Al"}, {"type", "agent"}, {"owner_id", "u9"}}}}}));

    const QList<Friendship> friends = fetch();

    ASSERT_EQ(friends.size(), 2);
    EXPECT_EQ(friends[0].id, "b");
    EXPECT_EQ(friends[0].remark, "Bobby");
    EXPECT_EQ(friends[1].id, "42");
    EXPECT_EQ(friends[1].type, "agent");
    EXPECT_EQ(friends[1].ownerId, "u9");
    EXPECT_EQ(fake.lastRequest("GET", "/v1/friendships").headers.value("Authorization"), "Bearer tok");
}

TEST_F(FriendsRepositoryTest, EmptyOrMissingListsReadAsNoFriends)
{
    for (const Json& data : {Json(nullptr), Json::object(), Json{{"friends", nullptr}}, Json{{"friends", Json::array()}}}) {
        SCOPED_TRACE(data.dump());
        fake.rest("GET", "/friendships").reply(FakeResponse::body({{"code", 0}, {"msg", "ok"}, {"data", data}}));
        EXPECT_TRUE(fetch().isEmpty());
    }
}

TEST_F(FriendsRepositoryTest, AMalformedAnswerFailsTheWholeCall)
{
    const std::vector<Json> shapes{
        Json::array(),                                                     // data is a list
        {{"friends", "b"}},                                                // list is text
        {{"friends", {{{"id", "b"}}, 7}}},                                 // an element is not an object
        {{"friends", {{{"id", "b"}}, {{"id", "c"}, {"nickname", 5}}}}},    // a record of the wrong type
    };
    for (const Json& data : shapes) {
        SCOPED_TRACE(data.dump());
        fake.rest("GET", "/friendships").reply(FakeResponse::ok(data));
        // The last two shapes begin with a valid record, so the throw also shows that no shortened
        // list comes back.
        EXPECT_THROW(fetch(), json::JsonTypeError);
    }
}

TEST_F(FriendsRepositoryTest, TheServicesRefusalReachesTheCaller)
{
    fake.rest("GET", "/friendships").reply(FakeResponse::error(40100, "no"));
    EXPECT_THROW(fetch(), ApiException);
}

} // namespace

TEST_F(FriendsRepositoryTest, ARemarkIsPutUnderTheEncodedIdAndARefusalFailsTheCall)
{
    fake.rest("PUT", "/friendships/*/remark").replies({FakeResponse::ok(), FakeResponse::error(40400, "not a friend")});
    // The slash becomes %2F and keeps the id one path segment; left as it is, "usr_a/b" would make
    // two.
    testsupport::runTask(repository.setRemark("usr_a/b", "Pipe A · app"));
    const testsupport::RecordedRequest put = fake.lastRequest("PUT", "/v1/friendships/usr_a%2Fb/remark");
    EXPECT_EQ(put.json(), (Json{{"remark", "Pipe A · app"}}));
    EXPECT_THROW(testsupport::runTask(repository.setRemark("usr_c", "x")), std::exception);
    EXPECT_THROW(testsupport::runTask(repository.setRemark("..", "x")), std::exception);
}

TEST_F(FriendsRepositoryTest, ARequestsTimeIsReadAsSecondsMillisecondsOrIsoText)
{
    const int64_t instantMs = 1'700'000'000'000LL;
    struct Case {
        Json value;
        std::optional<int64_t> epochMs;
    };
    // The border between the units lies at 100'000'000'000: one less is still multiplied by 1000,
    // the border itself is taken as milliseconds. From 0 on down the table lists values that give
    // no time at all: zero, a negative number, a bool, text that is no date and null.
    const std::vector<Case> cases{
        {1'700'000'000, instantMs},                                 // seconds
        {instantMs, instantMs},                                     // the same instant in milliseconds
        {1'700'000'000.9, instantMs},                               // a fraction is cut first
        {99'999'999'999LL, 99'999'999'999LL * 1000},               // still seconds (year 5138)
        {100'000'000'000LL, 100'000'000'000LL},                     // milliseconds: 3 March 1973 09:46:40 UTC
        {"2026-03-01T10:00:00Z", QDateTime(QDate(2026, 3, 1), QTime(10, 0), QTimeZone::utc()).toMSecsSinceEpoch()},
        {0, std::nullopt},
        {-5, std::nullopt},
        {true, std::nullopt},
        {"", std::nullopt},
        {"not a date", std::nullopt},
        {nullptr, std::nullopt},
    };
    Json list = Json::array();
    // The index serves as id, so an answer can be matched to its case. The cases share one list,
    // which shows that a value without a usable time leaves the other records readable.
    for (std::size_t i = 0; i < cases.size(); ++i) list.push_back({{"id", i}, {"created_at", cases[i].value}});
    fake.rest("GET", "/friendships/requests/incoming").reply(FakeResponse::ok({{"requests", list}}));

    const QList<FriendRequest> requests = incoming();

    ASSERT_EQ(requests.size(), qsizetype(cases.size()));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].value.dump());
        EXPECT_EQ(requests[qsizetype(i)].id, QString::number(i));
        const std::optional<QDateTime>& at = requests[qsizetype(i)].createdAt;
        // Ends the test on a mismatch, since the comparison below dereferences the expected value
        // whenever a time was read.
        ASSERT_EQ(at.has_value(), cases[i].epochMs.has_value());
        if (at) {
            EXPECT_EQ(at->toMSecsSinceEpoch(), *cases[i].epochMs);
            // Milliseconds since the epoch are the same in any zone, so the local zone needs a
            // check of its own.
            EXPECT_EQ(at->timeSpec(), QDateTime::currentDateTime().timeSpec()) << "shown in local time";
        }
    }
    // Index 4 is the 100'000'000'000 case; a case put in above it would shift this. 100'000'000
    // seconds are 1157 days, 9 hours, 46 minutes and 40 seconds after the start of 1970.
    EXPECT_EQ(requests[4].createdAt->toUTC(), QDateTime(QDate(1973, 3, 3), QTime(9, 46, 40), QTimeZone::utc()));
}

TEST_F(FriendsRepositoryTest, RequestRecordsReadPeersLooselyAndFailTheListOnAWrongGreeting)
{
    // One reply for each of the three incoming() calls below, in this order. In the second a valid
    // record comes ahead of the bad one, so a reader that kept the records before the fault would
    // be noticed.
    fake.rest("GET", "/friendships/requests/incoming")
        .replies({FakeResponse::ok({{"requests",
                                     {{{"id", 42}, {"from_user_id", "u1"}, {"to_user_id", "u2"}, {"peer", "text"}},
                                      {{"id", "r2"}, {"peer", Json::array()}},
                                      {{"id", "r3"}, {"greeting", "hi"}, {"peer", {{"id", "u9"}, {"avatar_url", "/a.png"}}}}}}}),
                  FakeResponse::ok({{"requests", {{{"id", "ok"}}, {{"id", "bad"}, {"greeting", 42}}}}}),
                  FakeResponse::ok({{"requests", {{{"id", "bad"}, {"status", 1}}}}})});

    const QList<FriendRequest> read = incoming();
    ASSERT_EQ(read.size(), 3);
    EXPECT_EQ(read[0].id, "42");
    EXPECT_EQ(read[0].fromUserId, "u1");
    // A peer that is text or a list counts as absent and the record stays, unlike a greeting or
    // status of the wrong type, which costs the whole list.
    EXPECT_FALSE(read[0].peer.has_value());
    EXPECT_FALSE(read[1].peer.has_value());
    ASSERT_TRUE(read[2].peer.has_value());
    EXPECT_EQ(read[2].peer->nickname, "");
    EXPECT_EQ(read[2].peer->avatarUrl, "/a.png");
    EXPECT_EQ(read[2].greeting, "hi");
    EXPECT_THROW(incoming(), json::JsonTypeError) << "a number as greeting fails the whole list";
    EXPECT_THROW(incoming(), json::JsonTypeError) << "a status that is no text, too";
}

TEST_F(FriendsRepositoryTest, SearchSendsTheQueryUntrimmedWithALimitOf20AndReadsAgents)
{
    fake.rest("GET", "/users/search")
        .reply(FakeResponse::ok({{"users", {{{"id", "u1"}, {"nickname", "Al"}}, {{"id", 7}, {"type", "agent"}}}}}));

    const QList<SearchResult> found = finish(repository.searchUsers(" al "));

    const testsupport::RecordedRequest r = fake.lastRequest("GET", "/v1/users/search");
    EXPECT_EQ(r.queryValue("q"), " al ");
    EXPECT_EQ(r.queryValue("limit"), "20");
    ASSERT_EQ(found.size(), 2);
    // The record had no type, and a missing one reads as "human".
    EXPECT_EQ(found[0].type, "human");
    EXPECT_EQ(found[1].id, "7");
    EXPECT_TRUE(found[1].isAgent());
}

TEST_F(FriendsRepositoryTest, GetsAndTheRequestPostRetryTransientFailuresOnlyThreeTimes)
{
    struct Case {
        const char* what;
        FakeResponse failure;
        // Requests expected in total, the first one included: 3 means two retries.
        std::size_t attempts;
    };
    const std::vector<Case> cases{
        {"503", FakeResponse::status(503), 3},
        {"400", FakeResponse::status(400), 1},
        {"refused by the service", FakeResponse::error(40900, "already"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The counts below are per case, so the requests of the case before must go first.
        fake.clearRequests();
        fake.rest("GET", "/friendships/requests/outgoing").reply(c.failure);
        fake.rest("POST", "/friendships").reply(c.failure);
        EXPECT_ANY_THROW(finish(repository.fetchOutgoingRequests()));
        EXPECT_ANY_THROW(finish(repository.sendRequest("u2", "")));
        EXPECT_EQ(fake.requests("GET", "/v1/friendships/requests/outgoing").size(), c.attempts);
        EXPECT_EQ(fake.requests("POST", "/v1/friendships").size(), c.attempts);
    }
    fake.clearRequests();
    int answered = 0;
    // The first POST gets a 502 and the second succeeds, so the call returns normally after one
    // retry. answered is captured by reference and must outlive the requests this handler serves.
    fake.rest("POST", "/friendships").handle([&](const testsupport::RecordedRequest&) {
        return ++answered == 1 ? FakeResponse::status(502) : FakeResponse::ok();
    });
    finish(repository.sendRequest("u2", ""));
    const std::vector<testsupport::RecordedRequest> posts = fake.requests("POST", "/v1/friendships");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[1].json(), (Json{{"user_id", "u2"}, {"greeting", ""}})) << "an empty greeting is still sent";
}

TEST_F(FriendsRepositoryTest, AnswersAndRemovalsPutEncodedIdsInThePathAndRefuseUnsafeOnes)
{
    fake.rest("POST", "/friendships/requests/*/accept").reply(FakeResponse::ok());
    fake.rest("POST", "/friendships/requests/*/reject").reply(FakeResponse::status(503));
    fake.rest("DELETE", "/friendships/*").reply(FakeResponse::ok());

    finish(repository.acceptRequest("fr/1?x"));
    fake.lastRequest("POST", "/v1/friendships/requests/fr%2F1%3Fx/accept");
    // The 503 that gave three requests for a GET in the retry test gives one here.
    EXPECT_ANY_THROW(finish(repository.rejectRequest("fr_2")));
    EXPECT_EQ(fake.requests("POST", "/v1/friendships/requests/fr_2/reject").size(), 1u) << "answers are sent once";
    finish(repository.deleteFriend("usr a"));
    fake.lastRequest("DELETE", "/v1/friendships/usr%20a");

    const std::size_t before = fake.requests().size();
    // Dot segments and an empty id would change which resource the path names: "/friendships/.",
    // for instance, resolves to the collection itself.
    EXPECT_THROW(finish(repository.acceptRequest("..")), InvalidPathSegment);
    EXPECT_THROW(finish(repository.rejectRequest("")), InvalidPathSegment);
    EXPECT_THROW(finish(repository.deleteFriend(".")), InvalidPathSegment);
    EXPECT_EQ(fake.requests().size(), before) << "a refused id sends nothing";
}

TEST_F(FriendsRepositoryTest, ARefusedRemarkCarriesTheServicesEnvelopeAsApiException)
{
    struct Case {
        Json body;
        std::optional<int64_t> code; // none: the HTTP error goes on unchanged
    };
    // The envelope counts when msg is text, even if its code is poor: "12" and 12 both give 12,
    // while "twelve" or no code gives 0. With msg a number, or a list as the body, there is no
    // envelope to read and the HTTP error comes through.
    const std::vector<Case> cases{
        {{{"code", "12"}, {"msg", "too long"}}, 12},
        {{{"code", 12}, {"msg", "too long"}}, 12},
        {{{"code", "twelve"}, {"msg", "too long"}}, 0},
        {{{"msg", "too long"}}, 0},
        {{{"code", 12}, {"msg", 5}}, std::nullopt},
        {Json::array(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.dump());
        fake.rest("PUT", "/friendships/*/remark").reply(FakeResponse::body(c.body, 400));
        // Which handler runs is part of the result: each one checks that its case expected it. A
        // call that returns reaches ADD_FAILURE and neither handler.
        try {
            finish(repository.setRemark("u1", "x"));
            ADD_FAILURE() << "the write did not fail";
        } catch (const ApiException& e) {
            ASSERT_TRUE(c.code.has_value());
            EXPECT_EQ(e.code(), *c.code);
            EXPECT_EQ(e.msg(), "too long");
        } catch (const HttpError& e) {
            EXPECT_FALSE(c.code.has_value());
            EXPECT_EQ(e.statusCode(), 400);
        }
    }
}
