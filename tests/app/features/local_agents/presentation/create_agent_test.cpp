// The new-agent page and the model field: the service menu clears what depends on it, a taken
// folder is refused with a snack, the name defaults to the folder's last segment, the model
// panel searches above 8 models and is driven by the keyboard, and "Create" goes through
// LocalAgentCreator with a connect code of the fake service.
#include "app/core/services/local_agent/api_model_host.h"
#include "app/features/local_agents/logic/api_service_provider.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/features/local_agents/data/machine_channel_stores.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_provider.h"
#include "platform/async/fire_and_forget.h"
#include "app/features/local_agents/presentation/create_local_agent_page.h"
#include "app/features/local_agents/presentation/model_picker_field.h"
#include "app/core/widgets/shared/app_button.h"
#include "tests/app/features/local_agents/presentation/local_agents_tab_fixture.h"
#include "tests/support/fake_service/fake_response.h"
#include "tests/support/run_task.h"

#include <QLineEdit>
#include <QListWidget>
#include <QTest>

using testsupport::FakeResponse;
using testsupport::runTask;

namespace {

// Opens the new-agent page over the fixture's scope and scripts the service replies a creation
// needs. Tests then drive the page's own methods and check the stored bindings, the recorded
// requests or the snack.
class CreateAgentTest : public LocalAgentsTabFixture {
protected:
    CreateLocalAgentPage* open(QList<CreateLocalAgentPage::HostPtr> hosts, int initial = 0)
    {
        auto* page = new CreateLocalAgentPage(*scope, std::move(hosts), initial);
        host(page);
        return page;
    }
    // A creation uses three replies: a connect code, the connect call that trades it for the new
    // account and its tokens, and the profile update that sets the nickname. Call this before
    // create(), or those requests have no scripted answer.
    void answerConnect()
    {
        fake.rest("POST", "/agents/connect-codes").reply(FakeResponse::ok({{"code", "HC-7"}}));
        fake.rest("POST", "/agents/connect")
            .reply(FakeResponse::ok({{"agent", {{"id", "agt_new"}, {"user_id", "u_new"}, {"owner_id", "u_owner"}}},
                                     {"access_token", "at"}, {"refresh_token", "rt"}, {"conversation", {{"id", "c_new"}}}}));
        fake.rest("PATCH", "/users/me").reply(FakeResponse::ok());
    }
};

// Numbering starts at 1, so row index i of an unfiltered list holds "model-(i+1)".
QStringList manyModels(int n)
{
    QStringList out;
    for (int i = 1; i <= n; ++i) out.append(QStringLiteral("model-%1").arg(i));
    return out;
}

} // namespace

TEST_F(CreateAgentTest, TheServiceMenuClearsTheFolderModelAndName)
{
    auto* page = open({claude, codex});
    ASSERT_TRUE(page->hasServiceMenu());
    EXPECT_EQ(page->serviceMenuLabels(), (QList<QString>{"Claude Code", "Codex"}));
    // Setting a folder also fills the empty name field, which the next check relies on:
    // "work/scout" gives "scout".
    page->useDirectory(dir.file("work/scout"));
    EXPECT_EQ(page->nameField()->text(), "scout") << "the folder's last segment";
    page->pickHost(claude);
    EXPECT_EQ(page->directory(), dir.file("work/scout")) << "the same service changes nothing";
    // Moving to a different service drops the folder and the name derived from it, and without a
    // folder the create button is disabled.
    page->pickHost(codex);
    EXPECT_EQ(page->directory(), std::nullopt);
    EXPECT_EQ(page->nameField()->text(), "");
    EXPECT_FALSE(page->createButton()->isEnabled()) << "no folder yet";

    page->nameField()->setText("Typed");
    // The name was typed before the folder was chosen, so the folder's last segment does not
    // replace it. Folder and name together enable the button.
    page->useDirectory(dir.file("other/"));
    EXPECT_EQ(page->nameField()->text(), "Typed") << "a typed name stays";
    EXPECT_TRUE(page->createButton()->isEnabled());
    EXPECT_FALSE(open({claude})->hasServiceMenu());
}

TEST_F(CreateAgentTest, AFolderAnotherAgentHasIsRefusedWithASnack)
{
    // The binding must exist before the folder is chosen, because the page compares the choice
    // with the folders of stored agents.
    const LocalAgentBinding taken = bind("agt_old", "claudecode");
    auto* page = open({claude});
    page->useDirectory(taken.workdir);
    EXPECT_EQ(page->directory(), std::nullopt);
    EXPECT_EQ(snackText(), "That directory is already \u201Cagt_old\u201D");
}

TEST_F(CreateAgentTest, CreateGoesThroughTheCreatorWithAFreshConnectCode)
{
    answerConnect();
    auto* page = open({claude});
    // The replaced picker returns a path straight away, so pickDirectory() runs its normal path
    // without a file dialog waiting for a user.
    page->setDirectoryPicker([this](QWidget*) { return dir.file("projects/atlas"); });
    page->pickDirectory();
    runTask(page->create());
    const QList<LocalAgentBinding> bindings = scope->read(localAgentsProvider.notifier)->bindings();
    ASSERT_EQ(bindings.size(), 1);
    EXPECT_EQ(bindings[0].agentId, "agt_new");
    EXPECT_EQ(bindings[0].hostId, "claudecode");
    EXPECT_EQ(bindings[0].workdir, dir.file("projects/atlas"));
    EXPECT_EQ(bindings[0].model, std::nullopt) << "a program takes no model";
    EXPECT_EQ(fake.lastRequest("POST", "/v1/agents/connect").json()["code"], "HC-7");
    // The name was not typed: it comes from the last segment of "projects/atlas" and reaches the
    // service as the nickname.
    EXPECT_EQ(fake.lastRequest("PATCH", "/v1/users/me").json()["nickname"], "atlas");

    // This reply takes over from the successful one, so the next creation fails at the connect
    // step. create() reports that in a snack instead of letting the error out.
    fake.rest("POST", "/agents/connect").reply(FakeResponse::error(500, "down"));
    auto* again = open({claude});
    // A second folder is needed here, since "projects/atlas" now belongs to the first agent and
    // would be refused.
    again->useDirectory(dir.file("projects/beta"));
    runTask(again->create());
    EXPECT_TRUE(snackText().startsWith("Couldn't create it: ")) << snackText().toStdString();
    EXPECT_TRUE(again->createButton()->isEnabled()) << "the form stays for another try";
}

TEST_F(CreateAgentTest, AModelServiceSendsOnlyAPickedModel)
{
    answerConnect();
    ApiServiceConfig config;
    config.baseUrl = "http://127.0.0.1:9/v1";
    config.defaultModel = "model-2";
    config.knownModels = manyModels(3);
    // The configuration is saved before the page opens, so the model field can show the service's
    // default from the start.
    runTask(scope->read(apiServiceConfigProvider.notifier)->save("openai_compatible", config));
    const auto api = ApiModelHost::openAiCompatible(*scope->read(apiServiceStoreProvider));
    auto* page = open({api});
    ASSERT_TRUE(page->takesModel());
    EXPECT_EQ(page->modelField()->shownText(), "model-2") << "the service's default shows";
    page->useDirectory(dir.file("m"));
    // Picking "model-3" over the default "model-2" makes the two distinguishable in the stored
    // binding.
    page->pickModel("model-3");
    runTask(page->create());
    EXPECT_EQ(scope->read(localAgentsProvider.notifier)->bindings().value(0).model, QString("model-3"));
}

TEST_F(CreateAgentTest, TheModelPanelSearchesAboveEightAndFollowsTheKeyboard)
{
    // The query is trimmed and compared without case: " b " keeps "B-large" and "b" and drops "a".
    EXPECT_EQ(modelPickerRows({"a", "B-large", "b"}, " b ", false), (QList<ModelPickerRow>{{"B-large"}, {"b"}}));
    // With the last argument true, a query that matches no model becomes a row of its own, flagged
    // as custom. A query equal to a listed model, as in the next check, gives just the normal row.
    EXPECT_EQ(modelPickerRows({"a"}, "custom", true), (QList<ModelPickerRow>{{"custom", true}}));
    EXPECT_EQ(modelPickerRows({"a"}, "a", true), (QList<ModelPickerRow>{{"a"}}));

    QString picked;
    auto* few = new ModelPickerField({.models = manyModels(8), .value = "model-1", .onChanged = [&](QString m) { picked = m; }});
    host(few);
    ModelPickerPanel* panel = few->open();
    ASSERT_TRUE(panel);
    EXPECT_FALSE(panel->searchable()) << "eight fit without a search";
    panel->close();

    auto* field = new ModelPickerField({.models = manyModels(12), .value = "model-2", .onChanged = [&](QString m) { picked = m; }});
    host(field);
    panel = field->open();
    ASSERT_TRUE(panel && panel->searchable());
    // The cursor is a 0-based row, so "model-2" sits at 1.
    EXPECT_EQ(panel->cursor(), 1) << "the cursor starts on the current value";
    EXPECT_EQ(panel->countText(), "12 models");
    // The query matches model-1, model-10, model-11 and model-12, which leaves rows 0 to 3.
    panel->setQuery("1");
    EXPECT_EQ(panel->countText(), "4 of 12");
    QTest::keyClick(panel->search(), Qt::Key_Up);
    EXPECT_EQ(panel->cursor(), 0) << "arrows stop at the first row";
    // Six presses are more than the four rows allow, so the cursor has to stop at 3. That row is
    // model-12, which Return then picks.
    for (int i = 0; i < 6; ++i) QTest::keyClick(panel->search(), Qt::Key_Down);
    EXPECT_EQ(panel->cursor(), 3) << "and at the last";
    QTest::keyClick(panel->search(), Qt::Key_Return);
    EXPECT_EQ(picked, "model-12");

    // Cleared so that a leftover "model-12" cannot be mistaken for a pick made by Escape.
    picked.clear();
    panel = field->open();
    QTest::keyClick(panel->search(), Qt::Key_Escape);
    EXPECT_TRUE(picked.isEmpty()) << "Esc closes without a pick";

    // No onChanged callback is given, which makes the field read-only: open() returns null instead
    // of a panel.
    auto* readOnly = new ModelPickerField({.models = manyModels(3), .value = "model-1"});
    host(readOnly);
    EXPECT_EQ(readOnly->open(), nullptr);
}

// A service a coding session declared over the device channel: the page takes the declared
// name, and the declared folder only when the session runs no command of its own.
TEST_F(CreateAgentTest, ADeclaredChannelServiceBringsItsNameAndWithoutARunCommandItsFolder)
{
    // The scope reads declarations from the same folder the test's own store writes to. The
    // rebuild comes before open(), because the page is built on the current scope.
    rebuildScope({machineChannelSupportDirProvider.overrideWithValue(dir.file("channel"))}, false);
    MachineServiceDeclarationStore store(dir.file("channel"));
    MachineServiceDeclaration bare;
    bare.scope = "docs";
    bare.serviceId = "machine-channel#3";
    bare.workdir = dir.file("work/docs");
    bare.name = "Docs writer";
    bare.conversationId = "cnv_docs";
    // Copied from `bare`, then changed. The difference that matters is the run command, which
    // keeps the declared folder from being used.
    MachineServiceDeclaration runs = bare;
    runs.scope = "ops";
    runs.serviceId = "machine-channel#2";
    runs.workdir = dir.file("work/ops");
    runs.name = "Ops";
    runs.runCommand = "ops-turn";
    runTask(store.saveOne(bare));
    runTask(store.saveOne(runs));
    // The host ids equal the declarations' service ids; that match is how the page finds what
    // belongs to the chosen service.
    auto declaredBare = std::make_shared<TabTestHost>("machine-channel#3", "Docs session");
    auto declaredRuns = std::make_shared<TabTestHost>("machine-channel#2", "Ops session");

    auto* page = open({declaredBare, declaredRuns, claude});
    // The declaration arrives asynchronously, so the test waits for the name before it checks the
    // folder.
    ASSERT_TRUE(testsupport::spinUntil([&] { return page->nameField()->text() == "Docs writer"; }));
    EXPECT_EQ(page->directory(), dir.file("work/docs"));
    page->pickHost(declaredRuns);
    ASSERT_TRUE(testsupport::spinUntil([&] { return page->nameField()->text() == "Ops"; }));
    EXPECT_EQ(page->directory(), std::nullopt) << "the session's own command decides where it works";
    page->pickHost(claude);
    // Gives a late declaration the chance to arrive, so an empty name means that nothing was
    // filled in.
    testsupport::processEvents();
    EXPECT_EQ(page->nameField()->text(), "") << "a program of this computer declares nothing";
}

TEST_F(CreateAgentTest, TheCreatedBindingIsThePagesResult)
{
    answerConnect();
    auto* opener = new QWidget;
    host(opener);
    // Built directly instead of through open(), because here the page has to be pushed as a sub
    // page of `opener`.
    auto* page = new CreateLocalAgentPage(*scope, {claude}, 0);
    page->useDirectory(dir.file("projects/atlas"));
    auto popped = std::make_shared<std::optional<QVariant>>();
    // The lambda captures nothing and takes its data as parameters. Those are copied into the
    // coroutine's frame, while captures would die with the temporary lambda at the first
    // suspension. The shared pointer keeps the result slot alive for both sides.
    fireAndForget("test.create.sheet", [](QWidget* c, QWidget* p, std::shared_ptr<std::optional<QVariant>> out) -> Task<void> {
        Task<QVariant> pushed = pushModalSubPage(c, p, "New local agent");
        out->emplace(co_await std::move(pushed));
    }(opener, page, popped));
    // Lets the push take effect before create() closes the page with its result.
    testsupport::processEvents();
    runTask(page->create());
    ASSERT_TRUE(testsupport::spinUntil([&] { return popped->has_value(); }));
    ASSERT_TRUE(popped->value().canConvert<LocalAgentBinding>());
    const LocalAgentBinding binding = popped->value().value<LocalAgentBinding>();
    EXPECT_EQ(binding.agentId, "agt_new");
    EXPECT_EQ(binding.workdir, dir.file("projects/atlas"));
}
