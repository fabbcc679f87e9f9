/*
 * Checks how connector catalog JSON becomes AgentConnector values: which entries survive a list
 * parse, how texts are cleaned and picked by language, and how a pairing code is put into the
 * install command. A single well-formed entry is the base, and each test breaks or reads one
 * aspect of it. Nothing is fetched here; the parser works on the JSON alone.
 */
#include "app/features/agents_cloud/data/connector_dto.h"

#include <gtest/gtest.h>

namespace {

// Padding around the owner and the blank, numeric and padded features are deliberate: the parser
// has to trim texts and skip list items that hold none, leaving "fast" and "small".
Json connectorEntry(const char* id)
{
    return {{"id", id},
            {"owner", " acme "},
            {"repo", "plugin-x"},
            {"official", true},
            {"agent_icon_url", "https://cdn/x.png"},
            {"install_command", "Install with {code} then {code}"},
            {"agent_name", {{"zh", "X 中文"}, {"en", "X Agent"}}},
            {"summary", {{"en", "Does X"}}},
            {"features", {{"en", {"fast", "", 3, "  small "}}}}};
}

TEST(AgentConnectorTest, EntriesBreakingARuleAreDroppedOneByOne)
{
    Json noCode = connectorEntry("no-code");
    noCode["install_command"] = "Install it";
    Json plainName = connectorEntry("plain-name");
    plainName["agent_name"] = "X";
    Json blankSummary = connectorEntry("blank-summary");
    blankSummary["summary"] = {{"en", "  "}, {"zh", ""}};
    Json blankId = connectorEntry("  ");
    Json http = connectorEntry("http-icon");
    http["agent_icon_url"] = "http://cdn/x.png";
    http["official"] = "yes";
    // Nine items go in and three come out. The second "a" is dropped as a duplicate id and 7 for
    // not being an object, while the http entry stays because a bad icon or flag only resets that
    // field.
    const Json raw = Json::array({connectorEntry("a"), noCode, plainName, blankSummary, blankId, 7, http,
                                  connectorEntry("a"), connectorEntry("b")});

    const QList<AgentConnector> list = AgentConnector::parseList(raw, "en");
    QStringList ids;
    for (const AgentConnector& c : list) ids << c.id;
    EXPECT_EQ(ids, (QStringList{"a", "http-icon", "b"}));
    EXPECT_EQ(list[0].owner, "acme");
    EXPECT_TRUE(list[0].official);
    EXPECT_EQ(list[0].iconUrl, "https://cdn/x.png");
    EXPECT_EQ(list[0].features, (QStringList{"fast", "small"}));
    EXPECT_TRUE(list[0].notes.isEmpty());
    EXPECT_EQ(list[0].repoLabel(), "acme/plugin-x");
    EXPECT_EQ(list[0].repoUrl(), QString::fromLatin1(kConnectorHostBase) + "acme/plugin-x");
    EXPECT_EQ(list[1].iconUrl, "");
    EXPECT_FALSE(list[1].official);
}

TEST(AgentConnectorTest, NamesFollowTheLanguageChainAndCommandsTakeTheCode)
{
    const Json entry = connectorEntry("a");
    // No Japanese name exists, so the chain ends at English; zh-Hant falls back to plain zh before
    // that.
    EXPECT_EQ(AgentConnector::tryParse(entry, "ja")->agentName, "X Agent");
    EXPECT_EQ(AgentConnector::tryParse(entry, "zh-Hant")->agentName, "X 中文");
    const AgentConnector c = *AgentConnector::tryParse(entry, "en");
    EXPECT_EQ(c.commandWithCode(std::nullopt), "Install with ------ then ------");
    // An empty code counts as no code, so both placeholders still show dashes.
    EXPECT_EQ(c.commandWithCode(QString()), "Install with ------ then ------");
    EXPECT_EQ(c.commandWithCode(QStringLiteral("HC-7")), "Install with HC-7 then HC-7");
}

} // namespace
