/*
 * Exercises the block list of the signed-in user as it moves between memory, preferences and the
 * service. Hydrating merges the stored ids with the fetched ones and pushes local differences;
 * setBlocked changes the local set first and sends the change afterwards. Unblocks that the
 * service has not confirmed are remembered under a second key, so a later merge does not bring
 * those ids back. The tests script the GET and POST answers, sign in, hydrate, and then compare
 * the published set, the stored list and the pushed bodies.
 */
#include "app/core/providers/user_block_prefs_provider.h"

#include "platform/async/completer.h"
#include "tests/app/core/providers/session_fixture.h"

#include <gtest/gtest.h>

using testsupport::FakeResponse;
using testsupport::RecordedRequest;
using testsupport::runTask;
using testsupport::spinUntil;

namespace {

// A set has no fixed iteration order, so it is sorted before being compared with a list.
QStringList sorted(const QSet<QString>& s)
{
    QStringList l(s.cbegin(), s.cend());
    l.sort();
    return l;
}

Json idsData(std::initializer_list<const char*> ids)
{
    Json list = Json::array();
    for (const char* id : ids) list.push_back(id);
    return Json{{"ids", list}};
}

class BlockTest : public testsupport::SessionFixture {
protected:
    // Watched for the whole test, as the root widget does, so every change of user rebuilds it.
    void SetUp() override { watch = scope().listen(userBlockPrefsProvider, [](const UserBlockPrefsState&) {}); }
    std::shared_ptr<UserBlockPrefsNotifier> blocks() { return scope().read(userBlockPrefsProvider.notifier); }
    ProviderSubscription watch;
    QStringList published() { return sorted(scope().read(blockedUserIdsProvider)); }
    // Reads the keys of u1 whoever is signed in; an absent key and an empty list look the same
    // here.
    QStringList stored(const char* prefix = "blocked_user_ids:")
    {
        return prefs->getStringList(QString(prefix) + "u1").value_or(QStringList());
    }
    void hydrate() { runTask(blocks()->hydrated()); }
    // Bodies of the pushes so far, in the order the fake service returns them. Replies are
    // scripted for /blocks, but requests are recorded with the /v1 prefix.
    std::vector<Json> pushes() const
    {
        std::vector<Json> out;
        for (const RecordedRequest& r : fake.requests("POST", "/v1/blocks")) out.push_back(r.json());
        return out;
    }
};

// Without a user there is no key to store under and nobody to push for, so a change is dropped and
// no request goes out.
TEST_F(BlockTest, SignedOutKeepsAnEmptySetAndIgnoresChanges)
{
    hydrate();
    runTask(blocks()->setBlocked("x", true));
    EXPECT_TRUE(published().isEmpty());
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(BlockTest, HydratePushesLocalAdditionsAndStoresTheUnion)
{
    prefs->setStringList("blocked_user_ids:u1", {"a", "b"});
    fake.rest("GET", "/blocks").reply(FakeResponse::ok(idsData({"b", "c"})));
    fake.rest("POST", "/blocks").reply(FakeResponse::ok(idsData({"a", "b", "c"})));
    signIn("u1");
    hydrate();
    // Local a, b against remote b, c: just a is unknown to the service, so it alone is added.
    // Remote c is not taken for a local unblock, hence the empty remove list.
    EXPECT_EQ(pushes(), (std::vector<Json>{Json{{"add", {"a"}}, {"remove", Json::array()}}}));
    EXPECT_EQ(published(), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(stored(), (QStringList{"a", "b", "c"}));
}

TEST_F(BlockTest, AnswerWithoutIdsCountsAsEmpty)
{
    prefs->setStringList("blocked_user_ids:u1", {"a"});
    fake.rest("GET", "/blocks").reply(FakeResponse::ok({{"list", {"z"}}}));
    fake.rest("POST", "/blocks").reply(FakeResponse::ok());
    signIn("u1");
    hydrate();
    // The id under the other key is ignored, so the remote set is empty and the local a has to be
    // pushed.
    EXPECT_EQ(pushes().size(), 1u);
    EXPECT_EQ(published(), QStringList{"a"});
}

TEST_F(BlockTest, UnblockDuringTheFetchIsNotUndone)
{
    prefs->setStringList("blocked_user_ids:u1", {"a"});
    // Copies of a completer share one future, so the copy inside the handler waits until the test
    // completes its own.
    Completer<void> answer;
    fake.rest("GET", "/blocks").handleAsync([answer](RecordedRequest) -> Task<FakeResponse> {
        co_await answer.future();
        co_return FakeResponse::ok(idsData({}));
    });
    fake.rest("POST", "/blocks").reply(FakeResponse::error(50000, "down"));
    signIn("u1");
    // The change must fall between the request and its answer, so the test waits until the fetch
    // has reached the service before unblocking.
    ASSERT_TRUE(spinUntil([&] { return !fake.requests("GET", "/v1/blocks").empty(); }));
    EXPECT_EQ(published(), QStringList{"a"});
    runTask(blocks()->setBlocked("a", false));
    Completer<void>(answer).complete();
    // The merge has to work from the set as it is now; using the one from before the fetch would
    // bring a back and push it as an addition.
    hydrate();
    EXPECT_TRUE(published().isEmpty());
    EXPECT_TRUE(stored().isEmpty());
    // Only the unblock itself was sent; the merge pushed nothing.
    ASSERT_TRUE(spinUntil([&] { return pushes().size() == 1; }));
    EXPECT_EQ(pushes()[0], (Json{{"add", Json::array()}, {"remove", {"a"}}}));
}

TEST_F(BlockTest, FailedUnblockIsSentAgainAtTheNextHydrateAndNotUndone)
{
    prefs->setStringList("blocked_user_ids:u1", {"a", "b"});
    fake.rest("GET", "/blocks").reply(FakeResponse::ok(idsData({"a", "b"})));
    fake.rest("POST", "/blocks").reply(FakeResponse::error(50000, "down"));
    signIn("u1");
    // Local and remote sets agree here, so this hydrate pushes nothing and the failed unblock
    // becomes push number one.
    hydrate();
    runTask(blocks()->setBlocked("a", false));
    ASSERT_TRUE(spinUntil([&] { return pushes().size() == 1; }));
    EXPECT_EQ(published(), QStringList{"b"});

    // Next session: the service still has a; the unblock goes out again and a stays unblocked.
    fake.rest("POST", "/blocks").reply(FakeResponse::ok(idsData({"b"})));
    runTask(auth()->logout(false));
    signIn("u1");
    hydrate();
    // The fetched set still contains a, which a plain union would block again. The pending entry
    // turns it into a removal instead.
    ASSERT_EQ(pushes().size(), 2u);
    EXPECT_EQ(pushes()[1], (Json{{"add", Json::array()}, {"remove", {"a"}}}));
    EXPECT_EQ(published(), QStringList{"b"});
    EXPECT_EQ(stored(), QStringList{"b"});
    // The accepted push clears the pending entry; otherwise the removal would be repeated at each
    // sign-in.
    EXPECT_TRUE(stored("blocked_user_ids_unblock_pending:").isEmpty());

    // Once confirmed it is not sent again.
    runTask(auth()->logout(false));
    fake.rest("GET", "/blocks").reply(FakeResponse::ok(idsData({"b"})));
    signIn("u1");
    hydrate();
    EXPECT_EQ(pushes().size(), 2u);
}

TEST_F(BlockTest, SetBlockedStoresThenPushesAndIgnoresSelf)
{
    fake.rest("GET", "/blocks").reply(FakeResponse::ok(idsData({})));
    fake.rest("POST", "/blocks").reply(FakeResponse::ok(idsData({"x"})));
    signIn("u1");
    hydrate();
    // Blocking oneself or an empty id is ignored. Neither may reach the service, which is why the
    // later check expects one push in total.
    runTask(blocks()->setBlocked("u1", true));
    runTask(blocks()->setBlocked("", true));
    EXPECT_TRUE(published().isEmpty());
    runTask(blocks()->setBlocked("x", true));
    EXPECT_EQ(published(), QStringList{"x"});
    EXPECT_EQ(stored(), QStringList{"x"});
    // setBlocked may finish before its request is recorded, so the push is waited for while the
    // stored list can be checked at once.
    ASSERT_TRUE(spinUntil([&] { return pushes().size() == 1; }));
    EXPECT_EQ(pushes()[0], (Json{{"add", {"x"}}, {"remove", Json::array()}}));
    EXPECT_TRUE(scope().read(userBlockPrefsProvider).isBlocked("x"));
}

TEST_F(BlockTest, EachUserHasTheirOwnSet)
{
    // Stored under u2 before sign-in, so q can only come from that user's own key.
    prefs->setStringList("blocked_user_ids:u2", {"q"});
    fake.rest("GET", "/blocks").reply(FakeResponse::ok(idsData({})));
    fake.rest("POST", "/blocks").reply(FakeResponse::ok());
    signIn("u2");
    hydrate();
    EXPECT_EQ(published(), QStringList{"q"});
    runTask(auth()->logout(false));
    // Logging out empties the published set; the watch from SetUp keeps the provider following the
    // change of user.
    EXPECT_TRUE(published().isEmpty());
}

} // namespace
