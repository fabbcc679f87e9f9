// The management page of an agent that lives on this computer: its model settings per host,
// the wake choices written to its binding, and the local deletion, including a device-channel
// main agent, whose channel identity goes with it.
#include "app/features/agents_cloud/presentation/management/agent_manage_page.h"

#include "app/bindings/agent_management_bindings.h"
#include "app/core/services/local_agent/api_service_config.h"
#include "app/features/local_agents/logic/api_service_provider.h"
#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/features/agents_cloud/presentation/management/agent_manage_page_parts.h"
#include "app/features/local_agents/data/machine_channel_stores.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_provider.h"
#include "app/features/local_agents/presentation/model_picker_field.h"
#include "tests/app/core/services/local_agent/agent_stand_in.h"
#include "tests/app/core/services/local_agent/dsh/dsh_fixture.h"
#include "tests/app/features/agents_cloud/presentation/management/agent_manage_fixture.h"
#include "app/core/services/local_agent/dsh_instance.h"
#include "tests/support/run_task.h"

#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <QTextDocumentFragment>

using testsupport::FakeResponse;
using testsupport::runTask;
using testsupport::spinUntil;

namespace {

// Gives each test the served record of agt_1 and readers for what the store holds and what the
// rows show. The host is left to the test, which calls bind before it builds a page.
class AgentManageLocalTest : public AgentManageFixture {
protected:
    void SetUp() override
    {
        AgentManageFixture::SetUp();
        serveAgent({{"id", "agt_1"}, {"user_id", "u_agt"}, {"nickname", "Nova"}});
    }
    std::optional<LocalAgentBinding> stored() const
    {
        // Asks the notifier anew on each call, so a polling condition sees the latest write; once
        // the agent is deleted the result is empty.
        for (const LocalAgentBinding& b : scope->read(localAgentsProvider.notifier)->bindings())
            if (b.agentId == "agt_1") return b;
        return std::nullopt;
    }
    static QString footNote(AgentManagePage* p)
    {
        auto* note = p->findChild<PanelFootNote*>("agent-manage-heartbeat-note");
        // The label holds rich text; converting it to plain text resolves tags and entities, so
        // tests can compare the words as read.
        return note ? QTextDocumentFragment::fromHtml(note->findChild<QLabel*>()->text()).toPlainText() : QString();
    }
    static QString shown(AgentManagePage* p, const char* row)
    {
        auto* r = p->findChild<PanelPopupRow*>(QString::fromLatin1(row));
        return r ? r->button()->label()->text() : QStringLiteral("<none>");
    }
};

TEST_F(AgentManageLocalTest, TheRowsFollowTheHost)
{
    struct Case {
        QString host;
        bool effort, character, capability;
        QString capabilityName;
    };
    // The two command-line hosts offer an effort level and no character, while the API host has it
    // the other way round.
    for (const Case& c : {Case{"claudecode", true, false, true, "Claude Code"}, Case{"codex", true, false, true, "Codex"},
                          Case{"openai_compatible", false, true, true, ""}}) {
        bind("agt_1", c.host);
        AgentManagePage* p = inlinePage(agent());
        EXPECT_NE(p->findChild<QWidget*>("agent-manage-heartbeat"), nullptr) << c.host.toStdString();
        EXPECT_EQ(p->findChild<QWidget*>("agent-manage-effort") != nullptr, c.effort) << c.host.toStdString();
        EXPECT_EQ(p->findChild<QWidget*>("agent-manage-character") != nullptr, c.character) << c.host.toStdString();
        EXPECT_NE(p->findChild<QWidget*>("agent-manage-delete-local"), nullptr);
        EXPECT_EQ(p->findChild<QWidget*>("agent-manage-delete"), nullptr) << "the local cell replaces the cloud one";
        EXPECT_EQ(footNote(p), "Off — it still wakes for its scheduled tasks");
        // The page goes before its binding, and both before the next round, which uses the same
        // agent id and a new page in the same window.
        delete p;
        runTask(scope->read(localAgentsProvider.notifier)->remove("agt_1"));
    }
}

TEST_F(AgentManageLocalTest, AHarnessAgentOffersWhatTheRunningHarnessLists)
{
    dsh_testing::StandInDsh dsh;
    dsh.withoutLoader();
    ASSERT_TRUE(dsh.start());
    local_agent_testing::ScopedEnv base("HALVORN_DSH_URL", dsh.base().toString().toUtf8());
    bind("agt_1", "deepseek_harness");
    AgentManagePage* p = inlinePage(agent());
    // The effort row depends on the harness's answer and so appears some time after the page is
    // built.
    ASSERT_TRUE(spinUntil([&] { return p->findChild<PanelPopupRow*>("agent-manage-effort") != nullptr; }))
        << "no effort list from the harness's catalogue";
    EXPECT_EQ(shown(p, "agent-manage-effort"), "host default");
    delete p;
    DshInstances::shutdown();
}

TEST_F(AgentManageLocalTest, WakeAndLevelChoicesAreWrittenAtOnceAndClearedByOffAndHostDefault)
{
    bind("agt_1", "claudecode");
    AgentManagePage* p = inlinePage(agent());
    saveScreen(*p, "local");

    // The key is an interval in minutes: a day has 1'440 of them, so 60 gives 24 turns and 180
    // further down gives 8.
    p->applyHeartbeat("60");
    EXPECT_EQ(footNote(p), "About 24 turns a day, billed to your usage") << "shown before the store answers";
    ASSERT_TRUE(spinUntil([&] { return stored() && stored()->heartbeatMinutes == 60; }));
    p->applyHeartbeat("180");
    ASSERT_TRUE(spinUntil([&] { return stored()->heartbeatMinutes == 180; }));
    EXPECT_EQ(footNote(p), "About 8 turns a day, billed to your usage");
    p->applyHeartbeat("off");
    // Off clears the stored interval instead of writing 0, so the binding is the same as one that
    // never had a wake choice.
    ASSERT_TRUE(spinUntil([&] { return !stored()->heartbeatMinutes; }));
    EXPECT_EQ(shown(p, "agent-manage-heartbeat"), "Off");

    p->applyEffort("high");
    ASSERT_TRUE(spinUntil([&] { return stored()->effort == std::optional<QString>("high"); }));
    EXPECT_EQ(shown(p, "agent-manage-effort"), "high");
    // The empty key stands for the host default and clears the stored level; it is not saved as an
    // empty string.
    p->applyEffort("");
    ASSERT_TRUE(spinUntil([&] { return !stored()->effort; }));
    EXPECT_EQ(shown(p, "agent-manage-effort"), "host default");
}

TEST_F(AgentManageLocalTest, AStoredZeroIntervalCountsAsOff)
{
    LocalAgentBinding b = bind("agt_1", "claudecode");
    // A stored 0 is a present value, unlike the empty one that Off leaves. The note must treat
    // both alike and promise no turns, while the row, having no choice for 0, shows the raw key.
    b.heartbeatMinutes = 0;
    runTask(scope->read(localAgentsProvider.notifier)->replace(b));
    AgentManagePage* p = inlinePage(agent());
    EXPECT_EQ(footNote(p), "Off — it still wakes for its scheduled tasks");
    EXPECT_EQ(shown(p, "agent-manage-heartbeat"), "0") << "an unknown key shows itself";
}

TEST_F(AgentManageLocalTest, AnApiAgentsCharacterIsStoredAndAFreeModelNeedsATrial)
{
    bind("agt_1", "openai_compatible");
    AgentManagePage* p = inlinePage(agent());
    EXPECT_EQ(shown(p, "agent-manage-character"), "Balanced");
    // Nothing is stored yet, so Balanced is only the default and is drawn muted.
    EXPECT_TRUE(p->findChild<PanelPopupRow*>("agent-manage-character")->button()->muted());
    p->applyCharacter("lively");
    ASSERT_TRUE(spinUntil([&] { return stored()->character == std::optional<QString>("lively"); }));
    EXPECT_EQ(shown(p, "agent-manage-character"), "Lively");
    // A listed model of a model service is stored at once, without a trial.
    p->applyModel(" gpt-small ", false);
    // The name is given with spaces around it and stored without them, which the comparison below
    // relies on.
    EXPECT_FALSE(p->trialRunning());
    ASSERT_TRUE(spinUntil([&] { return stored()->model == std::optional<QString>("gpt-small"); }));
    // Both choices live in the same binding, so storing the model must start from the current one;
    // writing back a copy from before the character was chosen would lose it.
    EXPECT_EQ(stored()->character, std::optional<QString>("lively")) << "the chosen character is kept";

    // Free model names (Claude Code) run one turn first; the agent is not running here.
    runTask(scope->read(localAgentsProvider.notifier)->remove("agt_1"));
    // The page stays open while its binding is exchanged for one on another host, so applyModel
    // has to work from the binding of the moment.
    bind("agt_1", "claudecode");
    p->applyModel(" opus ", true);
    ASSERT_TRUE(spinUntil([&] { return !p->trialRunning(); }));
    // The trial's end and the snack need not come in the same turn of the event loop.
    settle();
    EXPECT_EQ(snack(), "This agent is offline. Switching models means actually running one turn, so bring it online first.");
    EXPECT_FALSE(stored()->model) << "a failed trial stores nothing";
}

// The model row with the program's own field: it can go back to the host's default, and opening
// the panel and leaving it, or taking the current row again, stores nothing.
TEST_F(AgentManageLocalTest, TheModelFieldOffersTheHostDefaultAndAnUnchangedPickStoresNothing)
{
    // The container with the program's bindings lives only for this statement; the function is
    // copied out of it. It has to be set before the page is built, because the fixture's ports are
    // created on first read.
    modelField = ProviderContainer(agentManagementBindings()).read(agentManagePortsProvider).modelField;
    ASSERT_TRUE(modelField);
    ApiServiceConfig config;
    config.baseUrl = "http://127.0.0.1:9/v1";
    // An agent without a stored model follows this one, which is why the field names gpt-mid
    // before a choice is made.
    config.defaultModel = "gpt-mid";
    config.knownModels = {"gpt-small", "gpt-mid", "gpt-large"};
    runTask(scope->read(apiServiceConfigProvider.notifier)->save("openai_compatible", config));
    bind("agt_1", "openai_compatible");
    AgentManagePage* p = inlinePage(agent());
    // The field is looked up for each use, since storing a model may rebuild the row and replace
    // it.
    const auto field = [&] { return p->findChild<QWidget*>("agent-manage-model")->findChild<ModelPickerField*>(); };
    const auto rows = [](ModelPickerPanel* panel) {
        QStringList out;
        for (int i = 0; i < panel->list()->count(); ++i) out << panel->list()->item(i)->text();
        return out;
    };
    const auto openPanel = [&] {
        QTest::mouseClick(field(), Qt::LeftButton);
        return field()->panel();
    };
    ASSERT_NE(field(), nullptr);
    EXPECT_EQ(field()->shownText(), "gpt-mid") << "names the model it follows";

    ModelPickerPanel* panel = openPanel();
    ASSERT_NE(panel, nullptr);
    // The host default takes row 0 and the known models follow in their configured order, so
    // gpt-large is row 3. The tick marks row 0 because no model is stored.
    EXPECT_EQ(rows(panel), (QStringList{"host default  \u2713", "gpt-small", "gpt-mid", "gpt-large"}));
    EXPECT_EQ(panel->cursor(), 0);
    // Two ways to leave without a change: Escape closes the panel, and Return takes the row under
    // the cursor, which is the current one.
    QTest::keyClick(panel, Qt::Key_Escape);
    QTest::keyClick(openPanel(), Qt::Key_Return);
    // Gives an unwanted write the time to show up before the store is checked.
    settle();
    EXPECT_FALSE(stored()->model) << "still follows the host";

    panel = openPanel();
    // An item view receives its clicks on the viewport, and visualItemRect is in the viewport's
    // coordinates, so the click has to go there and not to the list.
    QTest::mouseClick(panel->list()->viewport(), Qt::LeftButton, {}, panel->list()->visualItemRect(panel->list()->item(3)).center());
    ASSERT_TRUE(spinUntil([&] { return stored()->model == std::optional<QString>("gpt-large"); }));
    panel = openPanel();
    EXPECT_EQ(rows(panel), (QStringList{"host default", "gpt-small", "gpt-mid", "gpt-large  \u2713"}));
    // Choosing row 0 must remove the stored model; storing gpt-mid would look the same in the
    // field but would no longer follow a changed default.
    QTest::mouseClick(panel->list()->viewport(), Qt::LeftButton, {}, panel->list()->visualItemRect(panel->list()->item(0)).center());
    ASSERT_TRUE(spinUntil([&] { return !stored()->model; })) << "back to the host's default";
    EXPECT_EQ(field()->shownText(), "gpt-mid");
}

TEST_F(AgentManageLocalTest, ALocalDeletionWhoseServiceCallFailsKeepsTheAgent)
{
    bind("agt_1", "claudecode");
    // The first attempt meets the error and the second one succeeds, on the same open page.
    fake.rest("DELETE", "/agents/agt_1").replies({FakeResponse::error(50000, "down"), FakeResponse::ok()});
    // Opened in a sheet and not inline, because the test also checks that a finished deletion
    // closes it.
    AgentManagePage* p = open(agent());
    p->deleteLocalAgent();
    answerDialog("Delete");
    ASSERT_TRUE(spinUntil([&] { return snack().startsWith("Couldn't delete it: "); }));
    // The service is asked first and the binding removed only after it agrees; the other order
    // would leave an agent on the service that this computer no longer knows.
    EXPECT_TRUE(stored()) << "still bound here";
    // The busy state must end with the failure, or the second attempt could not start.
    EXPECT_FALSE(p->deleting());

    p->deleteLocalAgent();
    answerDialog("Delete");
    ASSERT_TRUE(spinUntil([&] { return !stored(); }));
    ASSERT_TRUE(spinUntil([&] { return sheet() == nullptr; }));
}

TEST_F(AgentManageLocalTest, DeletingADeviceChannelMainAgentAlsoRemovesItsChannelIdentity)
{
    const QString machineDir = dir.file("machine");
    // Uses the folder and secure store that the runtime below gets, so the identity saved here is
    // the one the deletion has to find.
    MachineChannelStore creds(machineDir, secure);
    MachineChannelCreds identity{"agt_1", "u_agt", "u_owner", "c_main", "Nova", "access", "refresh"};
    runTask(creds.saveOne("work", identity));
    MachineChannelRuntimeDeps deps;
    deps.supportDir = machineDir;
    deps.secure = secure;
    // Set before the page is built: the provider hands out this pointer on first read, and it
    // would otherwise be null.
    machineRuntime = std::make_shared<MachineChannelRuntime>(deps);
    // No channel is started here, so the agent is published by hand, as offline, for the page to
    // recognise it as a main agent.
    scope->read(machineChannelAgentsProvider.notifier)->setState(QList<MachineAgentView>{{"work", identity, MachineChannelState::offline}});
    // The conversation is the one in the channel identity, in place of the default "c_agt_1".
    bind("agt_1", "claudecode", "c_main");
    fake.rest("DELETE", "/agents/agt_1").reply(FakeResponse::ok());
    AgentManagePage* p = inlinePage(agent());
    ASSERT_TRUE(p->machineAgentView());
    EXPECT_NE(p->findChild<QWidget*>("agent-manage-pipe-count"), nullptr) << "the pipe pool of a main agent";
    EXPECT_NE(p->findChild<QWidget*>("agent-manage-pipe-empty"), nullptr);
    // No pipe exists yet, and the limit is 3.
    EXPECT_EQ(p->findChild<PanelInfoRow*>("agent-manage-pipe-count")->valueText(), "0 / 3");

    p->deleteLocalAgent();
    answerDialog("Delete");
    ASSERT_TRUE(spinUntil([&] { return !stored(); }));
    // Read right after the binding has gone, without another wait, so the identity has to be
    // removed by then. A new store on the same folder and secure store shows what was really kept,
    // independent of the object that saved it.
    const MachineCredsList left = runTask(MachineChannelStore(machineDir, secure).loadAll());
    EXPECT_TRUE(left.empty()) << "the channel's identity and its tokens are gone";
    // The access token has its own key in the secure store, so an empty identity list alone would
    // not prove that it was removed.
    EXPECT_FALSE(runTask(secure->read(MachineChannelStore::accessKeyFor("agt_1"))).has_value());
}

} // namespace
