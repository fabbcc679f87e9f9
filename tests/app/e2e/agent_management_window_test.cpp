// An agent's management page in a real window under Xvfb against the local chat service: the
// owner pairs an outside agent, opens its page the way the conversation launcher's tile does
// (from the agent's profile), types a new nickname, saves, and finds the new name in the list
// of their agents. With HALVORN_SCREENS_DIR set the page is saved there.
#include "app/core/network/api_client.h"
#include "app/core/providers/user_cache.h"
#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/features/agents_cloud/data/agent_repository.h"
#include "app/features/agents_cloud/logic/agent_manage_opener.h"
#include "app/features/agents_cloud/logic/my_agents_notifier.h"
#include "app/features/agents_cloud/presentation/management/agent_manage_page.h"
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

const char* const kAgentManageWindowChild = "HALVORN_AGENT_MANAGE_WINDOW_CHILD";

TEST(AgentManagementWindowTest, RunsOnAPrivateXServer)
{
    runOnPrivateXServer(kAgentManageWindowChild, "AgentManagementRealWindowTest.*", {"Xvfb", "openbox"});
}

class AgentManagementRealWindowTest : public TwoClientsFixture {
protected:
    void SetUp() override
    {
        if (!onPrivateXServer(kAgentManageWindowChild)) GTEST_SKIP() << "runs on the private X server only";
    }
    QStringList myAgentNames(Client& c)
    {
        QStringList out;
        if (const auto agents = c.scope->read(myAgentsProvider); const AgentList* list = agents.valueOrNull())
            for (const AgentInfo& a : *list) out << a.nickname;
        return out;
    }
};

TEST_F(AgentManagementRealWindowTest, TheOwnerRenamesTheirAgentOnItsPage)
{
    Client& owner = signIn("+15551230061", "d-owner-manage");
    const Json code = runTask(owner.api()->post("/agents/connect-codes"));
    const Json activated = runTask(owner.api()->post(
        "/agents/connect", Json{{"code", code["data"]["code"]}, {"platform", "openclaw"}, {"type", "openclaw"}}));
    const QString agentId = QString::fromStdString(activated["data"]["agent"]["id"].get<std::string>());
    const QString agentUserId = QString::fromStdString(activated["data"]["agent"]["user_id"].get<std::string>());
    runTask(owner.scope->read(agentRepositoryProvider)->updateAgent(agentId, {.name = QStringLiteral("Scout")}));
    owner.keep.push_back(owner.scope->listen(myAgentsProvider, [](const auto&) {}));
    runTask(owner.scope->read(myAgentsProvider.notifier)->load());
    ASSERT_EQ(myAgentNames(owner), QStringList{"Scout"});

    QWidget window;
    window.resize(900, 760);
    auto* column = new QVBoxLayout(&window);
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
    fireAndForget("test.manage", [](AgentManageOpener o, QPointer<QWidget> where, UserProfile p, std::shared_ptr<bool> done) -> Task<void> {
        auto shown = o.openForProfile(where, std::move(p));
        co_await std::move(shown);
        *done = true;
    }(opener, host, profile, closed));

    AgentManagePage* page = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (page = window.findChild<AgentManagePage*>()) && page->isVisible(); }, 30'000));
    QLineEdit* name = page->nameField();
    ASSERT_TRUE(spinUntil([&] { return name->text() == "Scout"; }, 10'000));
    name->setFocus();
    QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(name, "Ranger");
    AppButton* save = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (save = page->findChild<AppButton*>("agent-manage-save")) && save->isVisible(); }, 10'000))
        << "the footer shows while edited";
    const QString screens = qEnvironmentVariable("HALVORN_SCREENS_DIR");
    if (!screens.isEmpty()) {
        QDir().mkpath(screens);
        spinUntil([] { return false; }, 300);
        const QPoint at = window.mapToGlobal(QPoint(0, 0));
        window.screen()->grabWindow(0, at.x(), at.y(), window.width(), window.height()).save(screens + "/agent-management-window.png");
    }
    // The page rebuilds as the agent's profile and details arrive: take the button shown now.
    save = page->findChild<AppButton*>("agent-manage-save");
    ASSERT_NE(save, nullptr);
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return myAgentNames(owner) == QStringList{"Ranger"}; }, 30'000)) << myAgentNames(owner).join(',').toStdString();
    EXPECT_FALSE(page->isDirty());
    EXPECT_EQ(page->displayName(), "Ranger");
    if (DesktopModalSheet* sheet = DesktopModalSheet::of(page)) sheet->closeWith();
    ASSERT_TRUE(spinUntil([&] { return *closed; }, 10'000));
}

} // namespace
