/*
 * Follows the connector catalog through its sources: loading, built-in fallback, cached copy and
 * remote list. The notifier shows a stored list at once if there is one, asks the service, and on
 * success replaces both the shown list and the stored JSON. The cache holds the raw array with all
 * its languages, so a language change can parse it again without a request. The last test covers
 * the separate command text for the do-it-yourself protocol.
 */
#include "app/features/agents_cloud/logic/connector_catalog_provider.h"

#include "app/features/agents_cloud/data/connector_repository.h"
#include "tests/app/features/contacts/logic/friends_agents_fixture.h"

using testsupport::FakeResponse;

namespace {

// The summary exists in English only, so reading an entry as Japanese also relies on the fallback
// to keep it from being dropped.
Json catalogEntry(const char* id, const char* en, const char* ja)
{
    return {{"id", id},
            {"owner", "acme"},
            {"repo", id},
            {"install_command", "go {code}"},
            {"agent_name", {{"en", en}, {"ja", ja}}},
            {"summary", {{"en", "s"}}}};
}

class ConnectorCatalogTest : public FriendsAgentsFixture {
protected:
    ConnectorCatalogState catalog() { return scope->read(connectorCatalogProvider); }
    QStringList names()
    {
        QStringList out;
        for (const AgentConnector& c : catalog().connectors) out << c.agentName;
        return out;
    }
    // A cached or built-in list counts as settled too, so this alone does not mean that the
    // service has answered.
    bool settled() { return catalog().source != ConnectorCatalogSource::loading; }
    // Waits for the request as well as for a settled state, because a cached list can show before
    // the fetch goes out. The extra event processing then lets the answer arrive. The function
    // returns void because ASSERT_TRUE requires it.
    void start()
    {
        watch(connectorCatalogProvider);
        ASSERT_TRUE(testsupport::spinUntil([&] { return settled() && fake.requests("GET", "/v1/agents/connectors").size() >= 1; }));
        testsupport::processEvents(20);
    }
    const Json raw = Json::array({catalogEntry("one", "One", "ワン"), catalogEntry("two", "Two", "ツー")});
};

TEST_F(ConnectorCatalogTest, AFirstStartWithoutNetworkShowsTheBuiltInsUntilARetrySucceeds)
{
    // The replies are used in order: the 404 answers the start, the list answers the retry.
    fake.rest("GET", "/agents/connectors").replies({FakeResponse::status(404), FakeResponse::ok({{"connectors", raw}})});
    start();
    ASSERT_TRUE(testsupport::spinUntil([&] { return catalog().source == ConnectorCatalogSource::fallback; }));
    EXPECT_EQ(names(), (QStringList{"OpenClaw", "Hermes Agent"}));
    EXPECT_EQ(catalog().connectors[0].commandWithCode(std::nullopt).count("------"), 1);
    // The built-ins are not written to the cache, so a later start cannot mistake them for a list
    // from the service.
    EXPECT_FALSE(prefs->getString(kConnectorCatalogCacheKey));

    testsupport::runTask(scope->read(connectorCatalogProvider.notifier)->retry());
    EXPECT_EQ(catalog().source, ConnectorCatalogSource::remote);
    EXPECT_EQ(names(), (QStringList{"One", "Two"}));
    // Compared as JSON with what was served: the stored array keeps both names of each entry, not
    // just the one on screen.
    EXPECT_EQ(json::parse(prefs->getString(kConnectorCatalogCacheKey)->toStdString()), raw);
}

TEST_F(ConnectorCatalogTest, ACachedListShowsAtOnceAndStaysWhenTheFetchFails)
{
    prefs->setString(kConnectorCatalogCacheKey, json::toQString(Json::array({catalogEntry("old", "Old", "オールド")}).dump()));
    // The request succeeds, but the array sits under "list" where "connectors" is expected. That
    // counts as a failed fetch, and the stored list stays.
    fake.rest("GET", "/agents/connectors").reply(FakeResponse::ok({{"list", raw}}));
    start();
    ASSERT_TRUE(testsupport::spinUntil([&] { return fake.requests("GET", "/v1/agents/connectors").size() == 1; }));
    testsupport::processEvents(20);
    EXPECT_EQ(catalog().source, ConnectorCatalogSource::cached) << "a malformed answer keeps the cached list";
    EXPECT_EQ(names(), QStringList{"Old"});

    // Another language reads the cached array again.
    scope->read(connectorCatalogProvider.notifier)->applyLocaleTag("ja");
    EXPECT_EQ(names(), QStringList{"オールド"});
}

TEST_F(ConnectorCatalogTest, TheServicesListReplacesTheCacheAndALanguageChangeReparsesTheStoredCopy)
{
    // An unreadable cache must not stop the start; the fetched list takes its place.
    prefs->setString(kConnectorCatalogCacheKey, "not json");
    fake.rest("GET", "/agents/connectors").reply(FakeResponse::ok({{"connectors", raw}}));
    start();
    ASSERT_TRUE(testsupport::spinUntil([&] { return catalog().source == ConnectorCatalogSource::remote; }));
    EXPECT_EQ(names(), (QStringList{"One", "Two"}));
    auto notifier = scope->read(connectorCatalogProvider.notifier);
    notifier->applyLocaleTag(notifier->localeTag());
    EXPECT_EQ(catalog().source, ConnectorCatalogSource::remote) << "the same language changes nothing";
    // Switches to whichever language is not active, so the test does not depend on the locale it
    // starts with. The source turns from remote to cached since the list now comes from the stored
    // copy; two connectors prove that the fetch had overwritten the unreadable text.
    notifier->applyLocaleTag(notifier->localeTag() == "ja" ? "en" : "ja");
    EXPECT_EQ(catalog().source, ConnectorCatalogSource::cached);
    EXPECT_EQ(catalog().connectors.size(), 2);
}

TEST(ProtocolDiyCommandTest, FillsTheAddressAndTheCode)
{
    // Runs once without a code, expecting dashes, and once with HC-1; no placeholder may be left
    // in either text.
    for (const std::optional<QString>& code : {std::optional<QString>(), std::optional<QString>("HC-1")}) {
        const QString text = protocolDiyCommandWithCode(code);
        EXPECT_FALSE(text.contains("{url}"));
        EXPECT_FALSE(text.contains("{code}"));
        EXPECT_TRUE(text.contains(code ? *code : QStringLiteral("------")));
    }
}

} // namespace
