// The widget-free rules of the management page: shortened ids, the name shown and saved, the
// wake choices and their cost line, and the mini-app hosts a deletion closes.
#include "app/features/agents_cloud/presentation/management/agent_manage_rules.h"

#include <gtest/gtest.h>

// Checks the page's rules as plain functions, mostly with tables of inputs and expected results,
// so no widget, service or event loop is involved. The cases sit on the borders where a rule
// changes: the longest id shown whole, an empty value against a missing one, a name that matches
// only after trimming, and wake intervals of zero or less.
TEST(AgentManageRulesTest, IdsOfFourteenShowWholeAndLongerOnesAreCut)
{
    struct Case {
        QString id;
        QString shown;
    };
    for (const Case& c : {Case{"", ""}, Case{"agt_1", "agt_1"}, Case{"abcdefghijklmn", "abcdefghijklmn"},
                          Case{"abcdefghijklmnop", "abcdefgh…mnop"}, Case{"agt_0123456789abcdefXYZW", "agt_0123…XYZW"}})
        EXPECT_EQ(agentShortImId(c.id), c.shown) << c.id.toStdString();
}

TEST(AgentManageRulesTest, TheNameShownAndWhatSaveDoes)
{
    // The page's own value, then a non-empty profile value, then the first data.
    EXPECT_EQ(agentDisplayValue(QStringLiteral("Saved"), QStringLiteral("Profile"), "Initial"), "Saved");
    // std::nullopt means the page holds no value of its own, and an empty profile value is then
    // passed over. An empty string held by the page still counts as a value and wins.
    EXPECT_EQ(agentDisplayValue(std::nullopt, QStringLiteral("Profile"), "Initial"), "Profile");
    EXPECT_EQ(agentDisplayValue(std::nullopt, QString(), "Initial"), "Initial");
    EXPECT_EQ(agentDisplayValue(QString(), QStringLiteral("Profile"), "Initial"), "") << "a bio cleared on this page stays cleared";

    struct Case {
        QString field, lastSynced, shown;
        bool dirty;
        AgentNameSaveStep step;
    };
    // The two rules compare with different names: dirty looks at the last synced one, the save
    // step at the shown one. Spaces alone are not dirty, yet saving them is refused.
    for (const Case& c : {
             Case{"Nova", "Nova", "Nova", false, AgentNameSaveStep::unchanged},
             Case{"  ", "Nova", "Nova", false, AgentNameSaveStep::refuseEmpty},
             Case{" Vega ", "Nova", "Nova", true, AgentNameSaveStep::send},
             // The profile renamed it meanwhile: typing the shown name keeps the footer but sends nothing.
             Case{"Lyra", "Nova", "Lyra", true, AgentNameSaveStep::unchanged},
         }) {
        EXPECT_EQ(agentNameDirty(c.field, c.lastSynced), c.dirty) << c.field.toStdString();
        EXPECT_EQ(agentNameSaveStep(c.field, c.shown), c.step) << c.field.toStdString();
    }
    // The field takes a profile's name only while it still equals the last synced name and the new
    // name is not empty.
    EXPECT_TRUE(agentNameFollowsProfile("Nova", "Nova", "Lyra"));
    EXPECT_FALSE(agentNameFollowsProfile("Nov", "Nova", "Lyra")) << "the owner typed";
    EXPECT_FALSE(agentNameFollowsProfile("Nova", "Nova", ""));
}

TEST(AgentManageRulesTest, WakeIntervalsGiveTheirTurnsAndZeroCountsAsOff)
{
    struct Case {
        std::optional<int> minutes;
        QString key;
        QString note;
    };
    const QString off = QStringLiteral("Off — it still wakes for its scheduled tasks");
    // The turns are the 1440 minutes of a day divided by the interval: 30 gives 48 and 45 gives
    // 32. Zero and negative values keep their number as the key but read as off.
    for (const Case& c : {Case{std::nullopt, "off", off}, Case{30, "30", "About 48 turns a day, billed to your usage"},
                          Case{60, "60", "About 24 turns a day, billed to your usage"},
                          Case{180, "180", "About 8 turns a day, billed to your usage"},
                          Case{45, "45", "About 32 turns a day, billed to your usage"}, Case{0, "0", off}, Case{-5, "-5", off}}) {
        EXPECT_EQ(agentHeartbeatKey(c.minutes), c.key);
        EXPECT_EQ(agentHeartbeatFootNote(c.minutes), c.note) << c.key.toStdString();
    }
    EXPECT_TRUE(agentHeartbeatIsOff(0));
    EXPECT_FALSE(agentHeartbeatIsOff(30));
    EXPECT_EQ(agentHeartbeatFromKey("off"), std::nullopt);
    EXPECT_EQ(agentHeartbeatFromKey("180"), 180);
    QStringList keys;
    for (const auto& [key, label] : agentHeartbeatOptions()) keys << key + "=" + label;
    EXPECT_EQ(keys, (QStringList{"off=Off", "30=Every 30 min", "60=Every 60 min", "180=Every 180 min"}));
}

TEST(AgentManageRulesTest, ChoiceListsAndMiniAppHosts)
{
    QStringList efforts;
    for (const auto& [key, label] : agentEffortOptions({"low", "high"})) efforts << key + "=" + label;
    // The host default comes first with an empty key, ahead of the efforts passed in.
    EXPECT_EQ(efforts, (QStringList{"=host default", "low=low", "high=high"}));
    QStringList characters;
    for (const auto& [key, label] : agentCharacterOptions()) characters << key;
    EXPECT_EQ(characters, (QStringList{"precise", "balanced", "lively"}));
    // Hosts are lowercased, repeats dropped and entries without a host skipped, so five addresses
    // leave two.
    EXPECT_EQ(agentZandelHostsOf({"https://Notes.apps.halvorn.app/x", "not a url", "https://notes.apps.halvorn.app/y", "",
                                  "https://todo.apps.halvorn.app"}),
              (QStringList{"notes.apps.halvorn.app", "todo.apps.halvorn.app"}));
}
