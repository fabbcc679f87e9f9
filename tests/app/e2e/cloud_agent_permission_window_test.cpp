// A cloud agent's gated action answered in its owner's chat room, in a real window under Xvfb
// against the local chat service: the agent posts a moment while its permission asks first,
// the owner's room shows the request's card, the owner allows (or denies) on it, and the
// service carries the action out and tells the agent in their conversation. The test runs
// itself again on the private X server; with HALVORN_SCREENS_DIR set the card is saved there.
#include "app/core/network/api_client.h"
#include "app/features/agents_cloud/data/agent_repository.h"
#include "app/features/agents_cloud/presentation/permission_request_card.h"
#include "app/features/chat/presentation/room/chat_room_page.h"
#include "tests/app/e2e/two_clients_fixture.h"
#include "tests/support/fake_service/fake_api_config.h"
#include "tests/support/run_task.h"
#include "tests/support/x_server_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>

using namespace testsupport;

namespace {

const char* const kPermissionWindowChild = "HALVORN_PERMISSION_WINDOW_CHILD";

TEST(CloudAgentPermissionWindowTest, RunsOnAPrivateXServer)
{
    runOnPrivateXServer(kPermissionWindowChild, "CloudAgentPermissionRoomTest.*", {"Xvfb", "openbox"});
}

class CloudAgentPermissionRoomTest : public TwoClientsFixture {
protected:
    void SetUp() override
    {
        if (!onPrivateXServer(kPermissionWindowChild))
            GTEST_SKIP() << "runs on the private X server only";
    }
    // The owner mints a code and the outside agent activates its account with it.
    void pairAgent()
    {
        owner = &signIn("+15551230021", "d-owner");
        const Json code = runTask(owner->api()->post("/agents/connect-codes"));
        const Json activated = runTask(owner->api()->post(
            "/agents/connect", Json{{"code", code["data"]["code"]}, {"platform", "openclaw"}, {"type", "openclaw"}}));
        agentId = QString::fromStdString(activated["data"]["agent"]["id"].get<std::string>());
        agentUserId = QString::fromStdString(activated["data"]["agent"]["user_id"].get<std::string>());
        conversationId = QString::fromStdString(activated["data"]["conversation"]["id"].get<std::string>());
        runTask(agentSecure.write("access_token", QString::fromStdString(activated["data"]["access_token"].get<std::string>())));
        agentApi = std::make_shared<ApiClient>(
            agentSecure, agentPrefs, [](QString) -> Task<void> { co_return; }, [] {}, apiConfigFor(fake));
        auto rename = owner->scope->read(agentRepositoryProvider)->updateAgent(agentId, {.name = QStringLiteral("Scout")});
        runTask(std::move(rename));
    }
    // The agent's own post; the service's envelope code when it refuses.
    int64_t agentPosts(const QString& text)
    {
        try {
            runTask(agentApi->post("/moments", Json{{"text", text.toStdString()}}));
            return 0;
        } catch (const ApiException& e) {
            return e.code();
        }
    }
    int agentMoments(const QString& text)
    {
        const Json list = runTask(agentApi->get("/moments"));
        int n = 0;
        for (const Json& m : list["data"]["moments"])
            if (m.value("text", "") == text.toStdString()) ++n;
        return n;
    }
    // The permission results the agent finds in its conversation with the owner.
    QStringList agentResults()
    {
        QStringList out;
        for (const Json& frame : service.storedFrames(conversationId)) {
            const Json* meta = json::find(frame["payload"], "metadata");
            if (meta && meta->value("kind", "") == "permission_result") out << QString::fromStdString(meta->value("outcome", ""));
        }
        return out;
    }
    PermissionRequestCard* waitForCard(QWidget& room)
    {
        PermissionRequestCard* card = nullptr;
        spinUntil([&] {
            const auto cards = room.findChildren<PermissionRequestCard*>();
            card = cards.isEmpty() ? nullptr : cards.front();
            return card && card->isVisible();
        }, 30'000);
        return card;
    }
    bool cardGone(QWidget& room)
    {
        return spinUntil([&] {
            for (PermissionRequestCard* c : room.findChildren<PermissionRequestCard*>())
                if (c->isVisible()) return false;
            return true;
        }, 30'000);
    }
    void saveScreen(QWidget& w, const QString& name)
    {
        const QString dir = qEnvironmentVariable("HALVORN_SCREENS_DIR");
        if (dir.isEmpty()) return;
        QDir().mkpath(dir);
        spinUntil([] { return false; }, 300);
        const QPoint at = w.mapToGlobal(QPoint(0, 0));
        w.screen()->grabWindow(0, at.x(), at.y(), w.width(), w.height()).save(dir + "/" + name + ".png");
    }

    Client* owner = nullptr;
    QString agentId;
    QString agentUserId;
    QString conversationId;
    MemorySecureStore agentSecure;
    PreferenceStore agentPrefs{home.file("agent-prefs.ini")};
    std::shared_ptr<ApiClient> agentApi;
};

TEST_F(CloudAgentPermissionRoomTest, AGatedActionIsAllowedOrDeniedOnTheCardInTheOwnersRoom)
{
    pairAgent();
    ChatRoomArgs args;
    args.sessionId = conversationId;
    args.name = QStringLiteral("Scout");
    args.isAgent = true;
    args.peerId = agentUserId;
    ChatRoomPage room(*owner->scope, nullptr, args);
    room.resize(720, 640);
    room.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&room));

    // Asked: the service holds the post and the owner's room shows the request.
    EXPECT_EQ(agentPosts("Sunset at the pier"), 21001);
    PermissionRequestCard* card = waitForCard(room);
    ASSERT_NE(card, nullptr) << "the owner's room shows the request";
    EXPECT_EQ(card->request().agentId, agentId);
    EXPECT_EQ(card->findChild<QLabel*>("perm-header")->text(), "Scout requests");
    EXPECT_EQ(card->findChild<QLabel*>("perm-operation")->text(), "Post moment");
    EXPECT_EQ(card->findChild<QLabel*>("perm-target")->text(), "Sunset at the pier");
    EXPECT_EQ(card->findChild<QLabel*>("perm-countdown")->text(), "300s");
    saveScreen(room, "cloud-agents-permission-card");

    QTest::mouseClick(card->findChild<QPushButton*>("perm-allow-once"), Qt::LeftButton);
    ASSERT_TRUE(cardGone(room));
    ASSERT_TRUE(spinUntil([&] { return agentResults() == QStringList{"allowed"}; }, 30'000)) << agentResults().join(',').toStdString();
    EXPECT_EQ(agentMoments("Sunset at the pier"), 1) << "the service carried the post out";

    // Denied on the card: the agent is told, nothing is posted.
    EXPECT_EQ(agentPosts("Another one"), 21001);
    card = waitForCard(room);
    ASSERT_NE(card, nullptr);
    QTest::mouseClick(card->findChild<QPushButton*>("perm-deny"), Qt::LeftButton);
    ASSERT_TRUE(cardGone(room));
    ASSERT_TRUE(spinUntil([&] { return agentResults() == QStringList({"allowed", "denied"}); }, 30'000));
    EXPECT_EQ(agentMoments("Another one"), 0);

    // Denied as the state: refused at once, no card.
    const QMap<QString, QString> deny{{"moment.publish", "deny"}};
    auto patch = owner->scope->read(agentRepositoryProvider)->patchPermissions(agentId, deny);
    EXPECT_EQ(runTask(std::move(patch)).stateOf("moment.publish"), "deny");
    EXPECT_EQ(agentPosts("Third"), 21003);
    spinUntil([] { return false; }, 300);
    EXPECT_TRUE(cardGone(room));
}

} // namespace
