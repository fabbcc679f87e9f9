/*
 * Checks the rules behind a group's member pages: what a role may do, who can be removed or
 * promoted, how many members the grid shows, how search matches, and which activity delays are
 * offered. These parts are plain functions fed with tables of input and expected result. The last
 * test differs in that it sends real repository calls to a fake service, because it is about order
 * and partial failure. There a list of user ids goes through applyMembershipChanges one request at
 * a time, and the collected outcome is turned into the notice text.
 */
#include "app/features/chat/data/providers/chat_data_providers.h"
#include "app/features/groups/logic/agent_activity_level.h"
#include "app/features/groups/logic/group_member_gating.h"
#include "app/features/groups/logic/group_member_layout.h"
#include "app/features/groups/logic/membership_changes.h"
#include "tests/app/features/chat/logic/chat_list/chat_list_fixture.h"

#include <gtest/gtest.h>

namespace {

using testsupport::FakeResponse;
using testsupport::runTask;

// Leaves the other fields at their defaults, since the rules tested here look at the id and the
// role.
ConversationParticipant groupsTestMember(const QString& id, const QString& role, const QString& nickname = {})
{
    ConversationParticipant p;
    p.userId = id;
    p.role = role;
    p.groupNickname = nickname;
    return p;
}

TEST(GroupMemberGatingTest, PolicyAndRoleGiveTheFiveFlags)
{
    struct Case {
        QString policy;
        std::optional<QString> role;
        GroupMemberGating expected;
    };
    // Rows without names fill the five flags in declaration order. For an admin or owner the
    // policy decides which of the first two is on, while the last three stay on. Someone with no
    // role gets the same result as a plain member.
    const std::vector<Case> cases{
        {"owner_only", QStringLiteral("member"), {}},
        {"all_members", std::nullopt, {.canAddMembers = true}},
        {"owner_only", std::nullopt, {}},
        {"all_members", QStringLiteral("member"), {.canAddMembers = true}},
        {"owner_only", QStringLiteral("admin"), {false, true, true, true, true}},
        {"all_members", QStringLiteral("owner"), {true, false, true, true, true}},
        {"owner_only", QStringLiteral("Owner"), {}}, // roles compare exactly
    };
    for (const Case& c : cases)
        EXPECT_EQ(computeGroupMemberGating(c.policy, c.role), c.expected)
            << c.policy.toStdString() << " " << c.role.value_or("none").toStdString();
}

TEST(GroupMemberGatingTest, RemovableAndPromotablePeopleFollowTheRole)
{
    ConversationDetails d;
    // m1 is listed twice on purpose, to show which functions keep a repeated participant and which
    // remove it.
    d.participants = {groupsTestMember("o", "owner"), groupsTestMember("a1", "admin"), groupsTestMember("a2", "admin"),
                      groupsTestMember("m1", "member"), groupsTestMember("m2", "member"), groupsTestMember("m1", "member")};
    auto ids = [](const QList<ConversationParticipant>& list) {
        QList<QString> out;
        for (const auto& p : list) out.append(p.userId);
        return out;
    };
    // The owner may remove everyone but themselves, an admin may remove plain members but no other
    // admin, and an id that is not in the group gets the same list as an admin. The repeated m1 is
    // kept in each case.
    EXPECT_EQ(ids(removableParticipants(d, "o")), (QList<QString>{"a1", "a2", "m1", "m2", "m1"}));
    EXPECT_EQ(ids(removableParticipants(d, "a1")), (QList<QString>{"m1", "m2", "m1"}));
    EXPECT_EQ(ids(removableParticipants(d, "gone")), (QList<QString>{"m1", "m2", "m1"}));
    EXPECT_EQ(myRoleIn(d, "a2"), "admin");
    // An id that matches no participant gives no role, not an empty one.
    EXPECT_EQ(myRoleIn(d, ""), std::nullopt);
    // Candidates are plain members, and here the repeated m1 is reduced to one entry.
    EXPECT_EQ(adminCandidateIds(d.participants), (QList<QString>{"m1", "m2"}));
}

TEST(GroupMemberGridCapTest, ColumnsAndTheThreeRowCap)
{
    struct Case {
        int width, members;
        bool add, remove;
        MemberGridCap expected;
    };
    // The expected values are the columns, the members shown and whether some are held back.
    // Columns are the width divided by 104, rounded up, and at least one: 300 gives 3. Three rows
    // of 3 make 9 tiles, and the add and remove tiles take 2, leaving 7 for members. At 105 there
    // are 2 columns and 6 tiles, so 4 members fit, while at 104 a single column holds 3 of the 4.
    const std::vector<Case> cases{
        {300, 12, true, true, {3, 7, true}},   // an owner of 12 at 300 px
        {300, 7, true, true, {3, 7, false}},   // exactly capacity minus the action tiles
        {300, 8, true, true, {3, 7, true}},    // one more: the cap applies
        {50, 5, true, true, {1, 1, true}},     // below 104: one column, still one member
        {0, 2, false, false, {1, 2, false}},
        {104, 4, false, false, {1, 3, true}},
        {105, 4, false, false, {2, 4, false}},
        {416, 0, true, false, {4, 0, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(memberGridCap(c.width, c.members, c.add, c.remove), c.expected) << c.width << " " << c.members;
}

TEST(GroupMemberSearchTest, NicknameProfileNameAndPinyinFindEachMemberOnce)
{
    // Each entry pairs the name shown in the group with the profile name. Results are positions in
    // this list, so a caller can map them back to its own members.
    const QList<MemberSearchEntry> entries{{"Captain", "张三"}, {"Li Si", "李四"}, {"User", ""}};
    // "zs" matches the pinyin initials of the profile name and "zhangsan" its full spelling,
    // although the entry is shown as "Captain".
    EXPECT_EQ(filterMemberEntries(entries, "zs"), QList<int>{0});
    EXPECT_EQ(filterMemberEntries(entries, "zhangsan"), QList<int>{0});
    EXPECT_EQ(filterMemberEntries(entries, "capt"), QList<int>{0});
    // A query of blanks counts as no query and returns each position in the original order.
    EXPECT_EQ(filterMemberEntries(entries, "   "), (QList<int>{0, 1, 2}));
    EXPECT_EQ(filterMemberEntries(entries, "li"), QList<int>{1}) << "found by both names, listed once";
    EXPECT_TRUE(filterMemberEntries(entries, "nobody").isEmpty());
    // The nickname is trimmed first, and a blank one gives way to the profile name. When both are
    // empty the result is the fixed text "User".
    EXPECT_EQ(memberShownName("   ", "Ada"), "Ada");
    EXPECT_EQ(memberShownName(" Boss ", "Ada"), "Boss");
    EXPECT_EQ(memberShownName("", ""), "User");
}

TEST(AgentActivityLevelTest, StopsFollowTheDelayInForce)
{
    auto labels = [](int64_t delay) {
        QStringList out;
        for (const AgentActivityStop& s : agentActivityStops(delay)) out << agentActivityStopLabel(s);
        return out.join(',');
    };
    // The base stops are mention, 60, 5 and real time. A delay in force that is not among them is
    // inserted in descending order, so 10 lands between 1m and 5s and 120 goes before 1m. Neither
    // 0 nor 5 adds a stop.
    EXPECT_EQ(labels(10), "@ only,1m,10s,5s,Real-time");
    EXPECT_EQ(labels(120), "@ only,2m,1m,5s,Real-time");
    EXPECT_EQ(labels(0), "@ only,1m,5s,Real-time");
    EXPECT_EQ(labels(5), "@ only,1m,5s,Real-time");
    EXPECT_EQ(labels(30), "@ only,1m,30s,5s,Real-time");
    // The label uses the largest unit that divides the delay evenly: 5400 is not a whole number of
    // hours but is 90 minutes, while 90 is not a whole number of minutes and stays in seconds.
    EXPECT_EQ(agentActivityStopLabel(AgentActivityStop::all(90)), "90s");
    EXPECT_EQ(agentActivityStopLabel(AgentActivityStop::all(3600)), "1h");
    EXPECT_EQ(agentActivityStopLabel(AgentActivityStop::all(7200)), "2h");
    EXPECT_EQ(agentActivityStopLabel(AgentActivityStop::all(5400)), "90m");

    EXPECT_EQ(agentActivityIndex("mention", 30), 0);
    // The index refers to the list built for the same delay. With 30 in force that list is
    // mention, 1m, 30s, 5s, real time, so 30 is at 2. With 0 nothing is inserted and real time is
    // at 3.
    EXPECT_EQ(agentActivityIndex("all", 30), 2);
    EXPECT_EQ(agentActivityIndex("all", 0), 3) << "0 selects the real-time stop";
    EXPECT_EQ(agentActivityIndex("all", -100), 3);
    // A position outside the list is clamped to its nearest end: 99 gives the last stop, which is
    // a delay of 1, and -1 gives the first.
    EXPECT_EQ(agentActivityStopAt(agentActivityStops(10), 99), AgentActivityStop::all(1));
    EXPECT_EQ(agentActivityStopAt(agentActivityStops(10), -1), AgentActivityStop::mention());
    EXPECT_TRUE(AgentActivityStop::all(30).isCustom());
    EXPECT_FALSE(AgentActivityStop::all(60).isCustom());
    EXPECT_FALSE(AgentActivityStop::mention().isCustom());
    EXPECT_EQ(AgentActivityStop::mention().toString(), "AgentActivityStop(mention)");
    EXPECT_EQ(AgentActivityStop::all(5).toString(), "AgentActivityStop(5s)");
}

TEST(AgentActivityLevelTest, CustomDelaysAreWholeSecondsWithinRange)
{
    // Surrounding blanks are accepted, but the rest must be a whole number from 1 to 3600.
    // Anything else gives no value and is not rounded or clamped.
    const std::vector<std::pair<QString, std::optional<int>>> cases{
        {"1", 1}, {"3600", 3600}, {" 60 ", 60}, {"0", std::nullopt}, {"4000", std::nullopt}, {"", std::nullopt},
        {"1.5", std::nullopt}, {"-3", std::nullopt}, {"abc", std::nullopt}};
    for (const auto& [text, expected] : cases) EXPECT_EQ(parseCustomActivityDelay(text), expected) << text.toStdString();
}

class MembershipChangesTest : public chatlisttest::ChatListFixture {};

TEST_F(MembershipChangesTest, OneAtATimeInOrderWithTheServiceAnswersAndFailures)
{
    // Counts the requests so that exactly the second one is refused, whichever user id it carries.
    int call = 0;
    fake.rest("POST", "/conversations/g1/members").handle([&](const testsupport::RecordedRequest&) {
        return ++call == 2 ? FakeResponse::error(40301, "Member limit reached") : FakeResponse::ok();
    });
    start();
    std::shared_ptr<GroupRepository> groups = scope->read(groupRepositoryProvider);
    // Holds the repository by shared pointer, so it stays alive while the changes are still
    // running.
    auto add = [groups](QString id) { return groups->addMember("g1", id); };
    // The refusal of f1 does not stop the run: f2 is still tried. The ids are deliberately
    // unsorted, so the checks would notice a reordering.
    const MembershipOutcome partial = runTask(applyMembershipChanges({"f3", "f1", "f2"}, add));
    EXPECT_EQ(partial.done, (QList<QString>{"f3", "f2"}));
    ASSERT_EQ(partial.failures.size(), 1);
    EXPECT_EQ(partial.failures[0].userId, "f1");
    EXPECT_EQ(membershipNotice(MembershipChange::add, partial), "Added 2, 1 failed: Member limit reached");
    std::vector<std::string> order;
    // Handlers are registered without the /v1 prefix, but recorded requests are looked up with it.
    for (const auto& r : fake.requests("POST", "/v1/conversations/g1/members"))
        order.push_back(Json::parse(r.body.toStdString())["user_id"]);
    EXPECT_EQ(order, (std::vector<std::string>{"f3", "f1", "f2"}));

    // Transport failures everywhere: the generic text for adds, "Couldn't remove" for removals.
    fake.rest("DELETE", "/conversations/g1/members/*").reply(FakeResponse::dropConnection());
    auto remove = [groups](QString id) { return groups->removeMember("g1", id); };
    const MembershipOutcome none = runTask(applyMembershipChanges({"m1", "m2"}, remove));
    EXPECT_TRUE(none.done.isEmpty());
    EXPECT_EQ(none.failures.size(), 2);
    // With no message from the service, the removal's own fallback text fills the place of the
    // reason, so the same words appear twice.
    EXPECT_EQ(membershipNotice(MembershipChange::remove, none), "Couldn't remove: Couldn't remove");
    // The same failed outcome is worded again as an add, which uses the general error text as its
    // reason.
    EXPECT_EQ(membershipNotice(MembershipChange::add, none), "Couldn't add: Something went wrong. Please try again later.");
    // The first list holds the ids that succeeded and the second the failures. With no failures
    // the notice gives a count, in the singular for one.
    EXPECT_EQ(membershipNotice(MembershipChange::add, {{"a"}, {}}), "Added 1 member");
    EXPECT_EQ(membershipNotice(MembershipChange::remove, {{"a", "b"}, {}}), "Removed 2 members");
}

} // namespace
