/*
 * Checks that the chat data providers are wired to the session's API client and to the right
 * service paths. The fixture replaces the client provider with its own client, so whatever a
 * provider loads comes from replies scripted on the fake service. List providers load
 * asynchronously and are awaited through settle, while the repository providers are read at once
 * and their fetch is run directly.
 */
#include "app/features/chat/data/providers/chat_data_providers.h"

#include "tests/app/features/chat/data/api_fixture.h"

using testsupport::FakeResponse;

namespace {

struct ChatDataProvidersTest : chattest::ApiTest {
    // The fixture owns the client, so the shared pointer gets a deleter that does nothing.
    ProviderContainer scope{{apiClientProvider.overrideWithValue(std::shared_ptr<ApiClient>(&api, [](ApiClient*) {}))}};

    template <typename P> auto settle(const P& provider)
    {
        // Listening for the whole wait keeps the provider in use while its load is under way.
        auto sub = scope.listen(provider, [](const auto&) {});
        // A load that never finishes is recorded as a failure here, and the state is still
        // returned.
        EXPECT_TRUE(testsupport::spinUntil([&] { return !scope.read(provider).isLoading(); }));
        return scope.read(provider);
    }
};

TEST_F(ChatDataProvidersTest, GroupListsComeFromTheSessionClient)
{
    fake.rest("GET", "/conversations/g1/announcements").reply(FakeResponse::ok({{"announcements", Json::array({{{"id", "a1"}}})}}));
    fake.rest("GET", "/conversations/g1/agent-settings")
        .reply(FakeResponse::ok({{"agent_settings", Json::array({{{"agent_id", "b1"}}})}}));
    EXPECT_EQ(settle(groupAnnouncementsProvider("g1")).requireValue().at(0).id, "a1");
    EXPECT_EQ(settle(agentGroupSettingsProvider("g1")).requireValue().at(0).agentId, "b1");
}

TEST_F(ChatDataProvidersTest, EachPreferenceSetHasItsOwnPath)
{
    // Each route answers with a different id, so two providers sharing a path would show up as a
    // wrong result.
    fake.rest("GET", "/conversations/pinned").reply(FakeResponse::ok({{"ids", Json::array({"p"})}}));
    fake.rest("GET", "/conversations/muted").reply(FakeResponse::ok({{"ids", Json::array({"m"})}}));
    fake.rest("GET", "/conversations/hidden").reply(FakeResponse::ok({{"ids", Json::array({"h"})}}));
    EXPECT_EQ(testsupport::runTask(scope.read(convPinnedSyncRepositoryProvider)->fetch()), QList<QString>{"p"});
    EXPECT_EQ(testsupport::runTask(scope.read(convMutedSyncRepositoryProvider)->fetch()), QList<QString>{"m"});
    EXPECT_EQ(testsupport::runTask(scope.read(convHiddenSyncRepositoryProvider)->fetch()), QList<QString>{"h"});
}

} // namespace
