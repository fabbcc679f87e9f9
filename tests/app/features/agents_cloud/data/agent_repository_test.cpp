#include "app/features/agents_cloud/data/agent_repository.h"

#include "app/core/network/api_client.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "tests/support/fake_service/fake_api_config.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using testsupport::FakeResponse;

namespace {

class AgentRepositoryTest : public ::testing::Test {
protected:
    AgentRepositoryTest() { testsupport::runTask(secure.write("access_token", "tok")); }

    FakeResponse withData(const Json& data) { return FakeResponse::body({{"code", 0}, {"msg", "ok"}, {"data", data}}); }

    testsupport::FakeChatService fake;
    testsupport::TempDir dir;
    MemorySecureStore secure;
    PreferenceStore prefs{dir.file("prefs.ini")};
    AgentRepository repository{std::make_shared<ApiClient>(
        secure, prefs, [](QString) -> Task<void> { co_return; }, [] {}, testsupport::apiConfigFor(fake))};
};

TEST_F(AgentRepositoryTest, GetAgentReadsTheAgentObjectOrNone)
{
    fake.rest("GET", "/agents/agt_1").reply(FakeResponse::ok({{"agent", {{"id", "agt_1"}, {"user_id", "u_a"}}}}));
    const std::optional<AgentInfo> agent = testsupport::runTask(repository.getAgent("agt_1"));
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->userId, "u_a");

    for (const Json& data : {Json(nullptr), Json::object(), Json{{"agent", nullptr}}}) {
        fake.rest("GET", "/agents/agt_1").reply(withData(data));
        EXPECT_FALSE(testsupport::runTask(repository.getAgent("agt_1"))) << data.dump();
    }
}

TEST_F(AgentRepositoryTest, AnIdCannotReachAnotherPath)
{
    fake.rest("GET", "/agents/*/plugin-update").reply(FakeResponse::ok());
    testsupport::runTask(repository.getPluginUpdate("a/b?c"));
    EXPECT_EQ(fake.requests().back().path, "/v1/agents/a%2Fb%3Fc/plugin-update");
}

TEST_F(AgentRepositoryTest, GetAgentZandelSkipsNonObjectsAndDropsEntriesWithoutUrl)
{
    fake.rest("GET", "/agents/agt_1/zandel")
        .reply(FakeResponse::ok({{"zandel",
                                  {{{"id", "z1"}, {"name", "Notes"}, {"icon_url", "/i.png"}, {"url", "https://z/1"}},
                                   7,
                                   {{"name", "No address"}},
                                   {{"name", "Blank"}, {"url", ""}},
                                   {{"name", "Todo"}, {"url", "https://z/2"}, {"subtitle", "s"}}}}}));
    const QList<Zandel> apps = testsupport::runTask(repository.getAgentZandel("agt_1"));
    ASSERT_EQ(apps.size(), 2);
    EXPECT_EQ(apps[0], (Zandel{"Notes", "/i.png", "https://z/1"}));
    EXPECT_EQ(apps[1].name, "Todo");

    for (const Json& data : {Json(nullptr), Json::object()}) {
        fake.rest("GET", "/agents/agt_1/zandel").reply(withData(data));
        EXPECT_TRUE(testsupport::runTask(repository.getAgentZandel("agt_1")).isEmpty()) << data.dump();
    }
}

TEST_F(AgentRepositoryTest, GetPluginUpdateReadsTheOfferOrNone)
{
    fake.rest("GET", "/agents/agt_1/plugin-update")
        .replies({FakeResponse::ok({{"plugin_update", {{"available", true}, {"latest_version", "2.0"}}}}),
                  FakeResponse::ok({{"plugin_update", nullptr}})});
    const std::optional<AgentPluginUpdate> offer = testsupport::runTask(repository.getPluginUpdate("agt_1"));
    ASSERT_TRUE(offer);
    EXPECT_TRUE(offer->available);
    EXPECT_EQ(offer->latestVersion, "2.0");
    EXPECT_FALSE(testsupport::runTask(repository.getPluginUpdate("agt_1")));
}

TEST_F(AgentRepositoryTest, FailuresAndMalformedAnswersReachTheCaller)
{
    fake.rest("GET", "/agents/agt_1/plugin-update").reply(FakeResponse::error(40400, "no such agent"));
    EXPECT_THROW(testsupport::runTask(repository.getPluginUpdate("agt_1")), ApiException);

    fake.rest("GET", "/agents/agt_1/zandel").reply(withData(Json::array()));
    EXPECT_THROW(testsupport::runTask(repository.getAgentZandel("agt_1")), json::JsonTypeError);
    fake.rest("GET", "/agents/agt_1/zandel").reply(FakeResponse::ok({{"zandel", {{{"url", 5}}}}}));
    EXPECT_THROW(testsupport::runTask(repository.getAgentZandel("agt_1")), json::JsonTypeError);
}

} // namespace

TEST_F(AgentRepositoryTest, CreateConnectCodeSendsForceOnlyWhenForced)
{
    fake.rest("POST", "/agents/connect-codes").reply(FakeResponse::ok({{"code", "K7"}, {"expires_in", 600}}));
    EXPECT_EQ(testsupport::runTask(repository.createConnectCode()).value("code", ""), "K7");
    EXPECT_TRUE(fake.lastRequest("POST", "/v1/agents/connect-codes").body.isEmpty());
    testsupport::runTask(repository.createConnectCode(true));
    EXPECT_EQ(fake.lastRequest("POST", "/v1/agents/connect-codes").body, R"({"force":true})");

    fake.rest("POST", "/agents/connect-codes").reply(FakeResponse::error(40301, "not allowed"));
    EXPECT_THROW(testsupport::runTask(repository.createConnectCode()), ApiException);
}
