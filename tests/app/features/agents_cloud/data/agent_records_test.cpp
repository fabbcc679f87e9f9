/*
 * Reads agent records, plugin updates and permissions from small JSON objects and compares the
 * resulting fields. Agent records are strict, so a wrongly typed text field throws, while plugin
 * updates and single permission values fall back to a default. Permissions are also changed
 * through calls that return a new value and leave the old one as it was. No service or event loop
 * is involved, and the tests share no state.
 */
#include "app/features/agents_cloud/data/agent_info.h"
#include "app/features/agents_cloud/data/agent_permission_dto.h"
#include "app/features/agents_cloud/data/agent_plugin_update_dto.h"

#include "app/core/models/iso_time.h"

#include <gtest/gtest.h>

namespace {

TEST(AgentInfoTest, ReadsIdsNamesAndDefaultsByTheirFallbackKeys)
{
    // A number is accepted as an id and becomes text, 17 giving "17". The name fills the nickname
    // and the source becomes "self" when their own keys are absent.
    const AgentInfo byAgentId = AgentInfo::fromJson({{"agent_id", 17}, {"name", "Rex"}});
    EXPECT_EQ(byAgentId.id, "17");
    EXPECT_EQ(byAgentId.nickname, "Rex");
    EXPECT_EQ(byAgentId.source, "self");
    EXPECT_FALSE(byAgentId.isPlatformManaged());
    EXPECT_FALSE(byAgentId.pluginVersion);

    // With both keys of a pair present, "id" wins over "agent_id" and "nickname" over "name".
    const AgentInfo full = AgentInfo::fromJson({{"id", "agt_1"},
                                                {"agent_id", "other"},
                                                {"user_id", "u_agent"},
                                                {"nickname", "Nick"},
                                                {"name", "Ignored"},
                                                {"source", "platform"},
                                                {"status", "online"},
                                                {"third_party_agent_id", 5}});
    EXPECT_EQ(full.id, "agt_1");
    EXPECT_EQ(full.userId, "u_agent");
    EXPECT_EQ(full.nickname, "Nick");
    EXPECT_TRUE(full.isPlatformManaged());

    // A record with no keys still reads, with an empty id, so callers cannot take a filled id for
    // granted.
    EXPECT_EQ(AgentInfo::fromJson(Json::object()).id, "");
}

TEST(AgentInfoTest, ReadsTheLastReportTimeOnlyFromText)
{
    // A number is not taken as a time, and text that is no date gives none; neither throws. With
    // its offset of two hours, 10:00 is 08:00 UTC, which is 1714550400 seconds, kept in
    // milliseconds.
    EXPECT_FALSE(AgentInfo::fromJson({{"plugin_last_report_at", 1700000000}}).pluginLastReportAtMs);
    EXPECT_FALSE(AgentInfo::fromJson({{"plugin_last_report_at", "soon"}}).pluginLastReportAtMs);
    EXPECT_EQ(AgentInfo::fromJson({{"plugin_last_report_at", "2024-05-01T10:00:00+02:00"}}).pluginLastReportAtMs,
              std::optional<int64_t>(1714550400000));
}

TEST(AgentInfoTest, ATextFieldOfAnotherTypeFailsTheRead)
{
    // Unlike the ids, "user_id" is not converted from a number. An array in place of the record
    // throws the same error.
    EXPECT_THROW(AgentInfo::fromJson({{"id", "a"}, {"user_id", 7}}), json::JsonTypeError);
    EXPECT_THROW(AgentInfo::fromJson(Json::array()), json::JsonTypeError);
}

TEST(AgentInfoTest, PluginVersionDisplayJoinsThePresentRuntimeParts)
{
    struct Case {
        std::optional<QString> version, runtimeName, runtimeVersion, expected;
    };
    // Empty text counts as missing. Without a version there is nothing to show, even when the
    // runtime is known; without any runtime part the brackets are left out too.
    const std::vector<Case> cases{
        {"1.4.0", "node", "20", "1.4.0 (node 20)"},
        {"1.4.0", std::nullopt, "20", "1.4.0 (20)"},
        {"1.4.0", "", "", "1.4.0"},
        {"", "node", "20", std::nullopt},
        {std::nullopt, "node", "20", std::nullopt},
    };
    for (const Case& c : cases) {
        AgentInfo a;
        a.pluginVersion = c.version;
        a.pluginRuntimeName = c.runtimeName;
        a.pluginRuntimeVersion = c.runtimeVersion;
        EXPECT_EQ(a.pluginVersionDisplay(), c.expected) << c.version.value_or("(none)").toStdString();
    }
}

TEST(AgentPluginUpdateTest, ValuesOfAnotherTypeReadAsNotAvailableAndEmpty)
{
    // The text "true" is not the boolean true, and the number 2 is not turned into "2". A
    // malformed update therefore reads as no offer instead of throwing as an agent record does.
    const AgentPluginUpdate lenient =
        AgentPluginUpdate::fromJson({{"available", "true"}, {"latest_version", 2}, {"current_version", "1.0.0"}});
    EXPECT_FALSE(lenient.available);
    EXPECT_EQ(lenient.latestVersion, "");
    EXPECT_EQ(lenient.currentVersion, "1.0.0");

    const AgentPluginUpdate offer = AgentPluginUpdate::fromJson(
        {{"available", true}, {"latest_version", "1.1.0"}, {"prompt", "update yourself"}, {"description", "fixes"}});
    EXPECT_TRUE(offer.available);
    EXPECT_EQ(offer.latestVersion, "1.1.0");
    EXPECT_EQ(offer.prompt, "update yourself");
    EXPECT_EQ(offer.description, "fixes");
}

} // namespace

TEST(AgentPermissionsTest, ReadsStatesAndAudienceWithOwnerAlwaysFirst)
{
    struct Case {
        Json data;
        QStringList audience;
    };
    // A missing value, or one that is not a list, gives the default of owner and owner_friends.
    // Entries that are not text are skipped, and owner is put in front when the list lacks it. A
    // list that already names owner keeps its order, as the fourth case shows.
    const std::vector<Case> cases = {
        {Json::object(), {"owner", "owner_friends"}},
        {{{"moment.visibility", {"agent_friends"}}}, {"owner", "agent_friends"}},
        {{{"moment.visibility", {1, "owner_friends"}}}, {"owner", "owner_friends"}},
        {{{"moment.visibility", {"agent_friends", "owner"}}}, {"agent_friends", "owner"}},
        {{{"moment.visibility", "owner"}}, {"owner", "owner_friends"}},
    };
    for (const Case& c : cases) EXPECT_EQ(AgentPermissions::fromMap(c.data).audience, c.audience) << c.data.dump();

    // A state that is not text, or is absent, reads as "ask", so neither ever counts as allowed.
    // Only a top level that is no object throws.
    const AgentPermissions p = AgentPermissions::fromMap({{"friend.add", "allow"}, {"friend.remove", 3}, {"x", nullptr}});
    EXPECT_EQ(p.stateOf("friend.add"), "allow");
    EXPECT_EQ(p.stateOf("friend.remove"), "ask");
    EXPECT_EQ(p.stateOf("group.manage"), "ask");
    EXPECT_THROW(AgentPermissions::fromMap(Json::array()), json::JsonTypeError);
}

TEST(AgentPermissionsTest, ChangesKeepOwnerAndTheFixedAudienceOrder)
{
    AgentPermissions owner = AgentPermissions::fromMap({{"moment.visibility", {"owner"}}});
    // Taking owner away has no effect: it stays in the audience.
    EXPECT_EQ(owner.withAudience("owner", false).audience, (QStringList{"owner"}));
    EXPECT_EQ(owner.withAudience("agent_friends", true).audience, (QStringList{"owner", "agent_friends"}));
    const AgentPermissions odd = AgentPermissions::fromMap({{"moment.visibility", {"agent_friends", "public"}}});
    // A change rebuilds the list in the order owner, owner_friends, agent_friends. Values outside
    // these three are lost on the way, so "public" is gone after either change.
    EXPECT_EQ(odd.withAudience("owner_friends", true).audience,
              (QStringList{"owner", "owner_friends", "agent_friends"}));
    EXPECT_EQ(odd.withAudience("agent_friends", false).audience, (QStringList{"owner"}));

    // The change is made in a copy: the new value says "deny" while the one it came from still
    // says "ask", and the audience is carried over.
    const AgentPermissions changed = owner.withState("moment.comment", "deny");
    EXPECT_EQ(changed.stateOf("moment.comment"), "deny");
    EXPECT_EQ(changed.audience, owner.audience);
    EXPECT_EQ(owner.stateOf("moment.comment"), "ask");
}
