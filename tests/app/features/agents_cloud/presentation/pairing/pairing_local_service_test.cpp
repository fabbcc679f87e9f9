// The pairing statuses of the local chat service, with a stand-in outside agent on loopback:
// a connect code turns "paired" once the agent activates with it, and an agent image's
// instance runs and then pairs on its own.
#include "platform/http/http_client.h"
#include "tests/support/fake_service/local_service.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

class PairingLocalServiceTest : public ::testing::Test {
protected:
    // Runs one request to its end and hands back only the "data" part of the reply. A body that is
    // not JSON turns into a null value, so the error shows up at the caller's check rather than
    // here.
    Json call(const QByteArray& method, const QString& path, const Json& body, const QString& token = {})
    {
        // The body is dropped for a GET, which is why those calls pass {} in its place.
        HttpRequestOptions r = method == "GET" ? HttpRequestOptions::get(path) : HttpRequestOptions::withJson(method, path, body);
        if (!token.isEmpty()) r.headers.set("Authorization", "Bearer " + token.toUtf8());
        return runTask(http.send(std::move(r))).json().value_or(Json())["data"];
    }
    // Signs the owner in by phone. The send has to come first, since the code read back in the
    // second call only exists once the service has issued one for that number.
    void SetUp() override
    {
        call("POST", "/auth/sms/send", {{"phone", "+15550100031"}});
        const Json session = call("POST", "/auth/sms/verify",
                                  {{"phone", "+15550100031"}, {"code", service.lastCode("+15550100031")->toStdString()}});
        ownerToken = QString::fromStdString(session["access_token"].get<std::string>());
    }

    // The order matters: the service and the client are both built from the fake, and are
    // destroyed before it.
    testsupport::FakeChatService fake;
    testsupport::LocalChatService service{fake};
    HttpClient http{{.baseUrl = fake.baseUrl()}};
    QString ownerToken;
};

TEST_F(PairingLocalServiceTest, ACodeTurnsPairedOnceTheOutsideAgentActivatesWithIt)
{
    const std::string code = call("POST", "/agents/connect-codes", Json::object(), ownerToken)["code"].get<std::string>();
    const QString statusPath = "/agents/connect-codes/" + QString::fromStdString(code);
    EXPECT_EQ(call("GET", statusPath, {}, ownerToken)["status"], "pending");
    // No token is passed, so the agent identifies itself by the code alone.
    const Json activated = call("POST", "/agents/connect", {{"code", code}, {"platform", "openclaw"}});
    ASSERT_TRUE(activated.contains("access_token"));
    const Json status = call("GET", statusPath, {}, ownerToken);
    EXPECT_EQ(status["status"], "paired");
    EXPECT_EQ(status["agent_id"], activated["agent"]["id"]);
    EXPECT_EQ(status["conversation_id"], activated["conversation"]["id"]);
}

TEST_F(PairingLocalServiceTest, AnImageInstanceRunsAndThenPairsWithItsOwner)
{
    const std::string name =
        call("POST", "/agents/images", {{"share_code", "SHARE1"}, {"display_name", "Helper"}}, ownerToken)["name"].get<std::string>();
    const QString path = "/agents/images/" + QString::fromStdString(name);
    // Nothing but these four reads moves the test along, so their order is part of the check:
    // starting, not paired, running, paired.
    EXPECT_EQ(call("GET", path, {}, ownerToken)["current_state"], "starting");
    EXPECT_EQ(call("GET", path + "/pairing", {}, ownerToken)["paired"], false);
    EXPECT_EQ(call("GET", path, {}, ownerToken)["current_state"], "running");
    const Json paired = call("GET", path + "/pairing", {}, ownerToken);
    EXPECT_EQ(paired["paired"], true);
    // Stops here if pairing gave no conversation, before the agent is looked up.
    ASSERT_TRUE(paired["conversation_id"].is_string());
    const Json agent = call("GET", "/agents/" + QString::fromStdString(paired["agent_id"].get<std::string>()), {}, ownerToken);
    EXPECT_TRUE(agent["agent"]["user_id"].is_string());
}

} // namespace
