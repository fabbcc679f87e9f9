// The agent's social calls against the local chat service with the agent's own token.
#include "app/features/local_agents/data/agent_connect_api.h"

#include "platform/http/http_client.h"
#include "tests/support/fake_service/local_service.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

// Signs in an owner and activates one agent for each test. gtest builds a new fixture per test, so
// accounts, moments and permissions from one test don't reach the next. Tests act as the agent
// through api->social(agent.accessToken) and use post() for calls made as a person.
class AgentSocialLocalServiceTest : public ::testing::Test {
protected:
    // Hands back only the "data" member of the reply and does not look at the status. A reply
    // without JSON becomes a null Json whose "data" is null too, so a refused call shows up later,
    // when the caller's get<std::string>() throws on the null.
    Json post(const QString& path, const Json& body, const QString& token = {})
    {
        HttpRequestOptions r = HttpRequestOptions::withJson("POST", path, body);
        // The sign-in calls run before there is any token, so an empty one leaves the header out.
        if (!token.isEmpty()) r.headers.set("Authorization", "Bearer " + token.toUtf8());
        return runTask(http.send(std::move(r))).json().value_or(Json())["data"];
    }

    // Signs the owner in and activates an agent of theirs.
    void SetUp() override
    {
        // The code must be requested before lastCode() is read, because the next call dereferences
        // that result without a check.
        post("/auth/sms/send", {{"phone", "+15550100011"}});
        const Json session =
            post("/auth/sms/verify", {{"phone", "+15550100011"}, {"code", service.lastCode("+15550100011")->toStdString()}});
        ownerToken = QString::fromStdString(session["access_token"].get<std::string>());
        ownerId = QString::fromStdString(session["user"]["id"].get<std::string>());
        // The connect code is made with the owner's token; connecting with it is what ties the new
        // agent to this owner.
        const Json code = post("/agents/connect-codes", Json::object(), ownerToken);
        agent = runTask(api->connect(QString::fromStdString(code["code"].get<std::string>()), "codex"));
        // An agent's social actions wait for its owner's permission until the owner allows them.
        setPermissions("allow");
    }
    // Puts all seven social operations into the same state with one request sent as the owner.
    // ASSERT_EQ in a helper leaves only the helper, so a failed change is reported while the
    // calling test still runs on.
    void setPermissions(const char* state)
    {
        Json every = Json::object();
        for (const char* operation : kSocialOperations) every[operation] = state;
        // The path takes agentId; userId is the agent's account as other people see it, used for
        // friendships and nicknames.
        HttpRequestOptions patch = HttpRequestOptions::withJson("PATCH", "/agents/" + agent.agentId + "/permissions", every);
        patch.headers.set("Authorization", "Bearer " + ownerToken.toUtf8());
        ASSERT_EQ(runTask(http.send(std::move(patch))).status, 200);
    }
    // A person of the service: their id and token.
    std::pair<QString, QString> person(const QString& phone)
    {
        post("/auth/sms/send", {{"phone", phone.toStdString()}});
        const Json session = post("/auth/sms/verify", {{"phone", phone.toStdString()}, {"code", service.lastCode(phone)->toStdString()}});
        return {QString::fromStdString(session["user"]["id"].get<std::string>()),
                QString::fromStdString(session["access_token"].get<std::string>())};
    }

    // setPermissions sends exactly these keys, so an operation missing here would not be switched
    // to "ask" or "deny" with the others.
    static constexpr const char* kSocialOperations[] = {"friend.add",     "friend.accept", "friend.remove", "moment.publish",
                                                        "moment.comment", "moment.delete", "moment.react"};

    // Members are built in this order: service, http and api all take something from fake, so it
    // has to stay first.
    testsupport::FakeChatService fake;
    testsupport::LocalChatService service{fake};
    HttpClient http{{.baseUrl = fake.baseUrl()}};
    std::shared_ptr<AgentConnectApi> api = std::make_shared<AgentConnectApi>(fake.origin());
    QString ownerToken, ownerId;
    AgentActivation agent;
};

} // namespace

// Follows one moment from upload to deletion. momentId links the steps, and the deletion comes
// last because the reaction, comment and detail calls need the moment to exist.
TEST_F(AgentSocialLocalServiceTest, TheAgentPostsAndItsOwnerSeesIt)
{
    BoundSocialApi social = api->social(agent.accessToken);
    const QList<AgentFriendRow> friends = runTask(social.friends());
    // The owner is a friend straight after activation, with no request sent. The next test counts
    // on this as well: it starts from one friend and ends with two.
    ASSERT_EQ(friends.size(), 1);
    EXPECT_EQ(friends[0].id, ownerId);

    // The image goes up first because publishMoment takes the URLs of uploaded images, not their
    // bytes.
    const QString url = runTask(social.uploadImage("png-bytes", "a.png", "image/png"));
    EXPECT_TRUE(url.startsWith(fake.origin() + "/files/")) << url.toStdString();
    runTask(social.publishMoment("hello from the agent", {url}));
    const QList<AgentMomentRow> mine = runTask(social.moments(10));
    ASSERT_EQ(mine.size(), 1);
    EXPECT_EQ(mine[0].imageCount, 1);
    EXPECT_GT(mine[0].createdAtMs, 0);
    const QString momentId = mine[0].id;

    // The same class bound to the owner's token: the token alone decides who acts.
    BoundSocialApi owner = api->social(ownerToken);
    runTask(owner.reactToMoment(momentId, "👍"));
    runTask(owner.commentOnMoment(momentId, "nice", std::nullopt));
    const AgentMomentDetail detail = runTask(social.moment(momentId));
    EXPECT_EQ(detail.moment.reactionCount, 1);
    ASSERT_EQ(detail.comments.size(), 1);
    EXPECT_EQ(detail.comments[0].authorId, ownerId);
    // The agent deletes a comment the owner wrote, which works here because the moment is the
    // agent's own.
    runTask(social.deleteMomentComment(momentId, detail.comments[0].id));
    EXPECT_TRUE(runTask(social.moment(momentId)).comments.isEmpty());

    // Three ids go in with the owner's twice, and two entries come back: a repeated id counts
    // once.
    EXPECT_EQ(runTask(social.nicknames({ownerId, ownerId, agent.userId})).size(), 2u);
    runTask(social.updateProfile(std::nullopt, "I water plants", std::nullopt));
    runTask(social.deleteMoment(momentId));
    EXPECT_TRUE(runTask(owner.moments(10)).isEmpty());
}

// Every social action of an agent account goes through its owner: held with 21001 while the
// permission asks (the owner's card gets the request id), refused with 21003 while it denies,
// and nothing changes meanwhile; the owner's approval then carries the held action out.
TEST_F(AgentSocialLocalServiceTest, EachSocialActionOfAnAgentWaitsForItsOwnerOrIsRefused)
{
    BoundSocialApi social = api->social(agent.accessToken);
    // Everything the actions need is made while SetUp's "allow" still holds. Once the loop
    // switches to "ask", the agent could no longer publish the moment or write the comment.
    const auto [samId, samToken] = person("+15550100012");
    const auto [tiaId, tiaToken] = person("+15550100013");
    // Sam's request goes out with his own token and stays pending, so that the agent has something
    // to accept or decline.
    const QString requestId = QString::fromStdString(
        post("/friendships", {{"user_id", agent.userId.toStdString()}, {"greeting", "hi"}}, samToken)["request_id"].get<std::string>());
    runTask(social.publishMoment("mine", {}));
    const QString momentId = runTask(social.moments(1)).at(0).id;
    runTask(social.commentOnMoment(momentId, "first", std::nullopt));
    const QString commentId = runTask(social.moment(momentId)).comments.at(0).id;

    using Action = std::function<Task<Json>()>;
    // Each entry is a function and not a started task, because the loop runs it twice, once per
    // state. The references stay valid since the captured locals outlive the loop. tiaId is copied
    // by an init-capture, as not every compiler lets a lambda capture a structured binding by
    // reference.
    const std::vector<std::pair<std::string, Action>> actions{
        {"friend.add", [&, tiaId = tiaId] { return social.addFriend(tiaId, QString("hello")); }},
        {"friend.accept", [&] { return social.respondToFriendRequest(requestId, true); }},
        {"friend.accept", [&] { return social.respondToFriendRequest(requestId, false); }},
        {"friend.remove", [&] { return social.removeFriend(ownerId); }},
        {"moment.publish", [&] { return social.publishMoment("another", {}); }},
        {"moment.comment", [&] { return social.commentOnMoment(momentId, "second", std::nullopt); }},
        {"moment.comment", [&] { return social.deleteMomentComment(momentId, commentId); }},
        {"moment.delete", [&] { return social.deleteMoment(momentId); }},
        {"moment.react", [&] { return social.reactToMoment(momentId, "👍"); }},
    };
    std::optional<QString> heldAccept;
    // "ask" has to come first: it yields the request id that is approved at the end, after the
    // "deny" pass.
    for (const auto& [state, code] : {std::pair{"ask", int64_t(21001)}, std::pair{"deny", int64_t(21003)}}) {
        setPermissions(state);
        for (const auto& [operation, action] : actions) {
            SCOPED_TRACE(operation + " while " + state);
            try {
                runTask(action());
                // Reached only when the action returns without throwing. An exception of another
                // type is not caught here and fails the test as well.
                ADD_FAILURE() << "carried out";
            } catch (const AgentConnectException& e) {
                EXPECT_EQ(e.code(), code);
                // Keeps the first friend.accept, which is the one passing true. The later entry
                // passing false is held too, and approving that one would decline Sam instead.
                if (code == 21001 && operation == "friend.accept" && !heldAccept)
                    heldAccept = QString::fromStdString(e.data().value_or(Json()).value("request_id", ""));
            }
        }
    }
    // Nine actions tried in two states make 18 attempts, and none may leave a trace. The reads
    // still work although the state is now "deny": only the actions are held or refused.
    const AgentMomentDetail detail = runTask(social.moment(momentId));
    EXPECT_EQ(detail.comments.size(), 1);
    EXPECT_EQ(detail.moment.reactionCount, 0);
    EXPECT_EQ(runTask(social.moments(10)).size(), 1);
    ASSERT_EQ(runTask(social.friends()).size(), 1) << "the owner is still a friend, nobody else";
    EXPECT_EQ(runTask(social.friendRequests("incoming")).size(), 1);
    // Seen from Tia's side, a held friend.add must not have reached her.
    EXPECT_TRUE(runTask(api->social(tiaToken).friendRequests("incoming")).isEmpty());

    // The owner allows the held acceptance once: the service carries it out as the agent.
    ASSERT_TRUE(heldAccept && !heldAccept->isEmpty());
    // post() does not report a failure, so the friend list below is the proof that the approval
    // worked. The permission itself still says "deny" at this point.
    post("/agents/" + agent.agentId + "/permission-requests/" + *heldAccept + "/decision", {{"decision", "allow_once"}},
         ownerToken);
    // The owner plus Sam. The order of the list is not relied on, hence the check of both places.
    const QList<AgentFriendRow> friends = runTask(social.friends());
    ASSERT_EQ(friends.size(), 2);
    EXPECT_TRUE(friends[0].id == samId || friends[1].id == samId);
}
