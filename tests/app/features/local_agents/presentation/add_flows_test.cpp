// Adding a capability against this project's stand-ins: the sheet's rows and their "Added"
// marks, the program flow probing the stand-in "claude" on PATH (status, guidance, the tools
// switch starting off, one store however often "Add" is pressed), and the model API flow
// against the loopback model service (list then verify in one press, "Verify again", "#2"
// ids, tools refused, the key kept in the secure store only).
#include "app/core/providers/preferences/local_agent_settings.h"
#include "app/core/services/local_agent/claude_code_host.h"
#include "app/core/services/local_agent/codex_host.h"
#include "app/core/services/local_agent/dsh_host.h"
#include "tests/app/core/services/local_agent/agent_stand_in.h"
#include "app/features/local_agents/presentation/model_picker_field.h"
#include "app/features/local_agents/presentation/service_brand_mark.h"
#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/features/local_agents/logic/api_service_provider.h"
#include "app/features/local_agents/logic/host_probe_provider.h"
#include "app/features/local_agents/presentation/add_service_sheet.h"
#include "platform/async/fire_and_forget.h"
#include "tests/app/core/services/local_agent/fake_model_service_fixture.h"
#include "tests/app/features/local_agents/presentation/local_agents_tab_fixture.h"
#include "tests/support/run_task.h"

#include <QListWidget>
#include <QTest>
#include <QLabel>
#include <QFile>
#include <QLineEdit>

using namespace fakemodel;
using testsupport::runTask;
using testsupport::spinUntil;

namespace {

// Each test gets a scripted claude at the front of PATH, a plain widget to open sheets from and a
// loopback model service. A page opened with inSheet leaves its closing value in result, which
// tests poll to learn that the flow has finished.
class AddFlowsTest : public LocalAgentsTabFixture {
protected:
    AddFlowsTest()
    {
        savedPath_ = qgetenv("PATH");
        qputenv("PATH", QByteArray(HALVORN_CLAUDE_STAND_IN_DIR) + ":" + savedPath_);
        qputenv("CLAUDE_STAND_IN_DIR", scripts.path().toUtf8());
        // Found executables are cached, so every change of PATH is followed by a clear; otherwise
        // a program found earlier could still be used.
        ClaudeCodeHost::clearExecutableCache();
        sheetPage = new QWidget;
        host(sheetPage);
    }
    ~AddFlowsTest() override
    {
        // The environment belongs to the whole process, so it is put back for the tests that run
        // afterwards.
        qputenv("PATH", savedPath_);
        qunsetenv("CLAUDE_STAND_IN_DIR");
        ClaudeCodeHost::clearExecutableCache();
    }
    // Each mode has its own file in the folder named by CLAUDE_STAND_IN_DIR: "auth" writes
    // auth.json. A failed open ends only this helper, not the calling test.
    void script(const QString& mode, const QByteArray& json)
    {
        QFile f(scripts.file(mode + ".json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(json);
    }
    // Opens w as the first page of a sheet; `result` receives what the sheet closes with.
    template <typename W> W* inSheet(W* w)
    {
        // The coroutine takes its widgets and out as parameters, which are kept in its frame;
        // captures would die with the temporary lambda while the sheet is still open. The shared
        // pointer keeps the result alive until the sheet closes.
        fireAndForget("test.sheet", [](QWidget* c, QWidget* p, std::shared_ptr<std::optional<QVariant>> out) -> Task<void> {
            PushAsModalOptions options;
            options.title = "Add capability";
            Task<QVariant> opened = pushAsModal(c, p, std::move(options));
            out->emplace(co_await std::move(opened));
        }(sheetPage, w, result));
        QApplication::processEvents();
        return w;
    }
    std::shared_ptr<const ApiModelHost> compatible()
    {
        return ApiModelHost::openAiCompatible(*scope->read(apiServiceStoreProvider));
    }
    QList<QString> added() { return scope->read(addedLocalAgentServicesProvider); }

    testsupport::TempDir scripts;
    QWidget* sheetPage = nullptr;
    // The outer optional tells a sheet that is still open from one that closed with an empty
    // QVariant.
    std::shared_ptr<std::optional<QVariant>> result = std::make_shared<std::optional<QVariant>>();
    ModelService models;

private:
    QByteArray savedPath_;
};

} // namespace

TEST_F(AddFlowsTest, ProgramRowsAreMarkedAddedByAdapterAndModelApisNever)
{
    const auto claudeHost = std::make_shared<ClaudeCodeHost>();
    EXPECT_FALSE(addServiceRowAdded(*claudeHost, {"codex", "#claudecode"})) << "a leading # is part of the id";
    // A number after the id still counts as the same adapter, so "claudecode#2" marks the
    // claudecode row.
    EXPECT_TRUE(addServiceRowAdded(*claudeHost, {"claudecode#2"}));
    // A model API can be added again under a numbered id, so its row stays unmarked even though
    // both ids match.
    EXPECT_FALSE(addServiceRowAdded(*compatible(), {"openai_compatible", "openai_compatible#2"}));
    EXPECT_EQ(addServiceRowSubtitle(*claudeHost, false), "Closed-source CLI \u00B7 Uses your Claude subscription");
    EXPECT_EQ(addServiceRowSubtitle(*ApiModelHost::deepseek(*scope->read(apiServiceStoreProvider)), true),
              "Uses your own API key");
}

TEST_F(AddFlowsTest, TheProgramFlowProbesTheStandInAndAddsItOnceWithToolsOff)
{
    const auto claudeHost = std::make_shared<ClaudeCodeHost>();
    auto* flow = inSheet(new AddLocalAgentServiceFlowPage(*scope, claudeHost));
    EXPECT_FALSE(flow->allowTools()) << "the tools let anyone drive the owner's browser: off until chosen";
    // While the probe runs the status line is the pulsing "Checking" and its dots.
    auto* dots = flow->findChild<CheckingDots*>("flow-checking");
    ASSERT_NE(dots, nullptr);
    // The test never starts the probe itself: the page does, so wait until it is under way before
    // reading the status line.
    ASSERT_TRUE(spinUntil([&] { return flow->checking(); }));
    EXPECT_TRUE(dots->isVisible());
    EXPECT_TRUE(dots->animating());
    // The dots and the status label take turns: just one of them shows during the check, and the
    // other after it.
    EXPECT_FALSE(flow->findChild<QLabel*>("flow-status")->isVisible());
    ASSERT_TRUE(spinUntil([&] { return flow->probe().has_value(); }, 20'000));
    EXPECT_FALSE(dots->isVisible());
    EXPECT_FALSE(dots->animating()) << "the dots stop with the check";
    EXPECT_TRUE(flow->findChild<QLabel*>("flow-status")->isVisible());
    EXPECT_EQ(flow->statusWord(), "Ready \u00B7 2.1.3");
    EXPECT_EQ(flow->guidance(), QString("Claude Code is ready to use on this computer. Add it and you can create agents with it."));
    EXPECT_EQ(flow->buttonLabel(), "Add");
    EXPECT_FALSE(flow->showsInheritedConfigNote()) << "only Codex runs with the owner's configuration";

    // The second press comes without waiting for the first to finish, yet the list must end up
    // with a single "claudecode".
    fireAndForget("test.add1", flow->add());
    fireAndForget("test.add2", flow->add());
    ASSERT_TRUE(spinUntil([&] { return result->has_value(); }));
    EXPECT_EQ(added(), (QList<QString>{"claudecode"}));
    // A list that was never saved counts as empty, which also means the tools are off.
    EXPECT_FALSE(prefs->getStringList("local_agents_service_tools").value_or(QStringList()).contains("claudecode"));
    // Checked first because value() on a QVariant that can't convert returns a default, here a
    // null pointer that the next line would dereference.
    ASSERT_TRUE(result->value().canConvert<std::shared_ptr<const LocalAgentHost>>());
    EXPECT_EQ(result->value().value<std::shared_ptr<const LocalAgentHost>>()->id(), "claudecode");
}

TEST_F(AddFlowsTest, AProgramThatIsSignedOutOrFailingGuidesAndOffersACheckAgain)
{
    // The line the program prints is itself JSON, hence the double escaping; its loggedIn value of
    // false is what turns into "Needs sign-in".
    script("auth", R"({"stdout": ["{\"loggedIn\": false, \"authMethod\": \"none\"}"]})");
    const auto claudeHost = std::make_shared<ClaudeCodeHost>();
    auto* flow = inSheet(new AddLocalAgentServiceFlowPage(*scope, claudeHost));
    ASSERT_TRUE(spinUntil([&] { return flow->probe().has_value(); }, 20'000));
    EXPECT_EQ(flow->statusWord(), "Needs sign-in");
    EXPECT_EQ(flow->guidance(), QString("Run claude in a terminal, finish /login, then check again."));
    EXPECT_EQ(flow->buttonLabel(), "Check again");

    // Without the signed-out answer the check gets past sign-in to the trial, which now fails with
    // exit code 1 and a message on stderr.
    QFile::remove(scripts.file("auth.json"));
    script("trial", R"({"stderr": "request timed out after 30s\n", "exit": 1})");
    // Waiting for runProbe itself means that probe() already holds the new result on the next
    // line, without polling.
    runTask(flow->runProbe());
    EXPECT_EQ(flow->probe()->state, HostProbeState::failed);
    EXPECT_EQ(flow->guidance(), QString("The check didn't pass. In its own words:"));
    EXPECT_TRUE(flow->showsProxyHint()) << "a lower-case time-out names the proxy";
    EXPECT_TRUE(added().isEmpty());
}

TEST_F(AddFlowsTest, APickedExecutableThatStillFailsIsForgotten)
{
    const auto claudeHost = std::make_shared<ClaudeCodeHost>();
    auto* flow = inSheet(new AddLocalAgentServiceFlowPage(*scope, claudeHost));
    ASSERT_TRUE(spinUntil([&] { return flow->probe().has_value(); }, 20'000));
    qputenv("PATH", scripts.path().toUtf8());
    ClaudeCodeHost::clearExecutableCache();
    // The picked path names a file that was never created, so the pick fails and the state goes
    // back to not installed.
    runTask(flow->usePickedExecutable(scripts.file("not-a-program")));
    EXPECT_EQ(flow->probe()->state, HostProbeState::notInstalled);
    EXPECT_EQ(snackText(), "That file won't run. Try another one.");
}

TEST_F(AddFlowsTest, TheModelApiFlowListsThenVerifiesInOnePressAndStoresTheKeySecretly)
{
    // Served as m2 before m1, so a default of m1 shows that the list was sorted and not taken as
    // it came.
    models.setModels(reply(200, {{"object", "list"}, {"data", {{{"id", "m2"}}, {{"id", "m1"}}}}}));
    // One reply settles both marks checked below: naming the colours gives m1 its vision mark, and
    // a request with tools that isn't refused sets supportsTools.
    models.script({reply(200, completion("red, yellow and blue"))});
    auto* flow = inSheet(new AddApiServiceFlowPage(*scope, compatible()));
    EXPECT_FALSE(flow->canSubmit()) << "no key yet";
    flow->baseUrlField()->setText(models.baseUrl());
    // The spaces around the key and the name must be trimmed: the stored values are exactly
    // "sk-secret-1234" and "Gateway".
    flow->keyField()->setText("  sk-secret-1234  ");
    flow->nameField()->setText("  Gateway  ");
    ASSERT_TRUE(flow->canSubmit());
    runTask(flow->verifyAndAdd());
    ASSERT_TRUE(spinUntil([&] { return result->has_value(); }));
    EXPECT_EQ(added(), (QList<QString>{"openai_compatible"}));
    const ApiServiceState state = scope->read(apiServiceConfigProvider);
    const ApiServiceConfig* config = state.configs.find("openai_compatible");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->displayName, "Gateway");
    EXPECT_EQ(config->defaultModel, "m1") << "the first of the sorted list";
    // A model without a vision mark gives a null pointer, which is read as false here so that the
    // check fails instead of crashing.
    EXPECT_EQ(config->visionByModel.find("m1") ? *config->visionByModel.find("m1") : false, true);
    EXPECT_TRUE(config->supportsTools);
    EXPECT_EQ(secure->entries().value("api_service_key:openai_compatible"), "sk-secret-1234");
    QFile file(scope->read(apiServiceStoreProvider)->filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Searching for the start of the key also catches a shortened copy of it.
    EXPECT_FALSE(file.readAll().contains("sk-secret")) << "the key never lands in the file";
}

TEST_F(AddFlowsTest, ARejectedKeyLeavesTheListedModelsForAnotherTryAndASecondAddIsNumbered)
{
    models.setModels(reply(200, {{"object", "list"}, {"data", {{{"id", "m1"}}, {{"id", "m2"}}}}}));
    // Listing works and only the completion is refused, so the flow stops with an error but keeps
    // both models to choose from.
    models.script({apiError(401, "Invalid key")});
    auto* flow = inSheet(new AddApiServiceFlowPage(*scope, compatible()));
    flow->baseUrlField()->setText(models.baseUrl());
    flow->keyField()->setText("sk-wrong");
    runTask(flow->verifyAndAdd());
    EXPECT_FALSE(flow->verifying());
    EXPECT_EQ(flow->errorDetail(), QString("Invalid key"));
    EXPECT_EQ(flow->buttonLabel(), "Verify again");
    EXPECT_EQ(flow->knownModels(), (QStringList{"m1", "m2"}));
    EXPECT_TRUE(added().isEmpty());

    // Puts the plain id in the list before the flow succeeds, so its own add has to take the next
    // one, "openai_compatible#2".
    runTask(scope->read(addedLocalAgentServicesProvider.notifier)->add("openai_compatible"));
    auto tools400 = [](const Seen& s) -> Task<HttpResponse> {
        // The answer depends on the request: one that mentions tools gets a 400 and any other a
        // 200, so the verification can pass only by trying again without tools.
        if (s.body.contains("tools"))
            co_return HttpResponse::json(400, R"({"error":{"message":"tools are not supported","type":"invalid_request_error"}})");
        co_return HttpResponse::json(200, completion("no colours").dump().c_str());
    };
    models.script({tools400});
    // The model menu is the model picker: its panel lists what the endpoint named.
    EXPECT_EQ(flow->modelMenu()->shownText(), "m1");
    ModelPickerPanel* panel = flow->modelMenu()->open();
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(panel->list()->count(), 2);
    // Row 1 is the second model, m2. The click goes to the viewport because that is the widget of
    // an item view that receives mouse events.
    QTest::mouseClick(panel->list()->viewport(), Qt::LeftButton, {}, panel->list()->visualItemRect(panel->list()->item(1)).center());
    EXPECT_EQ(flow->model(), "m2");
    EXPECT_EQ(flow->modelMenu()->shownText(), "m2");
    flow->keyField()->setText("sk-right");
    // The call runs as far as its first wait and returns, so the page can be looked at in the
    // middle of verifying before runTask takes it to the end.
    auto verifying = flow->verifyAndAdd();
    EXPECT_TRUE(flow->verifying());
    EXPECT_EQ(flow->modelMenu()->open(), nullptr) << "the model menu is read-only while verifying";
    runTask(std::move(verifying));
    ASSERT_TRUE(spinUntil([&] { return result->has_value(); }));
    const ApiServiceConfig* config = scope->read(apiServiceConfigProvider).configs.find("openai_compatible#2");
    ASSERT_TRUE(config) << "the plain id is taken";
    EXPECT_EQ(config->defaultModel, "m2") << "the model shown in the menu";
    EXPECT_FALSE(config->supportsTools) << "only the tool-less request worked";
    EXPECT_EQ(added(), (QList<QString>{"openai_compatible", "openai_compatible#2"}));
}

TEST_F(AddFlowsTest, AnEndpointWithoutModelsSaysSoAndTheLocalKindAsksNoKey)
{
    // No model list is set up in this test, so even a successful completion doesn't let the flow
    // finish: the missing list is reported instead.
    models.script({reply(200, completion("ok"))});
    auto* flow = inSheet(new AddApiServiceFlowPage(*scope, compatible()));
    flow->baseUrlField()->setText(models.baseUrl());
    flow->keyField()->setText("sk");
    runTask(flow->verifyAndAdd());
    EXPECT_TRUE(flow->errorDetail()->startsWith("That endpoint didn't return a list of models."));
    EXPECT_FALSE(flow->verifying());

    // Pressed again on the same page; the text of the endpoint's error now takes the place of the
    // general sentence about the list.
    models.script({apiError(500, "upstream exploded")});
    runTask(flow->verifyAndAdd());
    EXPECT_EQ(flow->errorDetail(), QString("upstream exploded")) << "the endpoint's own error wins";

    auto* local = new AddApiServiceFlowPage(*scope, ApiModelHost::ollama(*scope->read(apiServiceStoreProvider)));
    host(local);
    local->keyField()->clear();
    EXPECT_TRUE(local->canSubmit()) << "a model server on this computer needs no key";
    // Its download link steps aside while a verification runs.
    QWidget* link = local->findChild<QWidget*>("api-link");
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->isVisible());
    local->baseUrlField()->setText(models.baseUrl());
    // The 500 makes this verification fail, so the page stays in use and the link can be seen
    // coming back.
    models.script({apiError(500, "down")});
    auto verifying = local->verifyAndAdd();
    ASSERT_TRUE(local->verifying());
    EXPECT_FALSE(link->isVisible());
    runTask(std::move(verifying));
    EXPECT_TRUE(link->isVisible());
    // A name of spaces counts as empty and blocks the submit on its own, since the same page could
    // be submitted without a key above.
    local->nameField()->setText("   ");
    EXPECT_FALSE(local->canSubmit());
}

TEST_F(AddFlowsTest, ABrandBadgeOverhangsTheMarkWithoutBeingCut)
{
    const DeepseekHarnessHost dsh;
    ServiceBrandMark mark(dsh, 32);
    ASSERT_TRUE(mark.badged());
    mark.show();
    const QImage shot = mark.grab().toImage();
    // The image must reach past x = 33 before that pixel is read: the widget has to be wider than
    // its 32 pixel mark to leave room for the badge.
    ASSERT_GT(shot.width(), 33);
    // Inside the badge's circle, right of the 32 x 32 box.
    const QColor seen = shot.pixelColor(33, 26);
    // The red and blue differences are added and must stay below 40, which allows for smoothing:
    // red 0x50 and blue 0xF8 give 3 + 6 = 9. Green is not compared.
    EXPECT_LT(std::abs(seen.blue() - 0xFE) + std::abs(seen.red() - 0x4D), 40) << seen.name().toStdString();
    const ClaudeCodeHost plain;
    // Without a badge the widget keeps exactly the size of the mark.
    EXPECT_EQ(ServiceBrandMark(plain, 32).size(), QSize(32, 32));
}

// Codex runs with the owner's own configuration: the ready page says so when that configuration
// names a model provider of its own (not "openai", with a base URL), and only then.
TEST_F(AddFlowsTest, AReadyCodexWithItsOwnProviderNotesTheInheritedConfiguration)
{
    // One configuration text and whether the note should appear; "%1" stands for the address of
    // the loopback model service.
    struct Case {
        const char* name;
        const char* config;
        bool noted;
    };
    // Each case without a note breaks one half of the rule: the second has a base URL but names
    // openai, the third names another provider but gives no URL.
    const std::vector<Case> cases{
        {"own provider", "model_provider = \"azure\"\n[model_providers.azure]\nbase_url = \"%1\"\n", true},
        {"openai itself", "model_provider = \"openai\"\n[model_providers.openai]\nbase_url = \"%1\"\n", false},
        {"a provider without a base URL", "model_provider = \"azure\"\n", false},
    };
    local_agent_testing::StandInAgent codex{CODEX_STAND_IN_DIR, "CODEX_STAND_IN_DIR"};
    // Clears CODEX_HOME for the test, so a value set on the machine can't point Codex away from
    // the .codex folder written below.
    local_agent_testing::ScopedEnv codexHome{"CODEX_HOME", std::nullopt};
    // The connectivity check reaches the loopback model service, as the default and as the provider.
    const QUrl previousProbe = CodexHost::defaultProbeUrl();
    // This is a static setting shared by the CodexHost objects made in the loop, so it is set once
    // before the first of them.
    CodexHost::setDefaultProbeUrl(QUrl(models.baseUrl()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CodexHost::clearExecutableCache();
        QDir().mkpath(codex.home() + "/.codex");
        QFile config(codex.home() + "/.codex/config.toml");
        // Every case writes the same config.toml, so each one starts from an emptied file.
        ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const QString text = QString::fromUtf8(c.config);
        // The third text has no "%1", and QString::arg prints a warning when it finds no
        // placeholder, so it is called only where there is one.
        config.write((text.contains("%1") ? text.arg(models.baseUrl()) : text).toUtf8());
        // Closed before the flow opens, so the text has left QFile's buffer by the time the
        // configuration is read.
        config.close();
        auto* flow = inSheet(new AddLocalAgentServiceFlowPage(*scope, std::make_shared<CodexHost>()));
        ASSERT_TRUE(spinUntil([&] { return flow->probe().has_value(); }, 20'000));
        ASSERT_EQ(flow->probe()->state, HostProbeState::ready) << flow->probe()->detail.value_or(QString()).toStdString();
        // The note may appear later than the probe's result, so the first case waits for it. The
        // other cases get one round of events in which a wrong note could show up, and then check
        // that it hasn't.
        if (c.noted) ASSERT_TRUE(spinUntil([&] { return flow->showsInheritedConfigNote(); }));
        testsupport::processEvents();
        EXPECT_EQ(flow->showsInheritedConfigNote(), c.noted);
        // Closes this case's sheet so the next one doesn't open on top of it; the events processed
        // afterwards let the closing take effect.
        if (DesktopModalSheet* sheet = DesktopModalSheet::of(flow)) sheet->closeWith();
        QApplication::processEvents();
    }
    CodexHost::setDefaultProbeUrl(previousProbe);
}
