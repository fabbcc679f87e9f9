// The plug-in versions whose update offers were handed to an agent, kept per user in a real
// preferences file.
#include "app/features/agents_cloud/logic/agent_plugin_update_prefs.h"

#include "platform/json/json.h"
#include "platform/prefs/preference_store.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

// Dismissals go through the notifier into one JSON object per user, mapping agent id to version.
// Later stores are opened on the same file, so they see what was written and not what the first
// store holds in memory.
TEST(AgentPluginUpdatePrefsTest, TheOfferedVersionIsKeptPerUserAndAgent)
{
    testsupport::TempDir dir;
    const QString file = dir.path() + "/preferences.ini";
    auto prefs = std::make_shared<PreferenceStore>(file);
    auto store = std::make_shared<SharedPreferencesAgentPluginUpdatePrefs>(prefs);
    {
        AgentPluginUpdatePrefsNotifier notifier(store, "u1");
        notifier.dismiss("agt_1", "1.3.0");
        // An empty version is not recorded. Reading it back gives an empty text either way, so the
        // stored JSON below is what shows that agt_2 is absent.
        notifier.dismiss("agt_2", "");
        notifier.dismiss("agt_3", "2.0.0");
        // The second dismissal for an agent replaces the first: 2.1.0 remains, 2.0.0 is gone.
        notifier.dismiss("agt_3", "2.1.0");
        EXPECT_EQ(notifier.dismissedVersion("agt_1"), "1.3.0");
        EXPECT_EQ(notifier.dismissedVersion("agt_2"), "");
    }
    PreferenceStore reread(file);
    const Json stored = Json::parse(reread.getString("agent_plugin_update_dismissed:u1").value_or("").toStdString());
    EXPECT_EQ(stored, Json::parse(R"({"agt_1":"1.3.0","agt_3":"2.1.0"})"));
    auto again = std::make_shared<SharedPreferencesAgentPluginUpdatePrefs>(std::make_shared<PreferenceStore>(file));
    EXPECT_EQ(AgentPluginUpdatePrefsNotifier(again, "u1").dismissedVersion("agt_3"), "2.1.0");
    EXPECT_TRUE(again->load("u2").isEmpty());
    // Without a user id nothing may be saved, or signed-out dismissals would share a key with a
    // blank suffix.
    AgentPluginUpdatePrefsNotifier signedOut(again, "");
    signedOut.dismiss("agt_1", "9.0.0");
    EXPECT_FALSE(PreferenceStore(file).containsKey("agent_plugin_update_dismissed:"));

    // Entries that are no texts are skipped; a damaged value reads as empty.
    prefs->setString("agent_plugin_update_dismissed:u3", R"({"agt_1": 3, "agt_2": "1.0.0"})");
    EXPECT_EQ(store->load("u3"), (DismissedPluginVersions{{"agt_2", "1.0.0"}}));
    prefs->setString("agent_plugin_update_dismissed:u4", "{not json");
    AgentPluginUpdatePrefsNotifier damaged(store, "u4");
    EXPECT_TRUE(damaged.state().isEmpty());
    // A damaged value does not block later writes; the next dismissal replaces it with valid JSON.
    damaged.dismiss("agt_1", "1.0.0");
    EXPECT_EQ(store->load("u4").value("agt_1"), "1.0.0");
}

} // namespace
