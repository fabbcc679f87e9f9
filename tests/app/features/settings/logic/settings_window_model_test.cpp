/*
 * Exercises the state behind the settings window with no widgets: how it opens, what each tap
 * expands or selects, and when its pane counts as a different one. Each test opens a model through
 * the fixture, which hands it list callbacks and a resolved opening, then calls the tap methods in
 * sequence. The chosen agent and service are read back from providers in the fixture's scope, not
 * from the model, so they outlive a model and carry over to the next one opened in the same test.
 * A test that needs a clean start must therefore reset the selection itself.
 */
#include "app/features/settings/logic/settings_window_model.h"

#include "app/core/router/desktop_layout.h"

#include <gtest/gtest.h>

namespace {

class SettingsWindowModelTest : public ::testing::Test {
protected:
    SettingsWindowModel open(std::optional<SettingsDoor> door, std::optional<SettingsSection> section)
    {
        // The callbacks read the fixture's lists at the moment they are called, so a test can
        // change agents or services after opening and the model sees the change. They capture the
        // fixture, so a model must not outlive it.
        SettingsWindowLists lists{[this] { return agents; }, [this] { return services; }};
        return SettingsWindowModel(scope, lists, resolveSettingsOpening(door, section));
    }
    std::optional<QString> agent() { return scope.read(selectedAgentIdProvider); }
    std::optional<QString> service() { return scope.read(selectedSettingsServiceIdProvider); }
    void selectAgent(std::optional<QString> id) { scope.read(selectedAgentIdProvider.notifier)->setState(std::move(id)); }

    ProviderContainer scope;
    QStringList agents{"agt_1", "agt_2"};
    QStringList services{"claude", "codex"};
};

TEST_F(SettingsWindowModelTest, TheDoorAndSectionDefaultFromEachOther)
{
    struct Case {
        std::optional<SettingsDoor> door;
        std::optional<SettingsSection> section;
        SettingsOpening expected;
    };
    // With only a door, the section is that door's first one: agents gives agents, general gives
    // profile. With only a section, the door is the one holding it: capabilities and agentTools
    // lead to agents, storage to general.
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt, {SettingsDoor::general, SettingsSection::profile}},
        {SettingsDoor::agents, std::nullopt, {SettingsDoor::agents, SettingsSection::agents}},
        {std::nullopt, SettingsSection::capabilities, {SettingsDoor::agents, SettingsSection::capabilities}},
        {std::nullopt, SettingsSection::agentTools, {SettingsDoor::agents, SettingsSection::agentTools}},
        {std::nullopt, SettingsSection::agents, {SettingsDoor::agents, SettingsSection::agents}},
        {std::nullopt, SettingsSection::storage, {SettingsDoor::general, SettingsSection::storage}},
        {SettingsDoor::general, std::nullopt, {SettingsDoor::general, SettingsSection::profile}},
    };
    for (const Case& c : cases) {
        // A missing door or section is printed as -1, which keeps it apart from the enum values in
        // a failure.
        SCOPED_TRACE(testing::Message() << (c.door ? int(*c.door) : -1) << "/" << (c.section ? int(*c.section) : -1));
        EXPECT_EQ(resolveSettingsOpening(c.door, c.section), c.expected);
    }
}

TEST_F(SettingsWindowModelTest, OnlyTheirOwnSectionStartsAListExpanded)
{
    struct Case {
        std::optional<SettingsDoor> door;
        std::optional<SettingsSection> section;
        std::optional<QString> agentSelected;
        bool agents, caps, tools;
    };
    // The second and third rows differ only in the selection: the agents list starts open when an
    // agent is already chosen and stays closed when none is. Capabilities opens without an agent,
    // and the last row shows that a selected agent expands nothing while the profile section is
    // showing.
    const std::vector<Case> cases{
        {std::nullopt, SettingsSection::capabilities, std::nullopt, false, true, false},
        {SettingsDoor::agents, std::nullopt, std::nullopt, false, false, false},
        {SettingsDoor::agents, std::nullopt, QString("agt_2"), true, false, false},
        {std::nullopt, SettingsSection::agents, QString("agt_1"), true, false, false},
        {std::nullopt, SettingsSection::agentTools, QString("agt_1"), false, false, true},
        {std::nullopt, std::nullopt, QString("agt_1"), false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.agentSelected.value_or("none").toStdString());
        // Set in every round, also to nothing, because the scope still holds the agent of the
        // previous case.
        selectAgent(c.agentSelected);
        const SettingsWindowModel model = open(c.door, c.section);
        EXPECT_EQ(model.agentsExpanded(), c.agents);
        EXPECT_EQ(model.capsExpanded(), c.caps);
        EXPECT_EQ(model.toolsExpanded(), c.tools);
        EXPECT_EQ(model.tool(), AgentTool::screenshot);
    }
}

TEST_F(SettingsWindowModelTest, ExpandingSelectsTheFirstAgentOrServiceAndCollapsingKeepsTheSection)
{
    SettingsWindowModel model = open(SettingsDoor::agents, std::nullopt);
    model.tapAgents();
    EXPECT_TRUE(model.agentsExpanded());
    EXPECT_EQ(agent(), std::optional<QString>("agt_1"));
    // Moving off the first agent makes the later checks meaningful: if expanding picked the first
    // agent every time, the selection would fall back to agt_1.
    model.tapAgent("agt_2");
    model.tapAgents();
    EXPECT_FALSE(model.agentsExpanded());
    EXPECT_EQ(model.selected(), SettingsSection::agents) << "collapsing keeps the section";
    EXPECT_EQ(agent(), std::optional<QString>("agt_2")) << "and the selected agent";
    model.tapAgents();
    EXPECT_EQ(agent(), std::optional<QString>("agt_2")) << "an agent already selected stays";

    model.tapCapabilities();
    EXPECT_EQ(model.selected(), SettingsSection::capabilities);
    EXPECT_EQ(service(), std::optional<QString>("claude"));

    // Both the list and the selection are emptied, since agt_2 would otherwise still be in the
    // scope and the new model would have something selected.
    agents.clear();
    selectAgent(std::nullopt);
    SettingsWindowModel empty = open(SettingsDoor::agents, std::nullopt);
    empty.tapAgents();
    EXPECT_TRUE(empty.agentsExpanded());
    EXPECT_EQ(agent(), std::nullopt) << "nothing to select in an empty list";
}

TEST_F(SettingsWindowModelTest, ThePaneIdentityChangesWithEverythingButTheAgent)
{
    SettingsWindowModel model = open(SettingsDoor::agents, std::nullopt);
    model.tapAgents();
    // Taken after the expansion, because expanding or collapsing is itself part of the identity.
    const SettingsPaneIdentity before = model.paneIdentity();
    model.tapAgent("agt_2");
    EXPECT_EQ(model.paneIdentity(), before) << "another agent keeps the pane";

    struct Step {
        const char* name;
        std::function<void()> run;
    };
    // The steps build on each other, so their order matters. Opening capabilities selects claude,
    // which makes codex another service; the tool starts as screenshot, which makes browser
    // another tool; the last tap collapses the list that the earlier one opened.
    const std::vector<Step> steps{
        {"collapse agents", [&] { model.tapAgents(); }},
        {"capabilities", [&] { model.tapCapabilities(); }},
        {"another service", [&] { model.tapService("codex"); }},
        {"tools", [&] { model.tapTools(); }},
        {"another tool", [&] { model.tapTool(AgentTool::browser); }},
        {"collapse tools", [&] { model.tapTools(); }},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // Read again in every round, so each step is compared with the state just before it and
        // not with the start.
        const SettingsPaneIdentity was = model.paneIdentity();
        s.run();
        EXPECT_NE(model.paneIdentity(), was);
    }
}

TEST_F(SettingsWindowModelTest, RemovingTheShownServiceSelectsTheFirstLeftOrNone)
{
    SettingsWindowModel model = open(std::nullopt, SettingsSection::capabilities);
    model.tapService("claude");
    // The list changes before the model is told, because the model picks from the list as it then
    // stands. With claude still in it, claude would be the first again.
    services = {"codex"};
    model.serviceRemoved();
    EXPECT_EQ(service(), std::optional<QString>("codex"));
    services.clear();
    model.serviceRemoved();
    EXPECT_EQ(service(), std::nullopt);
}

TEST_F(SettingsWindowModelTest, TheLandingJumpsExpandAsTheirRowsWould)
{
    SettingsWindowModel model = open(SettingsDoor::agents, std::nullopt);
    // Each jump changes both a section and an expansion but notifies once, so two jumps give 2 and
    // the final select adds nothing.
    int changes = 0;
    model.setOnChanged([&] { ++changes; });
    model.jumpTo(SettingsSection::agentTools);
    EXPECT_EQ(model.selected(), SettingsSection::agentTools);
    EXPECT_TRUE(model.toolsExpanded());
    model.jumpTo(SettingsSection::agents);
    EXPECT_TRUE(model.agentsExpanded());
    model.select(SettingsSection::agents);
    EXPECT_EQ(changes, 2) << "selecting the shown section changes nothing";
}

} // namespace
