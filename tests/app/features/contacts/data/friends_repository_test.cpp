#include "app/features/contacts/data/friends_repository.h"

#include "app/core/network/api_client.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "tests/support/fake_service/fake_api_config.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using testsupport::FakeResponse;

namespace {

class FriendsRepositoryTest : public ::testing::Test {
protected:
    FriendsRepositoryTest() { testsupport::runTask(secure.write("access_token", "tok")); }

    QList<Friendship> fetch() { return testsupport::runTask(repository.fetchFriends()); }

    testsupport::FakeChatService fake;
    testsupport::TempDir dir;
    MemorySecureStore secure;
    PreferenceStore prefs{dir.file("prefs.ini")};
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
    testsupport::runTask(repository.setRemark("usr_a/b", "Pipe A · app"));
    const testsupport::RecordedRequest put = fake.lastRequest("PUT", "/v1/friendships/usr_a%2Fb/remark");
    EXPECT_EQ(put.json(), (Json{{"remark", "Pipe A · app"}}));
    EXPECT_THROW(testsupport::runTask(repository.setRemark("usr_c", "x")), std::exception);
    EXPECT_THROW(testsupport::runTask(repository.setRemark("..", "x")), std::exception);
}
