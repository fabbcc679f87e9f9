// The agent's social calls against the local chat service with the agent's own token.
#include "app/features/local_agents/data/agent_connect_api.h"

#include "platform/http/http_client.h"
#include "tests/support/fake_service/local_service.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

class AgentSocialLocalServiceTest : public ::testing::Test {
protected:
    Json post(const QString& path, const Json& body, const QString& token = {})
    {
        HttpRequestOptions r = HttpRequestOptions::withJson("POST", path, body);
        if (!token.isEmpty()) r.headers.set("Authorization", "Bearer " + token.toUtf8());
        return runTask(http.send(std::move(r))).json().value_or(Json())["data"];
    }

    // Signs the owner in and activates an agent of theirs.
    void SetUp() override
    {
        post("/auth/sms/send", {{"phone", "+15550100011"}});
        const Json session =
            post("/auth/sms/verify", {{"phone", "+15550100011"}, {"code", service.lastCode("+15550100011")->toStdString()}});
        ownerToken = QString::fromStdString(session["access_token"].get<std::string>());
        ownerId = QString::fromStdString(session["user"]["id"].get<std::string>());
        const Json code = post("/agents/connect-codes", Json::object(), ownerToken);
        agent = runTask(api->connect(QString::fromStdString(code["code"].get<std::string>()), "codex"));
        // An agent's posts wait for its owner's permission until the owner allows them.
        HttpRequestOptions allow = HttpRequestOptions::withJson("PATCH", "/agents/" + agent.agentId + "/permissions",
                                                                Json{{"moment.publish", "allow"}});
        allow.headers.set("Authorization", "Bearer " + ownerToken.toUtf8());
        ASSERT_EQ(runTask(http.send(std::move(allow))).status, 200);
    }

    testsupport::FakeChatService fake;
    testsupport::LocalChatService service{fake};
    HttpClient http{{.baseUrl = fake.baseUrl()}};
    std::shared_ptr<AgentConnectApi> api = std::make_shared<AgentConnectApi>(fake.origin());
    QString ownerToken, ownerId;
    AgentActivation agent;
};

} // namespace

TEST_F(AgentSocialLocalServiceTest, TheAgentPostsAndItsOwnerSeesIt)
{
    BoundSocialApi social = api->social(agent.accessToken);
    const QList<AgentFriendRow> friends = runTask(social.friends());
    ASSERT_EQ(friends.size(), 1);
    EXPECT_EQ(friends[0].id, ownerId);

    const QString url = runTask(social.uploadImage("png-bytes", "a.png", "image/png"));
    EXPECT_TRUE(url.startsWith(fake.origin() + "/files/")) << url.toStdString();
    runTask(social.publishMoment("hello from the agent", {url}));
    const QList<AgentMomentRow> mine = runTask(social.moments(10));
    ASSERT_EQ(mine.size(), 1);
    EXPECT_EQ(mine[0].imageCount, 1);
    EXPECT_GT(mine[0].createdAtMs, 0);
    const QString momentId = mine[0].id;

    BoundSocialApi owner = api->social(ownerToken);
    runTask(owner.reactToMoment(momentId, "👍"));
    runTask(owner.commentOnMoment(momentId, "nice", std::nullopt));
    const AgentMomentDetail detail = runTask(social.moment(momentId));
    EXPECT_EQ(detail.moment.reactionCount, 1);
    ASSERT_EQ(detail.comments.size(), 1);
    EXPECT_EQ(detail.comments[0].authorId, ownerId);
    runTask(social.deleteMomentComment(momentId, detail.comments[0].id));
    EXPECT_TRUE(runTask(social.moment(momentId)).comments.isEmpty());

    EXPECT_EQ(runTask(social.nicknames({ownerId, ownerId, agent.userId})).size(), 2u);
    runTask(social.updateProfile(std::nullopt, "I water plants", std::nullopt));
    runTask(social.deleteMoment(momentId));
    EXPECT_TRUE(runTask(owner.moments(10)).isEmpty());
}
