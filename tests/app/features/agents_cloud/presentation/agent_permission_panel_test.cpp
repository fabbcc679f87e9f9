/*
 * Drives the permission panel of a cloud agent against a fake service and checks what its rows
 * show before, during and after a write. A panel loads its record on opening, shows a change at
 * once, sends it as a PATCH, and then keeps it or returns to the last accepted state. Tests queue
 * the replies first, open a panel, change something and spin the event loop until the panel is no
 * longer busy. Two tests leave that path: a pipe's panel must send no request, and orchestration
 * rows follow local settings instead of the service.
 */
#include "app/features/agents_cloud/presentation/agent_permission_panel.h"
#include "app/features/agents_cloud/presentation/moment_audience_block.h"

#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/option_controls.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_provider.h"
#include "tests/app/features/contacts/logic/friends_agents_fixture.h"

#include <QDir>
#include <QLabel>

using testsupport::FakeResponse;

namespace {

class AgentPermissionPanelTest : public FriendsAgentsFixture {
protected:
    AgentPermissionPanelTest()
    {
        // Replaces the fixture's scope before a panel reads from it, so the client talks to the
        // fake service and the machine channel's files stay in the temporary folder.
        scope = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            secureStoreProvider.overrideWithValue(secure),
            preferenceStoreProvider.overrideWithValue(prefs),
            apiClientConfigProvider.overrideWithValue(testsupport::apiConfigFor(fake)),
            friendsSessionUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("u1"))),
            machineChannelSupportDirProvider.overrideWithValue(dir.file("support")),
        });
    }
    std::unique_ptr<AgentPermissionPanel> open(std::optional<QString> channel = std::nullopt)
    {
        auto panel = std::make_unique<AgentPermissionPanel>(*scope, "agt_1", channel);
        // Loading ends with a record or with an error; callers tell the two apart through
        // record().
        testsupport::spinUntil([&] { return !panel->loading(); });
        return panel;
    }
    // With HALVORN_SCREENS_DIR set, the panel as drawn.
    static void savePanelScreen(QWidget& panel, const QString& name)
    {
        const QString out = qEnvironmentVariable("HALVORN_SCREENS_DIR");
        if (out.isEmpty()) return;
        QDir().mkpath(out);
        panel.resize(560, 1180);
        panel.show();
        testsupport::processEvents(20);
        panel.grab().save(out + "/" + name + ".png");
    }
    static QString valueOf(QWidget& panel, const QString& row)
    {
        auto* r = panel.findChild<PanelPopupRow*>(row);
        // A missing row gives a text that matches no label, so the comparison fails readably
        // instead of following a null pointer.
        return r ? r->button()->label()->text() : QStringLiteral("<none>");
    }
};

TEST(PermissionStateLabelTest, KnownStatesHaveLabelsAndOthersShowThemselves)
{
    EXPECT_EQ(permissionStateLabel("ask"), "Ask");
    EXPECT_EQ(permissionStateLabel("allow"), "Allow");
    EXPECT_EQ(permissionStateLabel("deny"), "Deny");
    EXPECT_EQ(permissionStateLabel("later"), "later");
    // The choices are 1, 2, 3, 5 and 8, with the current limit sorted in when it is not among
    // them: 3 adds nothing, 4 goes between 3 and 5, and 12 goes last.
    EXPECT_EQ(orchestrationPipeLimits(3), (QList<int>{1, 2, 3, 5, 8}));
    EXPECT_EQ(orchestrationPipeLimits(4), (QList<int>{1, 2, 3, 4, 5, 8}));
    EXPECT_EQ(orchestrationPipeLimits(12), (QList<int>{1, 2, 3, 5, 8, 12}));
}

TEST_F(AgentPermissionPanelTest, ShowsTheLoadedStatesOrTheLoadError)
{
    // Replies are used in turn: the first panel gets the states and the second one the refusal.
    fake.rest("GET", "/agents/agt_1/permissions")
        .replies({FakeResponse::ok({{"friend.add", "allow"}, {"moment.publish", "deny"}}), FakeResponse::error(40300, "no access")});
    auto panel = open();
    ASSERT_TRUE(panel->record());
    EXPECT_EQ(valueOf(*panel, "perm-row-friend.add"), "Allow");
    // The reply says nothing about friend.remove, so the row shows the default, muted to set it
    // apart from a stored choice.
    EXPECT_EQ(valueOf(*panel, "perm-row-friend.remove"), "Ask");
    EXPECT_TRUE(panel->findChild<PanelPopupRow*>("perm-row-friend.remove")->button()->muted());
    EXPECT_FALSE(panel->findChild<PanelPopupRow*>("perm-row-friend.add")->button()->muted());
    // Posting denied: the audience block is held and says why.
    auto* block = panel->findChild<MomentAudienceBlock*>();
    ASSERT_NE(block, nullptr);
    EXPECT_FALSE(block->ownerFriendsRow()->interactive());
    EXPECT_NE(panel->findChild<QLabel*>("moment-audience-inactive"), nullptr);
    EXPECT_EQ(panel->findChild<PanelPopupRow*>("orch-row-pipe-max"), nullptr) << "no channel, no orchestration";

    auto failed = open();
    EXPECT_FALSE(failed->record());
    ASSERT_NE(failed->findChild<QLabel*>("agent-permission-error"), nullptr);
    EXPECT_FALSE(failed->findChild<QLabel*>("agent-permission-error")->text().isEmpty());
}

TEST_F(AgentPermissionPanelTest, AChangeShowsAtOnceAndARefusalTakesItBack)
{
    fake.rest("GET", "/agents/agt_1/permissions").reply(FakeResponse::ok({{"moment.publish", "deny"}}));
    // Each reply is held back for 1'000 on the virtual clock, which keeps the write open while the
    // rows are checked in between.
    fake.rest("PATCH", "/agents/agt_1/permissions")
        .replies({FakeResponse::error(50000, "down").after(1'000), FakeResponse::ok({{"moment.publish", "allow"}}).after(1'000)});
    auto panel = open();

    panel->changeState("moment.comment", "deny");
    // Checked without spinning: the new state has to be visible as soon as changeState returns.
    EXPECT_EQ(valueOf(*panel, "perm-row-moment.comment"), "Deny");
    EXPECT_TRUE(panel->saving("moment.comment"));
    EXPECT_TRUE(panel->findChild<PanelPopupRow*>("perm-row-moment.comment")->shell()->disabled());
    // The request must have arrived before the clock moves, or its delay would start after the
    // advance and the reply would stay pending. Routes are registered without the /v1 prefix,
    // while recorded requests carry it.
    ASSERT_TRUE(testsupport::spinUntil([&] { return fake.requests("PATCH", "/v1/agents/agt_1/permissions").size() == 1; }));
    clock.advance(1'000);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !panel->saving("moment.comment"); }));
    // moment.comment was absent from the loaded record, so rolling back leads to the default and
    // not to a stored value.
    EXPECT_EQ(valueOf(*panel, "perm-row-moment.comment"), "Ask") << "refused: the earlier state again";
    EXPECT_FALSE(panel->findChild<PanelPopupRow*>("perm-row-moment.comment")->shell()->disabled());
    // Only the changed key is sent, so a write cannot overwrite other permissions with stale
    // values.
    EXPECT_EQ(fake.lastRequest("PATCH", "/v1/agents/agt_1/permissions").body, R"({"moment.comment":"deny"})");

    // Allowing posts frees the audience toggles at once.
    panel->changeState("moment.publish", "allow");
    EXPECT_TRUE(panel->findChild<MomentAudienceBlock*>()->ownerFriendsRow()->interactive());
    EXPECT_EQ(panel->findChild<QLabel*>("moment-audience-inactive"), nullptr);
    // The count includes the refused PATCH from before, hence 2.
    ASSERT_TRUE(testsupport::spinUntil([&] { return fake.requests("PATCH", "/v1/agents/agt_1/permissions").size() == 2; }));
    clock.advance(1'000);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !panel->saving("moment.publish"); }));
    EXPECT_EQ(panel->record()->stateOf("moment.publish"), "allow");
}

TEST_F(AgentPermissionPanelTest, AudienceChangesSendTheWholeListAndRollBackOnFailure)
{
    // The audience starts as owner alone, so the rollback at the end can be told apart from a
    // return to this first list.
    fake.rest("GET", "/agents/agt_1/permissions").reply(FakeResponse::ok({{"moment.visibility", {"owner"}}}));
    fake.rest("PATCH", "/agents/agt_1/permissions")
        .replies({FakeResponse::ok({{"moment.visibility", {"owner", "agent_friends"}}}), FakeResponse::error(50000, "down")});
    auto panel = open();
    panel->changeAudience("agent_friends", true);
    EXPECT_TRUE(panel->audienceBusy());
    // The toggles are held during a write; since the whole list is sent, a second change made
    // meanwhile would be built on an unconfirmed one.
    EXPECT_FALSE(panel->findChild<MomentAudienceBlock*>()->agentFriendsRow()->interactive());
    ASSERT_TRUE(testsupport::spinUntil([&] { return !panel->audienceBusy(); }));
    EXPECT_EQ(fake.lastRequest("PATCH", "/v1/agents/agt_1/permissions").body, R"({"moment.visibility":["owner","agent_friends"]})");
    EXPECT_EQ(panel->record()->audience, (QStringList{"owner", "agent_friends"}));

    panel->changeAudience("owner_friends", true);
    // owner_friends was switched on last yet stands before agent_friends: the list keeps a fixed
    // order, not the order of the clicks.
    EXPECT_EQ(panel->record()->audience, (QStringList{"owner", "owner_friends", "agent_friends"}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !panel->audienceBusy(); }));
    // The failure leads back to the list the service accepted last, owner and agent_friends, and
    // not to the one loaded at the start.
    EXPECT_EQ(panel->record()->audience, (QStringList{"owner", "agent_friends"}));
}

TEST_F(AgentPermissionPanelTest, APipePointsToItsMainAgentAndLoadsNothing)
{
    // One pipe knows the id of its main agent and the other has an empty id; both must show the
    // link row.
    auto bound = std::make_unique<AgentPermissionPanel>(*scope, "agt_pipe", std::nullopt,
                                                        PipePermissionContext{"Main", "agt_main", "scope-1"});
    auto unbound = std::make_unique<AgentPermissionPanel>(*scope, "agt_pipe", std::nullopt,
                                                          PipePermissionContext{"Main", "", "scope-1"});
    // Gives a request sent by mistake the time to reach the fake before the count is checked.
    testsupport::processEvents(20);
    for (auto* panel : {bound.get(), unbound.get()}) {
        auto* link = panel->findChild<PanelInfoRow*>("pipe-owner-link");
        ASSERT_NE(link, nullptr);
        EXPECT_FALSE(panel->loading());
    }
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(AgentPermissionPanelTest, OrchestrationRowsShowWhatTheSettingsHoldAfterTheWrite)
{
    // An empty record is enough here: the orchestration rows take their values from the settings
    // of the scope passed to open.
    fake.rest("GET", "/agents/agt_1/permissions").reply(FakeResponse::ok());
    auto panel = open(QStringLiteral("scope-1"));
    ASSERT_TRUE(panel->settings());
    EXPECT_EQ(valueOf(*panel, "orch-row-pipe-create"), "Ask");
    EXPECT_EQ(valueOf(*panel, "orch-row-pipe-max"), "3");
    EXPECT_EQ(valueOf(*panel, "orch-row-remote-session"), "Allow");
    savePanelScreen(*panel, "cloud-agents-permission-panel");

    // A scope without an identity has no file to write to: what the settings hold after the
    // write is shown, not the choice.
    panel->changeOrchestration("pipe-max", "5");
    // The row is looked up on every round instead of being kept, so a rebuild of the rows during
    // the write cannot leave a dangling pointer.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        auto* row = panel->findChild<PanelPopupRow*>("orch-row-pipe-max");
        return row && !row->shell()->disabled();
    }));
    // The limit is 3 as before, although 5 was chosen.
    EXPECT_EQ(valueOf(*panel, "orch-row-pipe-max"), "3");
    EXPECT_EQ(panel->settings()->pipeMax, scope->read(machineChannelRuntimeProvider)->settingsOf("scope-1").pipeMax);
}

} // namespace
