/*
 * Covers the path from two version texts to an update being handed to an agent. The comparison
 * gives an order or nullopt, the row state uses it to decide whether an offer is shown, and the
 * hand-off plan says whether to fill the open chat or route to another one.
 */
#include "app/features/agents_cloud/logic/plugin_version_compare.h"

#include <gtest/gtest.h>

namespace {

TEST(PluginVersionTest, ComparesPartByPartAndRefusesOtherForms)
{
    struct Case {
        const char* left;
        const char* right;
        std::optional<int> expected;
    };
    // Parts compare as numbers, so 1.9.0 is below 1.10.0, and missing parts count as zero, so 2.0
    // equals 2.0.0. A number after a dash ranks behind the dotted parts: 1.2.0-7 is above 1.2.0.
    // 18446744073709551615 is the largest unsigned 64-bit value; one more is refused instead of
    // wrapping round.
    const std::vector<Case> cases = {
        {"1.9.0", "1.10.0", -1},
        {"2.0", "2.0.0", 0},
        {"v1.2.0", "1.2.0", 0},
        {"v3", "V3.0.1", -1},
        {"1.0.0-12", "1.0.0-9", 1},
        {"1.2.0-7", "1.2.0", 1},
        {" 1.2 ", "1.2", 0},
        {"1.0.0", "1.0.0-beta", std::nullopt},
        {"", "1.0.0", std::nullopt},
        {"1..2", "1.2", std::nullopt},
        {"18446744073709551615", "18446744073709551614", 1},
        {"18446744073709551616", "1", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(comparePluginVersions(c.left, c.right), c.expected) << c.left << " vs " << c.right;
}

TEST(PluginVersionTest, TheRowOffersOnlyANewerReadableVersion)
{
    auto offer = [](bool available, const char* current, const char* latest) {
        return std::optional<AgentPluginUpdate>(AgentPluginUpdate{available, current, latest, "", ""});
    };
    struct Case {
        std::optional<AgentPluginUpdate> update;
        AgentPluginUpdateRowState expected;
    };
    // An empty current version hides the row, as does a missing update. Otherwise the row reads up
    // to date unless the service offers an update and the latest version compares as newer, so a
    // false flag wins even over 9.0.0, and an unreadable latest version is not offered.
    const std::vector<Case> cases = {
        {std::nullopt, AgentPluginUpdateRowState::hidden},
        {offer(true, "1.9.0", "1.10.0"), AgentPluginUpdateRowState::updateAvailable},
        {offer(true, "2.0", "2.0.0"), AgentPluginUpdateRowState::upToDate},
        {offer(true, "1.0.0-12", "1.0.0-9"), AgentPluginUpdateRowState::upToDate},
        {offer(true, "", "1.0.0"), AgentPluginUpdateRowState::hidden},
        {offer(true, "1.0.0", "1.0.0-beta"), AgentPluginUpdateRowState::upToDate},
        {offer(false, "1.0.0", "9.0.0"), AgentPluginUpdateRowState::upToDate},
        {offer(true, "1.0.0", ""), AgentPluginUpdateRowState::upToDate},
    };
    for (const Case& c : cases)
        EXPECT_EQ(agentPluginUpdateRowStateOf(c.update), c.expected)
            << (c.update ? (c.update->currentVersion + " -> " + c.update->latestVersion).toStdString() : "none");
    // The update carries no prompt of its own, so the default text is used; a non-empty prompt
    // replaces it.
    EXPECT_EQ(agentPluginUpdatePromptFor(*offer(true, "1", "2")), "Update the Halvorn plugin to the latest version");
    AgentPluginUpdate own = *offer(true, "1", "2");
    own.prompt = "Run the updater";
    EXPECT_EQ(agentPluginUpdatePromptFor(own), "Run the updater");
}

TEST(PluginVersionTest, TheHandOffFillsTheOpenDraftElseRoutesWithEncodedValues)
{
    // The first argument is compared with the last, which is the conversation the route leads to.
    // When they match, no location is needed.
    EXPECT_EQ(planAgentPluginUpdateHandoff("cnv_1", "Rex", "u_1", "go", "cnv_1"), (AgentPluginUpdateHandoffPlan{true, ""}));
    // Values are percent-encoded: a bare "&" in "Rex & Co" would end the name parameter early, and
    // "?" becomes %3F.
    const AgentPluginUpdateHandoffPlan plan = planAgentPluginUpdateHandoff("cnv_9", "Rex & Co", "u_1", "Update now?", "cnv_1");
    EXPECT_FALSE(plan.alreadyOpen);
    EXPECT_EQ(plan.location, "/chat/cnv_1?name=Rex%20%26%20Co&agent=true&group=false&peerId=u_1&draft=Update%20now%3F");
    EXPECT_FALSE(planAgentPluginUpdateHandoff("", "", "u_1", "go", "cnv_1").alreadyOpen);
}

} // namespace
