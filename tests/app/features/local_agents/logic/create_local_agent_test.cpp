/*
 * Runs the creation of a local agent against a fake service: a connect code is minted with the
 * user's token, the code is exchanged for an agent account, the binding is stored, and the new
 * account is then renamed. The tests follow that order and check what remains when a step fails,
 * including the deletion of an account whose binding could not be saved. A machine channel service
 * may instead take over an identity that already exists for its scope, which skips minting and
 * activation.
 */
#include "app/features/local_agents/logic/create_local_agent.h"

#include "app/core/network/api_client.h"
#include "app/features/agents_cloud/data/agent_repository.h"
#include "app/features/local_agents/data/agent_connect_api.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "platform/log/logger.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "tests/support/fake_service/fake_api_config.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

using testsupport::FakeResponse;
using testsupport::runTask;

namespace {

// Members are built in the order they are declared, and that order matters: the repository and the
// connect API read the fake service's address, and the repository also takes the user store and
// the preferences.
class LocalAgentCreatorTest : public ::testing::Test {
protected:
    LocalAgentCreatorTest()
    {
        // Silences printed output for the test; the earlier hook is kept and put back by the
        // destructor, so later tests print as before.
        previousHook_ = setPrintHook([](const std::string&) {});
        // The token has to be stored before a code is minted, because it becomes the Bearer header
        // of that request.
        runTask(userSecure.write("access_token", "user-token"));
        runTask(agents->load());
        // Default replies for the successful path. A test replaces one by registering the same
        // route again. Routes are registered without the /v1 prefix, but recorded requests are
        // looked up with it.
        fake.rest("POST", "/agents/connect-codes").reply(FakeResponse::ok({{"code", "HC-1"}}));
        fake.rest("POST", "/agents/connect")
            .reply(FakeResponse::ok({{"agent", {{"id", "agt_1"}, {"user_id", "u_a"}, {"owner_id", "u1"}}},
                                     {"access_token", "at"}, {"refresh_token", "rt"}, {"conversation", {{"id", "c1"}}}}));
        fake.rest("PATCH", "/users/me").reply(FakeResponse::ok());
    }
    ~LocalAgentCreatorTest() override { setPrintHook(previousHook_); }

    LocalAgentBinding create(const QString& hostId, std::optional<QString> model = std::nullopt, const QString& nick = "Scout")
    {
        return runTask(creator().create(hostId, std::nullopt, std::move(model), nick, "2026-08-12T18:30:00", "/w/a"));
    }
    // Each call builds a new creator over the same agents notifier, so bindings from several
    // creations in one test add up.
    LocalAgentCreator creator(MachineChannelLookups lookups = {})
    {
        return LocalAgentCreator(repository, connectApi, agents, std::move(lookups));
    }

    testsupport::FakeChatService fake;
    testsupport::TempDir dir;
    MemorySecureStore userSecure;
    PreferenceStore prefs{dir.file("prefs.ini")};
    std::shared_ptr<AgentRepository> repository = std::make_shared<AgentRepository>(std::make_shared<ApiClient>(
        userSecure, prefs, [](QString) -> Task<void> { co_return; }, [] {}, testsupport::apiConfigFor(fake)));
    std::shared_ptr<AgentConnectApi> connectApi = std::make_shared<AgentConnectApi>(fake.origin());
    std::shared_ptr<MemorySecureStore> agentSecure = std::make_shared<MemorySecureStore>();
    // The folder comes from a callback into dir, which lets a test put an obstacle at "support"
    // before the first binding is written.
    std::shared_ptr<LocalAgentsNotifier> agents = std::make_shared<LocalAgentsNotifier>(
        std::make_shared<LocalAgentStore>(agentSecure, [this] { return dir.file("support"); }), true);

private:
    PrintHook previousHook_;
};

} // namespace

TEST_F(LocalAgentCreatorTest, MintsActivatesStoresThenRenames)
{
    // The blanks around the model name are trimmed, so the binding holds "opus".
    const LocalAgentBinding b = create("claude-code#2", "  opus  ");
    EXPECT_EQ(b.agentId, "agt_1");
    EXPECT_EQ(b.conversationId, "c1");
    EXPECT_EQ(b.hostId, "claude-code#2");
    EXPECT_EQ(b.model, QString("opus"));
    EXPECT_EQ(b.workspaceRoot, "");
    EXPECT_EQ(b.effort, std::nullopt);
    // Two identities are in play: the code is requested as the user, while the rename below goes
    // out with the agent's own token "at", since /users/me means whoever holds the token.
    EXPECT_EQ(fake.lastRequest("POST", "/v1/agents/connect-codes").headers.value("authorization"), "Bearer user-token");
    const Json activation = fake.lastRequest("POST", "/v1/agents/connect").json();
    EXPECT_EQ(activation["code"], "HC-1");
    EXPECT_EQ(activation["platform"], "claude-code#2");
    EXPECT_EQ(activation["type"], "halvbot");
    const auto rename = fake.lastRequest("PATCH", "/v1/users/me");
    EXPECT_EQ(rename.headers.value("authorization"), "Bearer at");
    EXPECT_EQ(rename.json()["nickname"], "Scout");
    EXPECT_EQ(agents->bindings(), QList<LocalAgentBinding>{b});
    EXPECT_EQ(agentSecure->entries().value("local_agent_access_token:agt_1"), "at");
}

TEST_F(LocalAgentCreatorTest, FailuresAndWhatTheyLeave)
{
    // By the time the rename runs the binding is already stored, so a 500 here costs the nickname
    // and not the agent.
    fake.rest("PATCH", "/users/me").reply(FakeResponse::error(500, "no"));
    EXPECT_EQ(create("codex", "   ").model, std::nullopt) << "blanks are no model, and a failed rename is ignored";
    EXPECT_EQ(agents->bindings().size(), 1);

    fake.clearRequests();
    create("codex", std::nullopt, "");
    EXPECT_TRUE(fake.requests("PATCH", "/v1/users/me").empty()) << "no name, no rename";

    // The code is still minted; the exchange fails, and the service's own message must reach the
    // caller unchanged.
    fake.rest("POST", "/agents/connect").reply(FakeResponse::error(10021, "connect code is not valid"));
    try {
        create("codex");
        ADD_FAILURE() << "activation failure must end the creation";
    } catch (const AgentConnectException& e) {
        EXPECT_EQ(e.msg(), "connect code is not valid");
    }
    // A successful reply with a blank code counts as a failure, before any activation is tried.
    fake.rest("POST", "/agents/connect-codes").reply(FakeResponse::ok({{"code", ""}}));
    try {
        create("codex");
        ADD_FAILURE();
    } catch (const AgentConnectException& e) {
        EXPECT_EQ(e.msg(), "server returned no connect code");
    }
    // The two successful creations both count, although the fake gave each the id agt_1; the two
    // failed ones added nothing.
    EXPECT_EQ(agents->bindings().size(), 2);
}

TEST_F(LocalAgentCreatorTest, AnAccountWhoseBindingCannotBeStoredIsDeletedAgain)
{
    fake.rest("DELETE", "/agents/*").reply(FakeResponse::ok());
    // A file where the agents' folder belongs: the binding cannot be written.
    QFile blocker(dir.file("support"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Activation succeeds and storing fails, so the account is deleted and the error still reaches
    // the caller. The rename comes after storing and is never reached.
    EXPECT_ANY_THROW(create("codex"));
    EXPECT_EQ(fake.requests("DELETE", "/v1/agents/agt_1").size(), 1u) << "the activated account is left without a binding";
    EXPECT_TRUE(agents->bindings().isEmpty());
    EXPECT_TRUE(fake.requests("PATCH", "/v1/users/me").empty()) << "a deleted account is not renamed";

    // The deletion failing too still reports the failed creation.
    fake.rest("DELETE", "/agents/*").reply(FakeResponse::error(500, "down"));
    EXPECT_ANY_THROW(create("codex"));
}

TEST_F(LocalAgentCreatorTest, AMachineChannelServiceReusesItsScopesIdentity)
{
    MachineChannelLookups lookups;
    lookups.declarations = []() -> Task<QList<DeclaredAgentService>> {
        // Both services belong to the scope "work"; they differ in the middle field, the run
        // command, which is empty for #2 and "run-it" for #3.
        co_return QList<DeclaredAgentService>{{"machine-channel#2", "", "work"}, {"machine-channel#3", "run-it", "work"}};
    };
    lookups.credentials = [](QString scope) -> Task<std::optional<ScopeAgentCredentials>> {
        if (scope != "work") co_return std::nullopt;
        co_return ScopeAgentCredentials{"agt_s", "u_s", "u1", "c_s", "at_s", "rt_s", "Worker"};
    };
    // Forgets requests made during setup, so that an empty list below speaks for this creation
    // alone.
    fake.clearRequests();
    const LocalAgentBinding b = runTask(creator(lookups).create("machine-channel#2", "p", "m", "Worker", "t", "/w/s"));
    EXPECT_EQ(b.agentId, "agt_s");
    EXPECT_EQ(b.accessToken, "at_s");
    // The profile "p" and model "m" were passed in but are dropped for a reused identity.
    EXPECT_EQ(b.hostProfile, std::nullopt);
    EXPECT_EQ(b.model, std::nullopt);
    // The requested name "Worker" equals the one in the scope's credentials, so no rename is
    // needed.
    EXPECT_TRUE(fake.requests().empty()) << "an unchanged name costs no request";

    EXPECT_EQ(runTask(creator(lookups).create("machine-channel#3", std::nullopt, std::nullopt, "", "t", "/w/r")).agentId,
              "agt_1") << "a service with its own run command gets an account of its own";

    try {
        // The default lookups offer no declarations, so the service cannot be matched and creation
        // stops with an explanation.
        runTask(creator().create("machine-channel#4", std::nullopt, std::nullopt, "", "t", "/w"));
        ADD_FAILURE();
    } catch (const AgentConnectException& e) {
        EXPECT_TRUE(e.msg().startsWith("this service has no live declaration")) << e.msg().toStdString();
    }
}
