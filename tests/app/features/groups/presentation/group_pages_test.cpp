/*
 * Drives the group pages against the scripted service and checks what they show, what they send
 * and when the sheet closes. A test typically edits the fixture's JSON or adds routes, calls
 * serve, opens the information page and goes on from there to the page it is about. Handlers for
 * changes often write back into the same JSON, so the reload that follows shows the result of the
 * change. Since answers arrive through the event loop, a check either follows a spinUntil on the
 * wanted state or comes straight after a call, to prove an immediate effect.
 */
#include "app/core/providers/user_cache.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_switch.h"
#include "app/core/widgets/shared/markdown_editor.h"
#include "app/core/widgets/shared/markdown_prose.h"
#include "app/core/widgets/shared/markdown_text_sheet.h"
#include "app/core/widgets/shared/option_controls.h"
#include "app/features/chat/logic/conversation_details_providers.h"
#include "app/features/chat/logic/room/group_announcement_dismissals.h"
#include "app/features/chat/presentation/room/group_announcement_banner.h"
#include "app/features/contacts/logic/friends_provider.h"
#include "app/core/providers/preferences/dismissal_prefs.h"
#include "app/features/groups/logic/group_member_gating.h"
#include "app/features/groups/presentation/agent_governance_page.h"
#include "app/features/groups/presentation/group_description_editor_page.h"
#include "app/features/groups/presentation/group_announcement_page.h"
#include "app/features/groups/presentation/group_info_page.h"
#include "app/features/groups/presentation/group_manage_page.h"
#include "app/features/groups/presentation/group_member_grid.h"
#include "app/features/groups/presentation/group_member_list_page.h"
#include "app/features/groups/presentation/group_member_pages.h"
#include "platform/prefs/preference_store.h"
#include "tests/app/features/chat/presentation/screens_fixture.h"
#include "tests/app/features/groups/presentation/group_pages_fixture.h"

#include <QSlider>
#include <QTextCursor>

namespace groupstest {
namespace {

using testsupport::FakeResponse;
using testsupport::RecordedRequest;
using testsupport::spinUntil;

// Adds to the fixture a typed wait for the page on top of the sheet and access to the bodies of
// sent requests.
class GroupPages : public GroupPagesFixture {
protected:
    // Lookups the pages started (profiles, details) take their answers before the scope goes.
    void TearDown() override { spinUntil([] { return false; }, 300); }
    // Another kind of page on top counts as not there yet, because the cast gives null. After a
    // timeout the result is null too, so callers assert on it before use.
    template <typename T> T* waitTop()
    {
        T* found = nullptr;
        spinUntil([&] { return (found = qobject_cast<T*>(sheetTop())) != nullptr; });
        return found;
    }
    // Bodies come back in the order the fake lists its requests, and tests take back() as the
    // latest one.
    QList<Json> sent(const QByteArray& method, const QString& path) const
    {
        QList<Json> out;
        for (const RecordedRequest& r : fake.requests(method, path)) out.append(r.json());
        return out;
    }
};

// All cases share one scope and one window, so each pass has to replace the server's group, drop
// the known details and close its sheet before the next begins.
TEST_F(GroupPages, WhoSeesWhatForOwnerAdminMemberAndSomeoneNoLongerListed)
{
    struct Case {
        std::string myRole; // empty: not listed
        std::string policy;
        bool add, remove, manage, dissolve, editsDescription;
    };
    // The two plain member rows differ just in policy, which isolates its effect: all_members
    // grants adding and nothing else. The last row shows that this also holds for someone who
    // isn't in the list.
    const std::vector<Case> cases{
        {"owner", "owner_only", true, true, true, true, true},
        {"admin", "owner_only", true, true, false, false, false},
        {"member", "owner_only", false, false, false, false, false},
        {"member", "all_members", true, false, false, false, false},
        {"", "all_members", true, false, false, false, false},
    };
    serve();
    for (const Case& c : cases) {
        Json list = Json::array({member("u9", "owner"), member("u2", "admin"), member("u3", "member")});
        // u1 takes over the slot of the wanted role. For "admin" the list becomes u9 owner, u1
        // admin, u3 member; for the empty role the list stays as it is and u1 is absent.
        if (!c.myRole.empty()) list[c.myRole == "owner" ? 0 : c.myRole == "admin" ? 1 : 2]["user_id"] = "u1";
        group["participants"] = list;
        group["member_add_policy"] = c.policy;
        scope->invalidate(conversationDetailsProvider("g1"));
        // Taken before the sheet opens, so that the wait below can tell a new fetch from details
        // left by the previous case.
        const int before = detailFetches();
        GroupInfoPage* info = openInfo();
        ASSERT_NE(info, nullptr) << c.myRole;
        // The cached details show first; the fresh ones follow.
        ASSERT_TRUE(spinUntil([&] {
            // A fetch count alone would not do: the value must also have settled and carry this
            // case's policy and role, or the checks could run against the previous case's details.
            const AsyncValue<ConversationDetails> v = scope->read(conversationDetailsProvider("g1"));
            return detailFetches() > before && v.hasValue() && !v.isLoading() &&
                   v.valueOrNull()->memberAddPolicy == QString::fromStdString(c.policy) &&
                   myRoleIn(*v.valueOrNull(), "u1").value_or("") == QString::fromStdString(c.myRole);
        }));
        // Gives the page a chance to rebuild its rows and tiles from the value just read.
        QApplication::processEvents();
        const std::string label = c.myRole + "/" + c.policy;
        EXPECT_EQ(sheetTitle(), "Group info");
        EXPECT_EQ(info->memberGrid()->addTile() != nullptr, c.add) << label;
        EXPECT_EQ(info->memberGrid()->removeTile() != nullptr, c.remove) << label;
        EXPECT_EQ(info->findRow("group-manage-row") != nullptr, c.manage) << label;
        EXPECT_EQ(info->findRow("group-dissolve-cell") != nullptr, c.dissolve) << label;
        EXPECT_NE(info->findRow("group-leave-cell"), nullptr);
        // Someone no longer listed has no participant entry to take a nickname from, yet the row
        // must still be there with a label in it.
        if (c.myRole.empty()) {
            auto* nickname = info->findRow("group-nickname-row");
            ASSERT_NE(nickname, nullptr);
            EXPECT_NE(nickname->findChild<QLabel*>(QString(), Qt::FindChildrenRecursively), nullptr);
        }
        // The description opens for every role; what differs is whether the text can be edited.
        info->openDescriptionEditor();
        auto* editor = waitTop<MarkdownTextSheet>();
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->editor()->isReadOnly(), !c.editsDescription) << label;
        EXPECT_EQ(sheetTitle(), "Group description");
        if (c.myRole == "owner") saveScreen(*sheet(), "group-description-editor");
        popModalResult(editor);
        // The information page has to be back on top before its screenshot is taken and the sheet
        // closed.
        spinUntil([&] { return sheetTop() == info; });
        if (c.myRole == "owner") saveScreen(*sheet(), "group-info-owner");
        if (c.myRole == "member" && c.policy == "owner_only") saveScreen(*sheet(), "group-info-member");
        sheet()->closeWith();
        // The next pass calls openInfo, which searches whatever sheet is open, so this one has to
        // be gone first.
        spinUntil([&] { return sheet() == nullptr; });
    }
}

TEST_F(GroupPages, CachedDetailsShowAtOnceWhileTheFetchFails)
{
    serve();
    // Registered after serve, this reply takes the place of the handler that would return the
    // group.
    fake.rest("GET", "/conversations/g1").reply(FakeResponse::error(50000, "down"));
    ConversationDetails cached = ConversationDetails::fromJson(group);
    // The title differs from the scripted "Team", so the name on the page shows that it came from
    // the cache.
    cached.title = "Cached team";
    scope->read(conversationDetailsCacheProvider)->put("g1", cached);
    GroupInfoPage* info = openInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->groupName(), "Cached team");
    EXPECT_NE(info->memberGrid(), nullptr);
}

TEST_F(GroupPages, GridCapsThreeRowsAndNamesMembersFromNicknamesProfilesAndFailures)
{
    Json list = Json::array({member("u1", "owner")});
    // Builds eleven more members with one special case each: u2 is an admin, u3 has a nickname of
    // spaces, u4 has a real one and u5 gets no profile.
    for (int i = 2; i <= 12; ++i) {
        const std::string id = "u" + std::to_string(i);
        list.push_back(member(id, i == 2 ? "admin" : "member", i == 3 ? "   " : i == 4 ? "Boss" : ""));
        if (i != 5) people[id] = {{"id", id}, {"nickname", "Person " + std::to_string(i)}};
    }
    group["participants"] = list;
    serve();
    // The grid is built on its own, without sheet or page, so its width can be set directly.
    GroupInfoMemberGrid grid(*scope, {.participants = sortParticipantsByRole(ConversationDetails::fromJson(group).participants),
                                       .showAdd = true, .showRemove = true});
    grid.resize(300, 600);
    grid.show();
    // With three columns, three rows give 9 cells. The add and remove tiles take two of them,
    // which leaves 7 for members; the other five of the 12 are reached through the "View all" row.
    spinUntil([&] { return grid.memberTiles().size() == 7 && !grid.memberTiles()[4]->loading(); });
    EXPECT_EQ(grid.columns(), 3);
    ASSERT_EQ(grid.memberTiles().size(), 7);
    EXPECT_NE(grid.addTile(), nullptr);
    EXPECT_NE(grid.removeTile(), nullptr);
    ASSERT_NE(grid.viewAllRow(), nullptr);
    EXPECT_NE(grid.viewAllRow()->findChild<QLabel*>()->text().indexOf("View all 12 members"), -1);
    // Profiles are separate requests, so every tile must have its answer, success or failure,
    // before names are compared.
    spinUntil([&] {
        for (GroupMemberTile* t : grid.memberTiles())
            if (t->loading()) return false;
        return true;
    });
    QList<QString> names, roles;
    for (GroupMemberTile* t : grid.memberTiles()) {
        names.append(t->shownName());
        roles.append(t->roleText());
    }
    // A group nickname wins over the profile, so u4 is "Boss" and not "Person 4". Spaces count as
    // no nickname, so u3 falls back to "Person 3", and u5, with neither, becomes "User".
    EXPECT_EQ(names, (QList<QString>{"Me", "Person 2", "Person 3", "Boss", "User", "Person 6", "Person 7"}));
    EXPECT_EQ(roles, (QList<QString>{"Owner", "Admin", "", "", "", "", ""}));
    EXPECT_EQ(grid.memberTiles()[4]->avatarName(), "?") << "a profile that fails";
    EXPECT_TRUE(grid.memberTiles()[4]->gone()) << "the service has no such account: the gone look";
    EXPECT_FALSE(grid.memberTiles()[3]->gone());

    // One column gives 3 cells; less the add and remove tiles, a single member is left, and the
    // "View all" row stays.
    grid.resize(60, 600);
    spinUntil([&] { return grid.columns() == 1; });
    EXPECT_EQ(grid.memberTiles().size(), 1);
    EXPECT_NE(grid.viewAllRow(), nullptr);
}

TEST_F(GroupPages, MemberListSortsSearchesByPinyinAndKeepsTheTotalInTheTitle)
{
    // The order is scrambled on purpose: the page must put the owner first, then the admin, then
    // the members, here u3 before u4 as given.
    group["participants"] = Json::array({member("u3", "member"), member("u2", "admin"), member("u1", "owner"), member("u4", "member", "Captain")});
    people["u3"] = {{"id", "u3"}, {"nickname", "张三"}};
    people["u4"] = {{"id", "u4"}, {"nickname", "Li Si"}, {"type", "agent"}};
    serve();
    GroupInfoPage* info = openInfo();
    info->openMemberList();
    auto* list = waitTop<GroupMemberListPage>();
    ASSERT_NE(list, nullptr);
    spinUntil([&] { return list->shownNames() == QList<QString>{"Me", "Bo", "张三", "Captain"}; });
    EXPECT_EQ(list->shownNames(), (QList<QString>{"Me", "Bo", "张三", "Captain"}));
    // u4 shows as "Captain" from the group nickname, so the names above can be complete before
    // this profile has arrived. The search for "Li" below needs the profile's own name.
    ASSERT_TRUE(spinUntil([&] { return scope->read(userPeerProvider("u4")).hasValue(); }));
    QApplication::processEvents();
    EXPECT_EQ(sheetTitle(), "Members (4)");
    saveScreen(*sheet(), "group-member-list");
    // "zs" are the pinyin initials of 张三, so a Latin query finds a Chinese name.
    list->searchField()->setText("zs");
    EXPECT_EQ(list->shownNames(), QList<QString>{"张三"});
    // The title counts the members of the group and not the matches, so it still says 4 with one
    // name listed.
    EXPECT_EQ(sheetTitle(), "Members (4)");
    list->searchField()->setText("Li");
    EXPECT_EQ(list->shownNames(), QList<QString>{"Captain"}) << "found by the profile name, listed once";
    list->searchField()->setText("nobody");
    EXPECT_TRUE(list->shownNames().isEmpty());
    EXPECT_EQ(list->placeholderText(), "No matching contacts");
    // A query of spaces counts as no query, so the whole list returns instead of the placeholder.
    list->searchField()->setText("  ");
    EXPECT_EQ(list->shownNames().size(), 4);
}

TEST_F(GroupPages, ManagementMovesThePolicyAtOnceRestoresItOnARefusalAndPromotesThroughThePicker)
{
    int policyCalls = 0;
    // While this is empty the PATCH route accepts the policy and stores it; once set, the route
    // returns this answer and leaves the group unchanged.
    std::optional<FakeResponse> policyAnswer;
    fake.rest("PATCH", "/conversations/g1").handle([&](const RecordedRequest& r) {
        ++policyCalls;
        if (policyAnswer) return *policyAnswer;
        group["member_add_policy"] = r.json()["member_add_policy"];
        return FakeResponse::ok({{"conversation", group}});
    });
    fake.rest("PUT", "/conversations/g1/members/*/role").handle([&](const RecordedRequest& r) {
        // In "/v1/conversations/g1/members/u3/role" section 5 is the member's id. The new role
        // goes into the group, so a reload of the details moves the person between the lists.
        const std::string id = r.decodedPath().section('/', 5, 5).toStdString();
        for (Json& p : group["participants"])
            if (p["user_id"] == id) p["role"] = r.json()["role"];
        return FakeResponse::ok();
    });
    serve();
    GroupInfoPage* info = openInfo();
    info->openManagement();
    auto* manage = waitTop<GroupManagePage>();
    ASSERT_NE(manage, nullptr);
    // The shown policy is empty until the details are there, which makes it the sign that the page
    // is ready.
    spinUntil([&] { return !manage->shownPolicy().isEmpty(); });
    EXPECT_EQ(sheetTitle(), "Group management");
    EXPECT_EQ(manage->shownPolicy(), "all_members");
    // The owner u1 appears in neither list, since these are the people whose role can be changed
    // here.
    EXPECT_EQ(manage->adminIds(), QList<QString>{"u2"});
    EXPECT_EQ(manage->memberIds(), QList<QString>{"u3"});
    saveScreen(*sheet(), "group-management");

    manage->setPolicy("owner_only");
    // Nothing has run the event loop since setPolicy, so the service can't have answered yet: the
    // page shows the new choice ahead of the reply.
    EXPECT_EQ(manage->shownPolicy(), "owner_only") << "the check moves at once";
    EXPECT_TRUE(manage->saving());
    // Sent while the first save is still open, this opposite choice must be dropped. If it were
    // queued, the count below would be 2 and the policy would flip back.
    manage->setPolicy("all_members");
    spinUntil([&] { return !manage->saving(); });
    EXPECT_EQ(policyCalls, 1) << "taps while saving are ignored";
    // Checks both sides: the service stored the choice, and the page still shows it once saving is
    // over.
    spinUntil([&] { return group["member_add_policy"] == "owner_only" && manage->shownPolicy() == "owner_only"; });

    // After a refusal the page must go back to owner_only, the last accepted value, and show the
    // service's own message.
    policyAnswer = FakeResponse::error(40300, "Only the owner can change this");
    manage->setPolicy("all_members");
    spinUntil([&] { return !manage->saving(); });
    EXPECT_EQ(manage->shownPolicy(), "owner_only");
    EXPECT_EQ(snack(), "Only the owner can change this");

    // Dismissing moves the admin into the members once the details reload.
    manage->removeAdmin("u2");
    ASSERT_TRUE(spinUntil([&] { return manage->memberIds() == QList<QString>{"u2", "u3"}; }));
    EXPECT_TRUE(manage->adminIds().isEmpty());

    // The picker offers the members; a promotion closes the whole sheet.
    manage->openMemberAdminPicker();
    auto* picker = waitTop<GroupMemberAdminPickerPage>();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(sheetTitle(), "Add admin");
    saveScreen(*sheet(), "group-admin-picker");
    picker->pick("u3");
    ASSERT_TRUE(spinUntil([&] { return sheet() == nullptr; }));
    // The closed sheet alone doesn't prove the promotion, so the body sent for u3 is checked too.
    EXPECT_EQ(sent("PUT", "/v1/conversations/g1/members/u3/role").back()["role"], "admin");

    // With nobody to promote the picker says so.
    GroupMemberAdminPickerPage empty(*scope, {}, [](QString) -> Task<void> { co_return; });
    EXPECT_EQ(empty.emptyText(), "No members available");
}

TEST_F(GroupPages, AddingOneAtATimeReportsAPartialFailureKeepsItSelectedAndAFullSuccessClosesTheSheet)
{
    // u3 is both a friend and a member of the group, which is what the picker has to filter out;
    // four friends therefore leave three to offer.
    friends = Json::array({Json{{"id", "f1"}, {"user_id", "f1"}, {"nickname", "Ann"}},
                           Json{{"id", "f2"}, {"user_id", "f2"}, {"nickname", "Ben"}, {"remark", "Benny"}},
                           Json{{"id", "f3"}, {"user_id", "f3"}, {"nickname", "Cat"}},
                           Json{{"id", "u3"}, {"user_id", "u3"}, {"nickname", "Cy"}}});
    fake.rest("POST", "/conversations/g1/members").handle([&](const RecordedRequest& r) {
        const std::string id = r.json()["user_id"];
        // Refusing just the middle one of three shows that a failure doesn't stop the additions
        // after it.
        if (id == "f2") return FakeResponse::error(40301, "Member limit reached");
        group["participants"].push_back(member(id, "member"));
        return FakeResponse::ok();
    });
    serve();
    // The friends are loaded before the page opens, since the picker chooses from them.
    testsupport::runTask(scope->read(friendsProvider.notifier)->load());
    GroupInfoPage* info = openInfo();
    info->openAddMembers();
    auto* add = waitTop<GroupMemberPickerPage>();
    ASSERT_NE(add, nullptr);
    spinUntil([&] { return add->picker() != nullptr; });
    ASSERT_NE(add->picker(), nullptr);
    EXPECT_EQ(add->picker()->shownIds().size(), 3) << "a friend already in the group is not offered";
    EXPECT_FALSE(add->actionButton()->isEnabled());
    EXPECT_TRUE(add->actionButton()->disabledLook()) << "a pale button while nothing is picked";
    add->toggle("f1");
    add->toggle("f2");
    add->toggle("f3");
    EXPECT_FALSE(add->actionButton()->disabledLook());
    EXPECT_EQ(sheetTitle(), "Add members (3)");
    settleFades();
    saveScreen(*sheet(), "group-add-members");
    // Taken before confirming, so that a reload caused by the additions shows up as a higher
    // count.
    const int fetchesBefore = detailFetches();
    add->confirm();
    ASSERT_TRUE(spinUntil([&] { return !add->busy() && !snack().isEmpty(); }));
    // f1 and f3 go through and f2 is refused, which gives "Added 2, 1 failed" followed by the
    // service's reason.
    EXPECT_EQ(snack(), "Added 2, 1 failed: Member limit reached");
    // What succeeded leaves the selection, so confirming again retries f2 alone.
    EXPECT_EQ(add->selected(), QList<QString>{"f2"});
    QList<std::string> order;
    for (const Json& j : sent("POST", "/v1/conversations/g1/members")) order.append(j["user_id"].get<std::string>());
    // One request per person, in the order picked; f3 is still sent after the refusal of f2.
    EXPECT_EQ(order, (QList<std::string>{"f1", "f2", "f3"}));
    EXPECT_TRUE(spinUntil([&] { return detailFetches() > fetchesBefore; })) << "the details reload";

    // All failing by transport: no reload.
    fake.rest("POST", "/conversations/g1/members").reply(FakeResponse::dropConnection());
    const int fetchesNow = detailFetches();
    add->confirm();
    ASSERT_TRUE(spinUntil([&] { return !add->busy() && snack().startsWith("Couldn't add"); }));
    // A dropped connection carries no message from the service, so a general text takes its place.
    EXPECT_EQ(snack(), "Couldn't add: Something went wrong. Please try again later.");
    // Nobody was added, so there is nothing new to load and the count has to stay the same.
    EXPECT_EQ(detailFetches(), fetchesNow);

    fake.rest("POST", "/conversations/g1/members").reply(FakeResponse::ok());
    add->confirm();
    ASSERT_TRUE(spinUntil([&] { return sheet() == nullptr; })) << "a full success closes the sheet";
    // Just f2 was still selected, hence "1 member". With the sheet gone, snack() finds this bar on
    // the window's page.
    EXPECT_EQ(snack(), "Added 1 member") << "the bar stays after the sheet closed";
}

TEST_F(GroupPages, AnAdminRemovesOnlyMembersAndAnOwnerAlsoAdmins)
{
    group["participants"] = Json::array({member("u9", "owner"), member("u1", "admin"), member("u2", "admin"), member("u3", "member")});
    // Without a profile u3 must still be offered for removal, as the counts below show.
    people.erase("u3");
    serve();
    GroupMemberRemovePage asAdmin(*scope, "g1");
    spinUntil([&] { return asAdmin.picker() != nullptr; });
    ASSERT_NE(asAdmin.picker(), nullptr);
    // Of u9, u1, u2 and u3 only u3 remains: an admin can't remove the owner, another admin or
    // himself.
    EXPECT_EQ(asAdmin.picker()->shownIds().size(), 1) << "neither the owner, an admin nor himself";

    group["participants"] = Json::array({member("u1", "owner"), member("u2", "admin"), member("u3", "member")});
    // The scope still holds the details in which u1 was an admin, so they have to be dropped for
    // the new roles to count.
    scope->invalidate(conversationDetailsProvider("g1"));
    GroupInfoPage* info = openInfo();
    info->openRemoveMembers();
    auto* remove = waitTop<GroupMemberRemovePage>();
    ASSERT_NE(remove, nullptr);
    // Waits for the count and not merely for a picker, because one built from the earlier details
    // would offer a single person. As owner, u1 can remove both u2 and u3.
    spinUntil([&] { return remove->picker() && remove->picker()->shownIds().size() == 2; });
    EXPECT_EQ(remove->picker()->shownIds().size(), 2);
    remove->toggle("u2");
    EXPECT_EQ(sheetTitle(), "Remove members (1)");
    settleFades();
    saveScreen(*sheet(), "group-remove-members");
    fake.rest("DELETE", "/conversations/g1/members/*").reply(FakeResponse::error(40300, "Not allowed"));
    remove->confirm();
    ASSERT_TRUE(spinUntil([&] { return !remove->busy() && !snack().isEmpty(); }));
    // With one person selected and refused, the message has no count, unlike a partial success,
    // and the sheet stays open.
    EXPECT_EQ(snack(), "Couldn't remove: Not allowed");
    EXPECT_NE(sheet(), nullptr);
}

TEST_F(GroupPages, RenameNicknameLeaveAndDissolveKeepTheSheetOnFailureAndCloseItAfterwards)
{
    fake.rest("PATCH", "/conversations/g1").handle([&](const RecordedRequest& r) {
        group["title"] = r.json()["title"];
        return FakeResponse::ok({{"conversation", group}});
    });
    fake.rest("PUT", "/conversations/g1/my-nickname").handle([&](const RecordedRequest& r) {
        // Index 0 is u1, the one whose own nickname this route changes.
        group["participants"][0]["group_nickname"] = r.json()["group_nickname"];
        return FakeResponse::ok();
    });
    serve();
    GroupInfoPage* info = openInfo();

    info->renameGroup();
    // Surrounding spaces are trimmed before comparing, so "  Team  " equals the current title and
    // the dialog closes without a request.
    answerDialog("Save", QStringLiteral("  Team  "));
    EXPECT_TRUE(fake.requests("PATCH", "/v1/conversations/g1").empty()) << "an unchanged name sends nothing";
    // The list was already loaded at the start, so the reload is proved by a count higher than
    // this one.
    const size_t listLoads = fake.requests("GET", "/v1/conversations").size();
    info->renameGroup();
    answerDialog("Save", QStringLiteral("Crew"));
    ASSERT_TRUE(spinUntil([&] { return info->groupName() == "Crew"; }));
    EXPECT_EQ(snack(), "Group name updated");
    EXPECT_TRUE(spinUntil([&] { return fake.requests("GET", "/v1/conversations").size() > listLoads; }))
        << "the conversation list reloads, so its row takes the name";

    // Gives u1 a nickname on the service so that there is one to clear. The wait below makes sure
    // the client knows it before the dialog opens.
    group["participants"][0]["group_nickname"] = "Cap";
    scope->invalidate(conversationDetailsProvider("g1"));
    ASSERT_TRUE(spinUntil([&] {
        const AsyncValue<ConversationDetails> v = scope->read(conversationDetailsProvider("g1"));
        return v.hasValue() && !v.isLoading() && v.valueOrNull()->participants[0].groupNickname == "Cap";
    }));
    info->editMyNickname();
    answerDialog("Save", QString());
    ASSERT_TRUE(spinUntil([&] { return !fake.requests("PUT", "/v1/conversations/g1/my-nickname").empty(); }));
    // Clearing is sent as an explicit empty string, which tells the service to remove the
    // nickname.
    EXPECT_EQ(sent("PUT", "/v1/conversations/g1/my-nickname").back()["group_nickname"], "");

    fake.rest("POST", "/conversations/g1/leave").reply(FakeResponse::error(50000, "Try later"));
    info->leaveGroup();
    ASSERT_TRUE(spinUntil([&] { return dialog() != nullptr; }));
    EXPECT_NE(dialog()->findChild<QLabel*>(QString())->parent(), nullptr);
    answerDialog("Leave");
    // Waits for the exact text, since the bar from the rename could still be showing.
    ASSERT_TRUE(spinUntil([&] { return snack() == "Try later"; }));
    EXPECT_NE(sheet(), nullptr) << "a failure keeps the sheet open";

    fake.rest("DELETE", "/conversations/g1").reply(FakeResponse::ok());
    // Counted again here, because the rename has already reloaded the list once.
    const size_t beforeDissolve = fake.requests("GET", "/v1/conversations").size();
    info->dissolveGroup();
    answerDialog("Dissolve");
    ASSERT_TRUE(spinUntil([&] { return sheet() == nullptr; }));
    EXPECT_EQ(snack(), "Group dissolved");
    EXPECT_TRUE(spinUntil([&] { return fake.requests("GET", "/v1/conversations").size() > beforeDissolve; }))
        << "the list reloads and drops the row";
}

// The owner edits the description in the Markdown sheet: at most 3000 characters (a longer
// edit is refused), saved to the service, back on the information page with the new text.
TEST_F(GroupPages, TheOwnerSavesTheDescriptionFromTheMarkdownSheet)
{
    fake.rest("PATCH", "/conversations/g1").handle([&](const RecordedRequest& r) {
        group["description"] = r.json()["description"];
        return FakeResponse::ok({{"conversation", group}});
    });
    serve();
    GroupInfoPage* info = openInfo();
    info->openDescriptionEditor();
    auto* editor = waitTop<MarkdownTextSheet>();
    ASSERT_NE(editor, nullptr);
    // Fills the editor exactly to the limit, so that one more character at the end is the smallest
    // edit that must be refused.
    const QString full(kGroupDescriptionMaxLength, QChar('d'));
    editor->editor()->setPlainText(full);
    editor->editor()->moveCursor(QTextCursor::End);
    editor->editor()->insertPlainText(QStringLiteral("e"));
    EXPECT_EQ(editor->editor()->toPlainText(), full) << "the limit holds";
    ASSERT_NE(editor->saveControl(), nullptr);
    QTest::mouseClick(editor->saveControl(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !fake.requests("PATCH", "/v1/conversations/g1").empty(); }));
    // Compares the whole body, so sending any field besides the description would fail here.
    EXPECT_EQ(sent("PATCH", "/v1/conversations/g1").back(), (Json{{"description", full.toStdString()}}));
    // Three things must hold together: the information page is back on top, the reload has
    // finished and the details carry the saved text.
    ASSERT_TRUE(spinUntil([&] {
        const AsyncValue<ConversationDetails> v = scope->read(conversationDetailsProvider("g1"));
        return sheetTop() == info && !v.isLoading() && v.valueOrNull() && v.valueOrNull()->description == full;
    }));
    EXPECT_EQ(sheetTitle(), "Group info");
}

TEST_F(GroupPages, AnnouncementsRecordTheRevisionAndOnlyManagersPostEditOrDelete)
{
    // The content mixes HTML tags with Markdown, to check below that the view receives the text
    // unchanged.
    announcements = Json::array({Json{{"id", "a1"}, {"content", "<b>bold</b> **md**"}, {"author_id", "u2"}}});
    fake.rest("POST", "/conversations/g1/announcements").handle([&](const RecordedRequest& r) {
        announcements.push_back({{"id", "a2"}, {"content", r.json()["content"]}, {"author_id", "u1"}});
        // Posting raises the revision, here from 2 to 3, as a new announcement would on the
        // service.
        group["announcement_revision"] = group["announcement_revision"].get<int>() + 1;
        return FakeResponse::ok({{"announcement", announcements.back()}});
    });
    serve();
    // The room's banner stands over the transcript while Group info opens over it.
    auto* banner = new GroupAnnouncementBanner(*scope, "g1", {}, {}, &window);
    window.layout()->addWidget(banner);
    // The banner must be seen up first, or finding it hidden later would prove nothing.
    ASSERT_TRUE(spinUntil([&] { return !banner->isHidden() && banner->shownText().contains("bold"); })) << "no banner";
    GroupInfoPage* info = openInfo();
    QWidget* row = info->findRow("group-announcements-row");
    ASSERT_NE(row, nullptr);
    // Clicks the row itself, so the path from Group info to the announcements is covered and not
    // just the page.
    QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
    auto* page = waitTop<GroupAnnouncementPage>();
    ASSERT_NE(page, nullptr);
    // 2 is the group's announcement_revision: opening the page records it as seen for this group.
    EXPECT_EQ(scope->read(groupAnnouncementPrefsProvider).value("g1"), 2);
    EXPECT_TRUE(banner->isHidden()) << "opening the announcements from Group info leaves the room's banner up";
    // The record is also written to the preferences, under a key with the user's id and as a JSON
    // map from group to revision.
    EXPECT_EQ(prefs->getString("group_announcement_dismissed:u1"), QString(R"({"g1":2})"));
    spinUntil([&] { return page->cards().size() == 1; });
    ASSERT_EQ(page->cards().size(), 1);
    EXPECT_TRUE(page->canManage());
    // The single action in the title bar is there because u1, as owner, may post.
    EXPECT_EQ(sheet()->controller()->actions().value_or(QList<QWidget*>{}).size(), 1);
    EXPECT_EQ(page->cards()[0]->findChild<QWidget*>("announcement-time"), nullptr) << "no creation time, no time line";
    auto* prose = page->cards()[0]->findChild<MarkdownProseView*>();
    ASSERT_NE(prose, nullptr);
    EXPECT_EQ(prose->text(), "<b>bold</b> **md**");

    // Passing no announcement opens the editor for a new one, as the title below confirms.
    page->openEditor(std::nullopt);
    auto* editor = waitTop<MarkdownTextSheet>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(sheetTitle(), "Post announcement");
    editor->editor()->setPlainText("Ship on **Friday**");
    saveScreen(*sheet(), "group-announcements-editor");
    editor->save();
    // The second card comes from the service's list, to which the POST handler has added the new
    // entry.
    ASSERT_TRUE(spinUntil([&] { return sheetTop() == page && page->cards().size() == 2; }));
    EXPECT_EQ(sent("POST", "/v1/conversations/g1/announcements").back()["content"], "Ship on **Friday**");
    saveScreen(*sheet(), "group-announcements");

    // A member sees none of the controls, whatever the add policy.
    group["participants"][0]["role"] = "member";
    // Swapping the roles leaves the group with an owner while u1 becomes a plain member. The add
    // policy is still all_members and must not give u1 any control here.
    group["participants"][1]["role"] = "owner";
    scope->invalidate(conversationDetailsProvider("g1"));
    ASSERT_TRUE(spinUntil([&] { return !page->canManage(); }));
    // Either no action list at all or an empty one is accepted as showing no controls.
    EXPECT_FALSE(sheet()->controller()->actions().has_value() && !sheet()->controller()->actions()->isEmpty());
    EXPECT_EQ(page->cards()[0]->findChild<QWidget*>("announcement-more"), nullptr);

    // Opening again with an older revision keeps the larger one.
    scope->read(groupAnnouncementPrefsProvider.notifier)->dismiss("g1", 1);
    EXPECT_EQ(scope->read(groupAnnouncementPrefsProvider).value("g1"), 2);
}

TEST_F(GroupPages, GovernanceListsACustomDelaySendsOnlyTheChangeAndRestoresOnARefusal)
{
    // A delay of 30 seconds is not one of the usual stops, so the card has to add one for it.
    agents = Json::array({Json{{"agent_id", "ag1"}, {"nickname", "Demo Agent"}, {"avatar", ""},
                               {"settings", {{"muted", false}, {"reply_mode", "all"}, {"batch_delay_seconds", 30}, {"version", 3}}}}});
    std::optional<FakeResponse> answer;
    fake.rest("PATCH", "/conversations/g1/agents/ag1/settings").handle([&](const RecordedRequest& r) {
        if (answer) return *answer;
        Json s = agents[0]["settings"];
        const Json body = r.json();
        // Merges just the fields sent into the stored settings and raises the version, so anything
        // the page leaves out keeps its value.
        for (const auto& [k, v] : body.items()) s[k] = v;
        s["version"] = s["version"].get<int>() + 1;
        agents[0]["settings"] = s;
        return FakeResponse::ok(s);
    });
    serve();
    GroupInfoPage* info = openInfo();
    // The row depends on the agent settings, which are a request of their own and can arrive after
    // the details.
    ASSERT_TRUE(spinUntil([&] { return info->findRow("group-agents-row") != nullptr; }));
    info->openAgentGovernance();
    auto* gov = waitTop<AgentGovernancePage>();
    ASSERT_NE(gov, nullptr);
    spinUntil([&] { return gov->cards().size() == 1; });
    ASSERT_EQ(gov->cards().size(), 1);
    EXPECT_EQ(sheetTitle(), "Agent management");
    AgentGovernanceCard* card = gov->cards()[0];
    EXPECT_EQ(card->shownLabels(), (QList<QString>{"@ only", "1m", "30s", "5s", "Real-time"}));
    // Stops count from 0 in the order of the labels: "@ only" is 0, "1m" is 1 and the custom "30s"
    // is 2.
    EXPECT_EQ(card->slider()->value(), 2);
    saveScreen(*sheet(), "group-agent-governance");

    // A snapshot from before any change. It is passed to the later calls too, so it goes on saying
    // 30 seconds after the service has moved on.
    const OwnerAgentSettings agent = OwnerAgentSettings::fromJson(agents[0]);
    gov->patchActivity(agent, AgentActivityStop::all(5));
    EXPECT_TRUE(gov->inFlight("ag1"));
    // Comes while the change to 5 seconds is in flight, so it must be dropped and not sent
    // afterwards.
    gov->patchActivity(agent, AgentActivityStop::all(60));
    ASSERT_TRUE(spinUntil([&] { return !gov->inFlight("ag1"); }));
    // The body holds the two fields that describe the activity; muted and version are not sent.
    EXPECT_EQ(sent("PATCH", "/v1/conversations/g1/agents/ag1/settings"), (QList<Json>{Json{{"reply_mode", "all"}, {"batch_delay_seconds", 5}}}))
        << "one request per agent in flight";
    // At 5 seconds the setting matches a usual stop, so the extra one is no longer needed and five
    // stops become four.
    spinUntil([&] { return gov->cards().size() == 1 && gov->cards()[0]->stops().size() == 4; });
    EXPECT_EQ(gov->cards()[0]->stops().size(), 4) << "the 30s stop leaves";

    gov->patchActivity(agent, AgentActivityStop::mention());
    ASSERT_TRUE(spinUntil([&] { return !gov->inFlight("ag1"); }));
    // Replying to mentions has no delay, so the body carries the mode alone.
    EXPECT_EQ(sent("PATCH", "/v1/conversations/g1/agents/ag1/settings").back(), (Json{{"reply_mode", "mention"}}));

    answer = FakeResponse::error(40300, "not your agent");
    gov->patchMuted(agent, true);
    ASSERT_TRUE(spinUntil([&] { return !gov->inFlight("ag1"); }));
    // The refused change is undone, so the effective setting is unmuted again.
    EXPECT_FALSE(gov->effective(agent).muted);
    EXPECT_EQ(snack(), "Couldn't update the setting. Please try again.");

    // Custom: out of range says so and sends nothing.
    const size_t before = fake.requests("PATCH", "/v1/conversations/g1/agents/ag1/settings").size();
    gov->openCustomActivity(agent);
    // 4000 is above the upper bound of 3600, so the value is turned down before any request; the
    // count taken above must not change.
    answerDialog("Save", QStringLiteral("4000"));
    ASSERT_TRUE(spinUntil([&] { return snack() == "Enter a value between 1 and 3600 seconds"; }));
    EXPECT_EQ(fake.requests("PATCH", "/v1/conversations/g1/agents/ag1/settings").size(), before);

    // A narrow card shows only the selected label.
    AgentGovernanceCard narrow(*scope, {.agent = agent, .settings = gov->effective(agent)});
    // 150 pixels are too few for all the labels. The selected one is "@ only", from the last
    // change the service accepted.
    narrow.resize(150, 300);
    narrow.show();
    QApplication::processEvents();
    EXPECT_EQ(narrow.shownLabels(), QList<QString>{"@ only"});
    narrow.resize(600, 300);
    QApplication::processEvents();
    // At 600 pixels the labels of all four stops fit again, and the card adapts on the resize
    // alone.
    EXPECT_EQ(narrow.shownLabels().size(), 4);
}

} // namespace
} // namespace groupstest
