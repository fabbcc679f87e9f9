// The full-screen management page: the bar's Save and QR actions, a save that closes the page
// (also when nothing changed), the whole id, and the deletion of the platform account.
#include "app/features/agents_cloud/presentation/management/agent_manage_mobile_page.h"

#include "app/core/widgets/shared/option_controls.h"
#include "app/features/agents_cloud/presentation/management/agent_mobile_rows.h"
#include "tests/app/features/agents_cloud/presentation/management/agent_manage_fixture.h"
#include "tests/support/run_task.h"

#include <QLineEdit>

using testsupport::FakeResponse;
using testsupport::spinUntil;

namespace {

// Drives the full-screen management page against scripted service replies and judges it by its
// widgets, the recorded requests and a close counter. Each test scripts its replies first and then
// calls build(), which puts the page into the fixture's host layout and lets it settle. After that
// the test works through the page's own methods. The close callback only counts, so the page
// object outlives a close and one test can go on to further saves.
class AgentManageMobileTest : public AgentManageFixture {
protected:
    AgentManageMobilePage* build(AgentInfo info)
    {
        // The second callback receives a page opened from this one and lays it out in the same
        // host, beside this page rather than in place of it.
        auto* p = new AgentManageMobilePage(*scope, info.id, info, [this] { ++closes; }, [this](QWidget* above) {
            page->layout()->addWidget(above);
            above->show();
        }, page);
        page->layout()->addWidget(p);
        p->show();
        settle();
        return p;
    }
    static bool has(QWidget* w, const char* name) { return w->findChild<QWidget*>(QString::fromLatin1(name)) != nullptr; }
    int closes = 0;
};

TEST_F(AgentManageMobileTest, TheBarSwapsQrForSaveWhileTheNameIsEdited)
{
    serveAgent({{"id", "agt_1"}, {"user_id", "u_agt"}, {"nickname", "Nova"}});
    AgentInfo info = agent();
    info.behavior = QStringLiteral("Be brief.");
    info.id = QStringLiteral("agt_0123456789abcdef");
    // The detail request for the long id fails, so the behavior text and the id checked below must
    // come from the AgentInfo handed to the page.
    fake.rest("GET", "/agents/agt_0123456789abcdef").reply(FakeResponse::error(40400, "gone"));
    AgentManageMobilePage* p = build(info);
    EXPECT_EQ(p->behaviorText(), "Be brief.") << "shown before any detail";
    EXPECT_EQ(p->findChild<AgentInfoRow*>("agent-manage-mobile-id")->valueText(), "agt_0123456789abcdef");
    EXPECT_TRUE(has(p, "agent-manage-mobile-qr"));
    EXPECT_FALSE(has(p, "agent-manage-mobile-save"));
    p->nameField()->setText("Vega");
    settle();
    EXPECT_TRUE(has(p, "agent-manage-mobile-save"));
    EXPECT_FALSE(has(p, "agent-manage-mobile-qr"));
    // Typing the first name again brings the QR action back without any save.
    p->nameField()->setText("Nova");
    settle();
    EXPECT_TRUE(has(p, "agent-manage-mobile-qr"));
    saveScreen(*p, "mobile");
}

TEST_F(AgentManageMobileTest, SavingClosesThePageAndAFailedSaveKeepsItOpen)
{
    serveAgent({{"id", "agt_1"}, {"user_id", "u_agt"}, {"nickname", "Nova"}});
    // Replies are used in order: the first PATCH fails, the second succeeds. The unchanged save
    // must send none, or it would use up the failure.
    fake.rest("PATCH", "/agents/agt_1").replies({FakeResponse::error(50000, "down"), FakeResponse::ok()});
    AgentManageMobilePage* p = build(agent());
    p->save();
    EXPECT_EQ(closes, 1) << "nothing changed: it only closes";
    EXPECT_TRUE(fake.requests("PATCH", "/v1/agents/agt_1").empty());

    p->nameField()->setText("Vega");
    p->save();
    // The counter is already 1 from the unchanged save, so only the end of saving shows that the
    // failure was handled.
    ASSERT_TRUE(spinUntil([&] { return !p->saving(); }));
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(snack(), "Couldn't update nickname");
    p->save();
    ASSERT_TRUE(spinUntil([&] { return closes == 2; }));
    EXPECT_EQ(fake.requests("PATCH", "/v1/agents/agt_1").back().json(), (Json{{"nickname", "Vega"}}));
}

TEST_F(AgentManageMobileTest, DeletingThePlatformAccountClosesThePage)
{
    serveAgent({{"id", "agt_1"}, {"user_id", "u_agt"}, {"nickname", "Nova"}});
    // The cancelled question must not reach the service, so the first confirmed deletion meets the
    // error and the second one succeeds.
    fake.rest("DELETE", "/agents/agt_1").replies({FakeResponse::error(50000, "down"), FakeResponse::ok()});
    AgentManageMobilePage* p = build(agent());
    p->deleteAgent();
    answerDialog("Cancel");
    EXPECT_TRUE(fake.requests("DELETE", "/v1/agents/agt_1").empty());
    p->deleteAgent();
    answerDialog("Delete");
    ASSERT_TRUE(spinUntil([&] { return snack() == "Couldn't delete Agent platform account"; }));
    EXPECT_EQ(closes, 0);
    EXPECT_FALSE(p->deleting());
    p->deleteAgent();
    answerDialog("Delete");
    ASSERT_TRUE(spinUntil([&] { return closes == 1; }));
    // Two deletions were confirmed but one removal is recorded, so the failed attempt added none.
    EXPECT_EQ(zandelRemovals.size(), 1);
}

} // namespace
