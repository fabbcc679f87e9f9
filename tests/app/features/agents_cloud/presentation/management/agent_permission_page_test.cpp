// The full-screen permissions page as the full-screen management page opens it: states in their
// two looks, a row's action sheet that changes the state at once, a refusal that takes the
// change back with the error bar, the audience block in its full size, and the way back.
#include "app/features/agents_cloud/presentation/agent_permission_page.h"

#include "app/core/widgets/shared/app_action_sheet.h"
#include "app/core/widgets/shared/option_controls.h"
#include "app/features/agents_cloud/presentation/agent_permissions_editor.h"
#include "app/features/agents_cloud/presentation/management/agent_manage_mobile_page.h"
#include "app/features/agents_cloud/presentation/management/agent_mobile_rows.h"
#include "app/features/agents_cloud/presentation/moment_audience_block.h"
#include "tests/app/features/agents_cloud/presentation/management/agent_manage_fixture.h"
#include "tests/support/run_task.h"

#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QToolButton>

using testsupport::FakeResponse;
using testsupport::spinUntil;

namespace {

// Opens the permissions page by the route a user takes, from a row on the full-screen management
// page, and checks how its states look and change. openFromManagement() needs the permission
// replies scripted beforehand, because the page loads them as it opens. A change travels from a
// row's action sheet to the editor, shows in the row at once and is then confirmed or taken back
// by the service's answer. The fake clock holds one answer back so that the time in between can be
// examined.
class AgentPermissionPageTest : public AgentManageFixture {
protected:
    // The management page full screen, with the pages it opens stacked over it on the window.
    AgentPermissionPage* openFromManagement()
    {
        serveAgent({{"id", "agt_1"}, {"user_id", "u_agt"}, {"nickname", "Nova"}});
        // The callback reads the member when it runs, not when it is made, so the pointer is
        // already set by the time a row is clicked.
        manage = new AgentManageMobilePage(*scope, "agt_1", agent(), [] {}, [this](QWidget* above) {
            page->layout()->addWidget(above);
            manage->hide();
            above->show();
        }, page);
        page->layout()->addWidget(manage);
        manage->show();
        settle();
        auto* row = manage->findChild<AgentInfoRow*>("agent-manage-mobile-permissions");
        if (!row) return nullptr;
        QTest::mouseClick(row, Qt::LeftButton);
        AgentPermissionPage* opened = nullptr;
        // Waits for the loaded record as well as the page, so a test can look up rows straight
        // away.
        spinUntil([&] { return (opened = page->findChild<AgentPermissionPage*>()) && opened->record(); });
        return opened;
    }
    // A QPointer turns null when its widget is deleted, so a later check of it tells whether the
    // management page still exists.
    QPointer<AgentManageMobilePage> manage;
};

TEST_F(AgentPermissionPageTest, TheManagementPageOpensItAndStatesShowInTheirTwoLooks)
{
    // friend.accept is left out and "later" is not one of the three offered states: a missing
    // entry shows a plain Ask, an unfamiliar value is shown as it came and emphasised.
    fake.rest("GET", "/agents/agt_1/permissions")
        .reply(FakeResponse::ok({{"friend.add", "allow"}, {"moment.publish", "deny"}, {"group.manage", "later"}}));
    AgentPermissionPage* permissions = openFromManagement();
    ASSERT_NE(permissions, nullptr);
    EXPECT_NE(permissions->findChild<AgentMobileAppBar*>(), nullptr) << "a bar of its own";
    struct Case {
        const char* operation;
        const char* shown;
        bool emphasised;
    };
    for (const Case& c : {Case{"friend.add", "Allow", true}, Case{"friend.accept", "Ask", false},
                          Case{"moment.publish", "Deny", true}, Case{"group.manage", "later", true}}) {
        AgentPermissionStateRow* row = permissions->row(c.operation);
        ASSERT_NE(row, nullptr) << c.operation;
        EXPECT_EQ(row->stateText(), c.shown) << c.operation;
        EXPECT_EQ(row->emphasised(), c.emphasised) << c.operation;
    }
    // Posting denied: the full-size audience block is held and says why.
    auto* block = permissions->findChild<MomentAudienceBlock*>();
    ASSERT_NE(block, nullptr);
    EXPECT_FALSE(block->ownerFriendsRow()->interactive());
    EXPECT_NE(permissions->findChild<QLabel*>("moment-audience-inactive"), nullptr);
    EXPECT_EQ(permissions->findChild<QWidget*>("orch-row-pipe-max"), nullptr) << "no orchestration on this page";
    saveScreen(*permissions, "permissions-mobile");

    // Back: the page goes and the management page is there again.
    QTest::mouseClick(permissions->findChild<QToolButton*>("agent-mobile-back"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return page->findChild<AgentPermissionPage*>() == nullptr; }));
    EXPECT_TRUE(manage);
}

TEST_F(AgentPermissionPageTest, ARowsSheetChangesTheStateAtOnceAndARefusalTakesItBack)
{
    fake.rest("GET", "/agents/agt_1/permissions").reply(FakeResponse::ok({{"moment.publish", "deny"}}));
    // The refusal is delayed on the fake clock, so the saving state lasts until the test moves the
    // time.
    fake.rest("PATCH", "/agents/agt_1/permissions")
        .replies({FakeResponse::error(50000, "down").after(1'000), FakeResponse::ok({{"moment.publish", "allow"}})});
    AgentPermissionPage* permissions = openFromManagement();
    ASSERT_NE(permissions, nullptr);

    QTest::mouseClick(permissions->row("moment.comment"), Qt::LeftButton);
    AppActionSheet* sheet = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (sheet = openAppActionSheet(permissions->window())) != nullptr; }));
    ASSERT_EQ(sheet->rows().size(), 3) << "ask, allow, deny";
    // The third choice is Deny; the state was Ask, because the reply has no entry for
    // moment.comment.
    QTest::mouseClick(sheet->rows()[2], Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return permissions->editor()->saving("moment.comment"); }));
    AgentPermissionStateRow* row = permissions->row("moment.comment");
    EXPECT_EQ(row->stateText(), "Deny") << "shown before the service answers";
    EXPECT_TRUE(row->saving());
    // A tap while saving opens nothing.
    QTest::mouseClick(row, Qt::LeftButton);
    settle();
    // A second sheet during a save could start another change before the first is answered.
    EXPECT_EQ(openAppActionSheet(permissions->window()), nullptr);

    // The request must be recorded before the clock moves; a delay that began after the jump would
    // not have run out.
    ASSERT_TRUE(spinUntil([&] { return fake.requests("PATCH", "/v1/agents/agt_1/permissions").size() == 1; }));
    clock.advance(1'000);
    ASSERT_TRUE(spinUntil([&] { return !permissions->editor()->saving("moment.comment"); }));
    // Asks for the row again rather than using the earlier pointer, as the list may have been
    // rebuilt.
    EXPECT_EQ(permissions->row("moment.comment")->stateText(), "Ask") << "refused: the earlier state again";
    EXPECT_FALSE(permissions->row("moment.comment")->saving());
    // Only the changed operation is sent, not the whole record.
    EXPECT_EQ(fake.lastRequest("PATCH", "/v1/agents/agt_1/permissions").body, R"({"moment.comment":"deny"})");
    EXPECT_FALSE(snack().isEmpty()) << "the error bar";

    // Allowing posts frees the audience toggles at once; the service's answer stays.
    permissions->editor()->changeState("moment.publish", "allow");
    EXPECT_TRUE(permissions->findChild<MomentAudienceBlock*>()->ownerFriendsRow()->interactive());
    ASSERT_TRUE(spinUntil([&] { return !permissions->editor()->saving("moment.publish"); }));
    EXPECT_EQ(permissions->row("moment.publish")->stateText(), "Allow");
}

TEST_F(AgentPermissionPageTest, AFailedLoadShowsTheErrorInPlaceOfTheList)
{
    fake.rest("GET", "/agents/agt_1/permissions").reply(FakeResponse::error(40300, "no access"));
    // Built directly, because openFromManagement() waits for a record and this load brings none.
    // It is also the simplest way to give the page an empty back action.
    auto* permissions = new AgentPermissionPage(*scope, "agt_1", [] {}, page);
    page->layout()->addWidget(permissions);
    ASSERT_TRUE(spinUntil([&] { return !permissions->editor()->loading(); }));
    auto* error = permissions->findChild<QLabel*>("agent-permission-error");
    ASSERT_NE(error, nullptr);
    EXPECT_FALSE(error->text().isEmpty());
    // Without a record there are no rows, so a state that was never loaded cannot be changed by a
    // tap.
    EXPECT_EQ(permissions->row("friend.add"), nullptr);
}

} // namespace
