// An agent's management page in a real window under Xvfb against the local chat service: the
// owner pairs an outside agent, opens its page the way the conversation launcher's tile does
// (from the agent's profile), types a new nickname, saves, and finds the new name in the list
// of their agents; and the full-screen route "/agents/<id>/manage", whose Permissions row opens
// the permissions page, where a state chosen in the row's sheet reaches the service. With
// HALVORN_SCREENS_DIR set the pages are saved there.
#include "app/core/network/api_client.h"
#include "app/core/providers/user_cache.h"
#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/features/agents_cloud/data/agent_repository.h"
#include "app/features/agents_cloud/logic/agent_manage_opener.h"
#include "app/features/agents_cloud/logic/my_agents_notifier.h"
#include "app/core/router/app_router.h"
#include "app/core/router/router_view.h"
#include "app/core/widgets/shared/app_action_sheet.h"
#include "app/features/agents_cloud/presentation/agent_permission_page.h"
#include "app/features/agents_cloud/presentation/agent_permissions_editor.h"
#include "app/features/agents_cloud/presentation/management/agent_manage_mobile_page.h"
#include "app/features/agents_cloud/presentation/management/agent_manage_page.h"
#include "app/features/agents_cloud/presentation/management/agent_manage_routes.h"
#include "app/features/agents_cloud/presentation/management/agent_mobile_rows.h"
#include "platform/async/fire_and_forget.h"
#include "platform/widgets/snack_host.h"
#include "tests/app/e2e/two_clients_fixture.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

using namespace testsupport;

namespace {

// A plain test starts the window suite again on a private X server, and the suite's fixture skips
// itself anywhere else; this variable name is the signal the two share. Each window test signs in
// an owner, pairs an agent over the HTTP API and then drives the widgets with synthetic Qt events.
// Pages, profiles and saves arrive asynchronously, so nearly every step polls with spinUntil
// before it touches a widget. The outcome is read back from somewhere other than the control that
// was driven: the owner's agent list in one test, the service's permissions answer in the other.
const char* const kAgentManageWindowChild = "HALVORN_AGENT_MANAGE_WINDOW_CHILD";

// The filter has to match the name of the fixture class below, or the child run would find no
// window test to execute.
TEST(AgentManagementWindowTest, RunsOnAPrivateXServer)
{
    runOnPrivateXServer(kAgentManageWindowChild, "AgentManagementRealWindowTest.*", {"Xvfb", "openbox"});
}

class AgentManagementRealWindowTest : public TwoClientsFixture {
protected:
    // Skipping in SetUp keeps the test body from running, so an ordinary run never opens these
    // windows on the current display.
    void SetUp() override
    {
        if (!onPrivateXServer(kAgentManageWindowChild)) GTEST_SKIP() << "runs on the private X server only";
    }
    // A paired agent of the owner's, named and in the owner's list.
    QString pairAgent(Client& owner, const QString& name, QString* userId = nullptr)
    {
        // The owner's client makes both calls: it mints a connect code, then redeems it as the
        // outside agent would. The answer carries two ids that are not interchangeable: "id"
        // addresses the agent in the /agents routes, while "user_id" is its account, used for the
        // profile lookup.
        const Json code = runTask(owner.api()->post("/agents/connect-codes"));
        const Json activated = runTask(owner.api()->post(
            "/agents/connect", Json{{"code", code["data"]["code"]}, {"platform", "openclaw"}, {"type", "openclaw"}}));
        const QString agentId = QString::fromStdString(activated["data"]["agent"]["id"].get<std::string>());
        if (userId) *userId = QString::fromStdString(activated["data"]["agent"]["user_id"].get<std::string>());
        runTask(owner.scope->read(agentRepositoryProvider)->updateAgent(agentId, {.name = name}));
        // The subscription is stored in owner.keep, so it outlives this function and the list is
        // still observed when myAgentNames reads it later.
        owner.keep.push_back(owner.scope->listen(myAgentsProvider, [](const auto&) {}));
        // The load comes after the rename and is run to its end, so a caller can check the list
        // for the new name straight away.
        runTask(owner.scope->read(myAgentsProvider.notifier)->load());
        return agentId;
    }
    static void saveWindow(QWidget& window, const QString& name)
    {
        const QString screens = qEnvironmentVariable("HALVORN_SCREENS_DIR");
        if (screens.isEmpty()) return;
        QDir().mkpath(screens);
        // The predicate never holds, so this is simply a 300 ms wait for pending painting to reach
        // the screen. It comes after the early return, so runs that save no pictures don't pay for
        // it.
        spinUntil([] { return false; }, 300);
        // Window id 0 grabs the screen itself, so the crop rectangle has to be given in global
        // coordinates; whatever lies over the window is in the picture too.
        const QPoint at = window.mapToGlobal(QPoint(0, 0));
        window.screen()->grabWindow(0, at.x(), at.y(), window.width(), window.height()).save(screens + "/" + name + ".png");
    }
    QStringList myAgentNames(Client& c)
    {
        QStringList out;
        // The value is held in the if statement so that the list pointer stays valid through the
        // loop. With no value to read the result is empty, which a polling caller takes as "not
        // yet".
        if (const auto agents = c.scope->read(myAgentsProvider); const AgentList* list = agents.valueOrNull())
            for (const AgentInfo& a : *list) out << a.nickname;
        return out;
    }
};

TEST_F(AgentManagementRealWindowTest, TheOwnerRenamesTheirAgentOnItsPage)
{
    Client& owner = signIn("+15551230061", "d-owner-manage");
    QString agentUserId;
    const QString agentId = pairAgent(owner, QStringLiteral("Scout"), &agentUserId);
    ASSERT_EQ(myAgentNames(owner), QStringList{"Scout"});

    QWidget window;
    window.resize(900, 760);
    auto* column = new QVBoxLayout(&window);
    // This inner widget both carries the snack host and is handed to the opener below as the place
    // to open the page from.
    auto* host = new QWidget(&window);
    column->addWidget(host);
    SnackHost::install(host);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // The launcher's tile hands over the peer's profile as the user cache has it.
    const SessionPeer peer = runTask(owner.scope->read(userCacheProvider)->getOrFetch(agentUserId));
    UserProfile profile;
    profile.id = agentUserId;
    profile.name = peer.name;
    profile.type = QStringLiteral("agent");
    profile.agentId = agentId;
    const AgentManageOpener opener = owner.scope->read(agentManageOpenerProvider);
    ASSERT_TRUE(opener.openForProfile) << "the application binds the opener";
    auto closed = std::make_shared<bool>(false);
    // The coroutine takes everything as parameters because those are copied into its frame, while
    // captures would die with the temporary lambda at the end of this statement. The flag is
    // shared for the same reason: the coroutine may still be suspended when a failed assertion
    // leaves the test.
    fireAndForget("test.manage", [](AgentManageOpener o, QPointer<QWidget> where, UserProfile p, std::shared_ptr<bool> done) -> Task<void> {
        auto shown = o.openForProfile(where, std::move(p));
        co_await std::move(shown);
        *done = true;
    }(opener, host, profile, closed));

    AgentManagePage* page = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (page = window.findChild<AgentManagePage*>()) && page->isVisible(); }, 30'000));
    QLineEdit* name = page->nameField();
    // The page is visible before its data is there, so the edit waits until the field holds the
    // loaded name.
    ASSERT_TRUE(spinUntil([&] { return name->text() == "Scout"; }, 10'000));
    name->setFocus();
    // Selecting everything first makes the typed text replace the old name; otherwise the field
    // could end up as "ScoutRanger".
    QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(name, "Ranger");
    AppButton* save = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (save = page->findChild<AppButton*>("agent-manage-save")) && save->isVisible(); }, 10'000))
        << "the footer shows while edited";
    saveWindow(window, "agent-management-window");
    // The page rebuilds as the agent's profile and details arrive: take the button shown now.
    save = page->findChild<AppButton*>("agent-manage-save");
    ASSERT_NE(save, nullptr);
    QTest::mouseClick(save, Qt::LeftButton);
    // Waiting on the owner's list puts the two checks below after the new name has arrived there,
    // not merely after the click.
    ASSERT_TRUE(spinUntil([&] { return myAgentNames(owner) == QStringList{"Ranger"}; }, 30'000)) << myAgentNames(owner).join(',').toStdString();
    EXPECT_FALSE(page->isDirty());
    EXPECT_EQ(page->displayName(), "Ranger");
    // Closing the sheet lets the openForProfile task finish and set the flag. Waiting for that
    // keeps the coroutine from outliving the window and host, which are locals of this test.
    if (DesktopModalSheet* sheet = DesktopModalSheet::of(page)) sheet->closeWith();
    ASSERT_TRUE(spinUntil([&] { return *closed; }, 10'000));
}

TEST_F(AgentManagementRealWindowTest, TheFullScreenRoutesPermissionsRowOpensThePageAndAChosenStateIsStored)
{
    Client& owner = signIn("+15551230062", "d-owner-perms");
    const QString agentId = pairAgent(owner, QStringLiteral("Scout"));
    // Each call asks the service afresh. An operation missing from the answer reads as "ask", so
    // this can't tell an unset state from a stored "ask".
    auto permissionOf = [&](const char* operation) {
        const Json answer = runTask(owner.api()->get("/agents/" + agentId + "/permissions"));
        return answer["data"].value(operation, std::string("ask"));
    };
    ASSERT_EQ(permissionOf("friend.add"), "ask") << "an unset state asks";

    // The route as the application's router shows it, in a phone-sized window.
    RoutePages pages;
    addAgentManagePages(pages, *owner.scope);
    auto router = std::make_shared<AppRouter>(*owner.scope, owner.scope->read(authChangeNotifierProvider),
                                              "/agents/" + agentId + "/manage");
    RouterView window(router, pages);
    window.resize(420, 820);
    SnackHost::install(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The router starts on this path; checking it again once the window is up makes a redirect
    // fail here instead of as a missing row later.
    ASSERT_EQ(router->path(), "/agents/" + agentId + "/manage");

    AgentInfoRow* row = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        row = window.findChild<AgentInfoRow*>("agent-manage-mobile-permissions");
        return row && row->isVisible();
    }, 30'000)) << "the management page shows its Permissions row";
    AgentManageMobilePage* manage = window.findChild<AgentManageMobilePage*>();
    ASSERT_NE(manage, nullptr);
    ASSERT_TRUE(spinUntil([&] { return manage->displayName() == "Scout"; }, 10'000));
    saveWindow(window, "agent-management-mobile-window");
    // The page rebuilds as the agent's details arrive: take the row shown now.
    row = window.findChild<AgentInfoRow*>("agent-manage-mobile-permissions");
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row, Qt::LeftButton);

    AgentPermissionPage* permissions = nullptr;
    // The wait includes the page's record, because the row's state text is read right after it.
    ASSERT_TRUE(spinUntil([&] {
        permissions = window.findChild<AgentPermissionPage*>();
        return permissions && permissions->isVisible() && permissions->record();
    }, 30'000)) << "the permissions page opens over the management page";
    // This relies on the management page staying alive, only hidden, beneath the permissions page.
    EXPECT_FALSE(manage->isVisible());
    ASSERT_NE(permissions->row("friend.add"), nullptr);
    EXPECT_EQ(permissions->row("friend.add")->stateText(), "Ask");
    saveWindow(window, "agent-management-permissions-mobile-window");

    // Allow through the row's sheet: shown at once, stored at the service.
    QTest::mouseClick(permissions->row("friend.add"), Qt::LeftButton);
    AppActionSheet* sheet = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (sheet = openAppActionSheet(permissions->window())) != nullptr; }, 10'000));
    ASSERT_EQ(sheet->rows().size(), 3);
    // The row is picked by position: the second of the three is the one that yields "allow" below,
    // so a new order in the sheet must be followed here.
    QTest::mouseClick(sheet->rows()[1], Qt::LeftButton);
    // The service is asked only once the editor has finished saving, since && stops at the first
    // false condition.
    ASSERT_TRUE(spinUntil([&] { return !permissions->editor()->saving("friend.add") && permissionOf("friend.add") == "allow"; }, 30'000));
    EXPECT_EQ(permissions->row("friend.add")->stateText(), "Allow");
}

} // namespace
