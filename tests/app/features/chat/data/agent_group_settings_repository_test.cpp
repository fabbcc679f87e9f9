/*
 * Checks how an agent's settings in a group are parsed from JSON, listed and patched. The first
 * test needs only the value type; the others run the repository through an ApiClient against the
 * fake service, which hands out its scripted replies one per request. Tests with several calls
 * therefore depend on the order of those calls.
 */
#include "app/features/chat/data/agent_group_settings_repository.h"

#include "api_fixture.h"

using chattest::httpErrorBody;
using testsupport::FakeResponse;
using testsupport::runTask;

namespace {

struct AgentGroupSettingsTest : chattest::ApiTest {
    AgentGroupSettingsRepository repo{api};
    // The agent id "ag/1" contains a slash, so it must travel as "ag%2F1"; sent raw it would split
    // into two path segments and miss this route.
    const QString patchPath = QStringLiteral("/conversations/g1/agents/ag%2F1/settings");
};

TEST(AgentGroupSettings, ReadsDefaultsAndTruncatesNumbers)
{
    EXPECT_EQ(AgentGroupSettings::fromJson(Json::object()), (AgentGroupSettings{false, "all", 10, 0}));
    // The delay is cut, not rounded: 2.9 gives 2.
    EXPECT_EQ(AgentGroupSettings::fromJson({{"muted", true}, {"reply_mode", "mention"}, {"batch_delay_seconds", 2.9}, {"version", 4}}),
              (AgentGroupSettings{true, "mention", 2, 4}));
    const AgentGroupSettings s{true, "all", 30, 7};
    EXPECT_EQ(s.copyWith({.replyMode = QStringLiteral("mention")}), (AgentGroupSettings{true, "mention", 30, 7}));
}

TEST_F(AgentGroupSettingsTest, ListReadsAgentsInOrderWithDefaultsForMissingSettings)
{
    // The four replies pair with the four calls below. A list that is not an array ("x") and data
    // that is not an object (3) both read as no agents, while a non-object entry inside a proper
    // array throws.
    fake.rest("GET", "/conversations/g1/agent-settings")
        .replies({FakeResponse::ok({{"agent_settings", Json::array({{{"agent_id", 5}, {"nickname", "Bot"}, {"settings", nullptr}},
                                                                    {{"agent_id", "a2"}, {"settings", {{"muted", true}}}}})}}),
                  FakeResponse::ok({{"agent_settings", "x"}}), FakeResponse::body({{"code", 0}, {"data", 3}}),
                  FakeResponse::ok({{"agent_settings", Json::array({1})}})});
    const auto agents = runTask(repo.listForGroup("g1"));
    ASSERT_EQ(agents.size(), 2u);
    EXPECT_EQ(agents[0].agentId, "5");
    EXPECT_EQ(agents[0].nickname, "Bot");
    EXPECT_EQ(agents[0].settings, AgentGroupSettings{});
    EXPECT_TRUE(agents[1].settings.muted);
    EXPECT_TRUE(runTask(repo.listForGroup("g1")).empty());
    EXPECT_TRUE(runTask(repo.listForGroup("g1")).empty());
    EXPECT_THROW(runTask(repo.listForGroup("g1")), json::JsonTypeError);
}

TEST_F(AgentGroupSettingsTest, PatchSendsOnlyTheGivenFieldsInOrder)
{
    fake.rest("PATCH", patchPath).replies({FakeResponse::ok({{"muted", true}, {"version", 3}}), FakeResponse::ok(nullptr)});
    EXPECT_EQ(runTask(repo.patch("g1", "ag/1", {.muted = true})), (AgentGroupSettings{true, "all", 10, 3}));
    EXPECT_EQ(sentBody("PATCH", patchPath).dump(), R"({"muted":true})");
    // With no field given the body is still an empty object, and null data in the reply reads as
    // the defaults.
    EXPECT_EQ(runTask(repo.patch("g1", "ag/1")), AgentGroupSettings{});
    EXPECT_EQ(sentBody("PATCH", patchPath).dump(), "{}");
    EXPECT_EQ(AgentGroupSettingsRepository::patchBody({.muted = false, .replyMode = QStringLiteral("mention"), .batchDelaySeconds = 5})
                  .dump(),
              R"({"muted":false,"reply_mode":"mention","batch_delay_seconds":5})");
}

TEST_F(AgentGroupSettingsTest, PatchReportsTheServiceMessageAsAPlainError)
{
    // Three failures, three error types: an HTTP error status with a msg in its body surfaces as a
    // runtime error carrying that text, a bare 404 as HttpError, and FakeResponse::error as
    // ApiException.
    fake.rest("PATCH", patchPath).replies({httpErrorBody(403, {{"code", 1}, {"msg", "not your agent"}}),
                                           FakeResponse::status(404), FakeResponse::error(50001, "later")});
    try {
        runTask(repo.patch("g1", "ag/1", {.muted = true}));
        FAIL() << "no error";
    } catch (const ApiException&) {
        FAIL() << "service error type";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "not your agent");
    }
    EXPECT_THROW(runTask(repo.patch("g1", "ag/1", {.muted = true})), HttpError);
    EXPECT_THROW(runTask(repo.patch("g1", "ag/1", {.muted = true})), ApiException);
}

} // namespace
