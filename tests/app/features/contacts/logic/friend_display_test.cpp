/*
 * Checks that a friend's shown name is the remark when there is one and the profile's nickname
 * otherwise, and that it follows the list as it loads and reloads. The tests script the friends
 * list and, where names are shown, the profiles, watch the providers and then spin until the
 * expected value appears, because the loads finish in the background.
 */
#include "app/features/contacts/logic/friend_display_providers.h"

#include "platform/async/fire_and_forget.h"
#include "tests/app/features/contacts/logic/friends_agents_fixture.h"

using testsupport::FakeResponse;

namespace {

Json friendWithRemark(const std::string& id, const std::string& remark)
{
    // The nickname here differs from the one in the profile, so a shown "Ann" can only have come
    // from the profile.
    return Json{{"id", id}, {"nickname", "friend " + id}, {"remark", remark}};
}

class FriendDisplayTest : public FriendsAgentsFixture {
protected:
    void scriptProfile(const std::string& id, const std::string& nickname, const std::string& type = "human")
    {
        fake.rest("GET", QString::fromStdString("/users/" + id))
            .reply(FakeResponse::ok({{"id", id}, {"nickname", nickname}, {"avatar_url", "/" + id + ".png"}, {"type", type}}));
    }
    ProfileDisplay display(const QString& id) { return scope->read(friendDisplayProvider(id)); }
};

TEST_F(FriendDisplayTest, RemarksMapHoldsOnlyNonEmptyRemarksOnceTheListIsThere)
{
    fake.rest("GET", "/friendships")
        .reply(FakeResponse::ok({{"friends", {friendWithRemark("a", "Annie"), friendWithRemark("b", ""), friendWithRemark("c", "Cee")}}})
                   .after(1'000));
    watch(friendRemarkProvider);
    // Waiting for the request makes sure the next reading is taken while the answer is held back
    // until the clock has moved by 1'000.
    ASSERT_TRUE(testsupport::spinUntil([&] { return requestsTo("/v1/friendships") == 1; }));
    EXPECT_TRUE(scope->read(friendRemarkProvider).isEmpty()) << "a loading list counts as empty";

    clock.advance(1'000);
    const QHash<QString, QString> expected{{"a", "Annie"}, {"c", "Cee"}};
    ASSERT_TRUE(testsupport::spinUntil([&] { return scope->read(friendRemarkProvider) == expected; }));
}

TEST_F(FriendDisplayTest, ARemarkReplacesTheProfilesNameAndFollowsReloads)
{
    // The remark passes from a to b between the two replies, so one reload shows both a name
    // falling back and a remark taking over.
    fake.rest("GET", "/friendships")
        .replies({FakeResponse::ok({{"friends", {friendWithRemark("a", "Annie"), friendWithRemark("b", "")}}}),
                  FakeResponse::ok({{"friends", {friendWithRemark("a", ""), friendWithRemark("b", "Bobby")}}})});
    scriptProfile("a", "Ann", "agent");
    scriptProfile("b", "Bob");
    watch(friendDisplayProvider("a"));
    watch(friendDisplayProvider("b"));

    const ProfileDisplay annie{"Annie", "/a.png", true};
    ASSERT_TRUE(testsupport::spinUntil([&] { return display("a") == annie && display("b").name == "Bob"; }));

    fireAndForget("test.friends.reload", scope->read(friendsProvider.notifier)->load());
    ASSERT_TRUE(testsupport::spinUntil([&] { return display("b").name == "Bobby"; }));
    ASSERT_TRUE(testsupport::spinUntil([&] { return display("a") == ProfileDisplay{"Ann", "/a.png", true}; }));
}

TEST_F(FriendDisplayTest, AnEmptyIdHasNoDisplay)
{
    fake.rest("GET", "/friendships").reply(FakeResponse::ok({{"friends", {friendWithRemark("", "ghost")}}}));
    watch(friendRemarkProvider);
    // Without this wait the check below could pass just because the list was not there yet.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !scope->read(friendRemarkProvider).isEmpty(); }));
    EXPECT_EQ(display(""), ProfileDisplay{});
}

} // namespace
