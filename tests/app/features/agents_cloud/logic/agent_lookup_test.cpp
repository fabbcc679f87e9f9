/*
 * Exercises two lookups keyed by agent id, the plug-in update check and the mini-app list, against
 * a fake service. They differ on purpose: the update check is repeated for each returning watcher
 * and turns a failure into "no update", while the mini-app list is fetched once, kept, and passes
 * its failure on. Each test watches a provider first, then spins the event loop until the value
 * has settled, because answers arrive asynchronously.
 */
#include "app/features/agents_cloud/logic/agent_lookup_providers.h"

#include "app/core/network/api_exception.h"
#include "tests/app/features/contacts/logic/friends_agents_fixture.h"

using testsupport::FakeResponse;

namespace {

using UpdateValue = AsyncValue<std::optional<AgentPluginUpdate>>;
using AppsValue = AsyncValue<QList<Zandel>>;

class AgentLookupTest : public FriendsAgentsFixture {
protected:
    UpdateValue update(const QString& id) { return scope->read(agentPluginUpdateProvider(id)); }
    AppsValue apps(const QString& id) { return scope->read(agentZandelProvider(id)); }
    // A value that is still loading may already carry an earlier result, so loading is ruled out
    // before a value or an error counts.
    static bool settled(const auto& v) { return !v.isLoading() && (v.hasValue() || v.hasError()); }
};

TEST_F(AgentLookupTest, AnEmptyIdAsksNothing)
{
    watch(agentPluginUpdateProvider(""));
    watch(agentZandelProvider(""));
    // Both lookups settle without the service: the update as nullopt, the apps as an empty list.
    // The request log at the end proves that no call was made for the blank id.
    ASSERT_TRUE(testsupport::spinUntil([&] { return settled(update("")) && settled(apps("")); }));
    ASSERT_TRUE(update("").hasValue());
    EXPECT_EQ(update("").requireValue(), std::nullopt);
    ASSERT_TRUE(apps("").hasValue());
    EXPECT_TRUE(apps("").requireValue().isEmpty());
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(AgentLookupTest, PluginUpdateIsAskedAgainEachTimeAWatcherComesBack)
{
    fake.rest("GET", "/agents/agt_1/plugin-update")
        .reply(FakeResponse::ok({{"plugin_update", {{"available", true}, {"latest_version", "2.0"}}}}));
    watch(agentPluginUpdateProvider("agt_1"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return settled(update("agt_1")); }));
    ASSERT_TRUE(update("agt_1").hasValue() && update("agt_1").requireValue());
    EXPECT_EQ(update("agt_1").requireValue()->latestVersion, "2.0");

    // Dropping the watcher and letting events run gives the provider the chance to be discarded.
    // The new watch must then cause a second request instead of reusing the first answer.
    keep.clear();
    testsupport::processEvents();
    watch(agentPluginUpdateProvider("agt_1"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return requestsTo("/v1/agents/agt_1/plugin-update") == 2; }));
}

TEST_F(AgentLookupTest, AFailedPluginUpdateCheckIsLoggedAndGivesNone)
{
    fake.rest("GET", "/agents/agt_2/plugin-update").reply(FakeResponse::error(40400, "no such agent"));
    watch(agentPluginUpdateProvider("agt_2"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return settled(update("agt_2")); }));

    EXPECT_FALSE(update("agt_2").hasError());
    ASSERT_TRUE(update("agt_2").hasValue());
    EXPECT_EQ(update("agt_2").requireValue(), std::nullopt);
    // The failure is invisible to the watcher, so the log line is its only trace. The expected
    // text is built through errorText from the same code, message and path, which keeps this test
    // independent of that wording.
    const std::string expected = "[plugin_update] check failed for agt_2: " +
                                 errorText(ApiException(40400, "no such agent", QStringLiteral("/agents/agt_2/plugin-update")));
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << ::testing::PrintToString(lines);
}

TEST_F(AgentLookupTest, MiniAppsAreFetchedOnceAndKeptWithoutUrlLessEntries)
{
    // "Draft" has no url and is left out; "Notes" has no second text, which is read as empty.
    fake.rest("GET", "/agents/agt_1/zandel")
        .reply(FakeResponse::ok({{"zandel", {{{"name", "Notes"}, {"url", "https://z/1"}}, {{"name", "Draft"}}}}}));
    watch(agentZandelProvider("agt_1"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return settled(apps("agt_1")); }));
    ASSERT_TRUE(apps("agt_1").hasValue());
    EXPECT_EQ(apps("agt_1").requireValue(), (QList<Zandel>{Zandel{"Notes", "", "https://z/1"}}));

    // Same steps as for the update check with the opposite outcome: the value outlives its watcher
    // and the request count stays at one.
    keep.clear();
    testsupport::processEvents();
    EXPECT_TRUE(apps("agt_1").hasValue());
    EXPECT_EQ(requestsTo("/v1/agents/agt_1/zandel"), 1u);
}

TEST_F(AgentLookupTest, AFailedMiniAppLookupReachesTheWatcher)
{
    fake.rest("GET", "/agents/agt_3/zandel").reply(FakeResponse::error(50000, "down"));
    watch(agentZandelProvider("agt_3"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return settled(apps("agt_3")); }));
    ASSERT_TRUE(apps("agt_3").hasError());
    // Rethrowing shows that the stored error is still the ApiException, so a watcher can tell
    // service errors from others.
    EXPECT_THROW(std::rethrow_exception(apps("agt_3").error()), ApiException);
}

} // namespace
