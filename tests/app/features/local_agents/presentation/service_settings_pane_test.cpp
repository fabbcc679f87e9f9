// The settings pane of one capability: its status line, the name and daily-limit rules of a
// model service, the tools switch of a program, and removal (asked only with agents, always
// for a channel service, whose withdrawal text is left on the clipboard).
#include "app/core/providers/preferences/local_agent_settings.h"
#include <QLabel>
#include "app/core/services/local_agent/api_model_host.h"
#include "app/core/widgets/shared/app_switch.h"
#include "app/features/local_agents/logic/api_service_provider.h"
#include "app/features/local_agents/logic/host_probe_provider.h"
#include "app/features/local_agents/presentation/service_settings_pane.h"
#include "tests/app/features/local_agents/presentation/local_agents_tab_fixture.h"
#include "app/core/widgets/shared/link_launcher.h"
#include "tests/app/core/services/local_agent/agent_stand_in.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <QClipboard>
#include <QLineEdit>

using testsupport::runTask;
using testsupport::spinUntil;

namespace {

// A settings pane is opened for one host and checked against the providers behind it. Probe
// results go into the probe provider through probeSingle() and come out as the pane's status line,
// while the commit methods check a field and write it to the configuration provider. Removal may
// first put a question, which the fixture records in asked and settles with answer, and then runs
// the callback counted here. A test therefore sets the host's answer before a probe, and its own
// answer before remove().
class ServicePaneTest : public LocalAgentsTabFixture {
protected:
    // The recording question is set before the pane is shown, so a removal neither opens a dialog
    // nor waits for a person.
    LocalAgentServiceSettingsPane* open(std::shared_ptr<const LocalAgentHost> service)
    {
        auto* pane = new LocalAgentServiceSettingsPane(*scope, std::move(service), [this] { ++removedCalls; });
        pane->setAsk(recordingAsk());
        host(pane);
        return pane;
    }
    ApiServiceConfig apiConfig()
    {
        ApiServiceConfig c;
        c.baseUrl = "http://127.0.0.1:9/v1";
        c.displayName = "Gateway";
        c.apiKey = "sk-abcd1234";
        c.defaultModel = "m1";
        c.supportsTools = false;
        c.visionByModel.put("m1", true);
        return c;
    }
    int removedCalls = 0;
};

} // namespace

TEST_F(ServicePaneTest, TheStatusLineNamesTheStateVersionAndModelTraits)
{
    auto* pane = open(claude);
    EXPECT_EQ(pane->statusText(), "Not checked yet");
    claude->answer = {HostProbeState::ready, QStringLiteral("2.1.3"), std::nullopt};
    // The pane was opened before this probe and is not opened again, so the new text shows that it
    // follows the provider.
    runTask(scope->read(localAgentHostProbeProvider.notifier)->probeSingle(claude));
    EXPECT_EQ(pane->statusText(), "Ready \u00B7 2.1.3");

    // The configuration is saved before the host is probed and its pane opened, since both work
    // from what is stored.
    runTask(scope->read(apiServiceConfigProvider.notifier)->save("openai_compatible", apiConfig()));
    auto api = ApiModelHost::openAiCompatible(*scope->read(apiServiceStoreProvider));
    runTask(scope->read(localAgentHostProbeProvider.notifier)->probeSingle(api));
    auto* apiPane = open(api);
    const QString status = apiPane->statusText();
    // What answers at that local address depends on the machine, so a failed check is accepted.
    // Any other result has to end with the traits of the default model.
    EXPECT_TRUE(status == "Check failed" || status.endsWith("Multimodal \u00B7 No tools")) << status.toStdString();
}

TEST_F(ServicePaneTest, TheDailyLimitTakesOnlyAWholeNumberAboveZeroAndAnEmptyNameFallsBack)
{
    // Spaces around the number are dropped. Zero, a negative number, a word, a fraction and an
    // empty text give no value at all, so a caller can tell a refusal from a limit.
    EXPECT_EQ(localAgentsParsedDailyCap(" 1200 "), 1200);
    for (const char* bad : {"0", "-5", "abc", "12.5", ""}) EXPECT_EQ(localAgentsParsedDailyCap(bad), std::nullopt) << bad;

    runTask(scope->read(apiServiceConfigProvider.notifier)->save("openai_compatible", apiConfig()));
    auto* pane = open(ApiModelHost::openAiCompatible(*scope->read(apiServiceStoreProvider)));
    settle();
    ASSERT_TRUE(pane->capField());
    // A refused entry does not stay in the field: commitCap() writes the limit in force back over
    // "-1", here 500000.
    pane->capField()->setText("-1");
    pane->commitCap();
    EXPECT_EQ(pane->capField()->text(), "500000") << "refused: the current limit shows again";
    pane->capField()->setText("2000");
    pane->commitCap();
    // The save finishes after commitCap() has returned, so the stored value is waited for and not
    // read at once.
    ASSERT_TRUE(spinUntil([&] { return scope->read(apiServiceConfigProvider).configs.find("openai_compatible")->dailyTokenCap == 2000; }));

    settle();
    // A name of spaces counts as empty. The service's own name then replaces "Gateway" both in the
    // field and in the stored configuration.
    pane->nameField()->setText("   ");
    pane->commitName();
    EXPECT_EQ(pane->nameField()->text(), "OpenAI API");
    ASSERT_TRUE(spinUntil([&] {
        return scope->read(apiServiceConfigProvider).configs.find("openai_compatible")->displayName == "OpenAI API";
    }));
}

TEST_F(ServicePaneTest, RemovalAsksOnlyWithAgentsAndAChannelServiceAlwaysWithItsWithdrawal)
{
    addService("claudecode");
    auto* pane = open(claude);
    ASSERT_TRUE(pane->toolsSwitch());
    // The service is added but no agent is bound to it, so the removal runs through without a
    // question, takes it off the list and calls back once.
    runTask(pane->remove());
    EXPECT_TRUE(asked.isEmpty()) << "no agent, no question";
    EXPECT_TRUE(scope->read(addedLocalAgentServicesProvider).isEmpty());
    EXPECT_EQ(removedCalls, 1);

    addService("codex");
    // One bound agent is enough to make the removal ask. The declined question leaves the service
    // on the list.
    bind("agt_a", "codex");
    answer = false;
    auto* codexPane = open(codex);
    runTask(codexPane->remove());
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].title, "Remove Codex?");
    EXPECT_EQ(scope->read(addedLocalAgentServicesProvider), (QList<QString>{"codex"})) << "declined";

    QList<QString> withdrawn;
    // Records the ids in place of a real withdrawal. The id must arrive whole, with its "#2",
    // because that part belongs to the service's identity.
    channelPort.withdrawDeclaration = [&withdrawn](QString id) -> Task<void> {
        withdrawn.append(id);
        co_return;
    };
    // No agent is bound to this service, so the second question can only come from its being a
    // channel service.
    const auto channel = std::make_shared<TabTestHost>("machine-channel#2", "Cursor");
    addService("machine-channel#2");
    answer = true;
    auto* channelPane = open(channel);
    runTask(channelPane->remove());
    // The count includes the question asked for Codex, so this removal added exactly one, found at
    // index 1.
    ASSERT_EQ(asked.size(), 2);
    EXPECT_TRUE(asked[1].message.contains("\"Cursor\"")) << asked[1].message.toStdString();
    EXPECT_EQ(withdrawn, (QList<QString>{"machine-channel#2"}));
    EXPECT_EQ(QApplication::clipboard()->text(), localAgentsChannelWithdrawalText());
    EXPECT_EQ(snackText(), "Withdrawal instruction copied \u2014 paste it to the AI tool");
}

namespace {

// Takes the place of the system's browser: it keeps the addresses and reports success, so nothing
// opens during the test.
class RecordingUrls final : public UrlLauncherPort {
public:
    Task<bool> launchUrl(QUrl url) override
    {
        opened << url.toString();
        co_return true;
    }
    QStringList opened;
};

} // namespace

// A program that was not found offers its install guide beside "Check again", and only then.
TEST_F(ServicePaneTest, AProgramNotFoundOffersHowToInstall)
{
    auto urls = std::make_shared<RecordingUrls>();
    claude->install = "https://install.example/claude";
    claude->answer = {HostProbeState::notInstalled, std::nullopt, std::nullopt};
    runTask(scope->read(localAgentHostProbeProvider.notifier)->probeSingle(claude));
    auto* pane = open(claude);
    // The recorder is installed before the click and shared with the test, which can therefore
    // read the opened addresses afterwards.
    installLinkLauncherPorts(pane, {.urls = urls});
    settle();
    QWidget* guide = pane->findChild<QWidget*>("service-install-guide");
    ASSERT_NE(guide, nullptr);
    EXPECT_TRUE(guide->isVisible());
    QTest::mouseClick(guide, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !urls->opened.isEmpty(); }));
    EXPECT_EQ(urls->opened, QStringList{"https://install.example/claude"});

    claude->answer = {HostProbeState::ready, QStringLiteral("2.1.3"), std::nullopt};
    runTask(scope->read(localAgentHostProbeProvider.notifier)->probeSingle(claude));
    settle();
    // findChild also finds hidden widgets, so a null result means that the guide has left the pane
    // and is not just out of sight.
    EXPECT_EQ(pane->findChild<QWidget*>("service-install-guide"), nullptr) << "a found program needs no guide";
}

// Codex runs with the owner's own configuration; the pane notes it when that names a provider of its own.
TEST_F(ServicePaneTest, CodexNotesAnOwnProviderInTheOwnersConfiguration)
{
    testsupport::TempDir home;
    // Codex's configuration folder is pointed at a temporary one, so the owner's real file plays
    // no part. Declared after home, this object is destroyed before the folder it names.
    local_agent_testing::ScopedEnv codexHome{"CODEX_HOME", home.path().toUtf8()};
    QFile config(home.file("config.toml"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("model_provider = \"azure\"\n[model_providers.azure]\nbase_url = \"https://llm.example/v1\"\n");
    // Closing writes out what QFile still buffers, so the pane finds the full text when it reads
    // the file.
    config.close();
    auto* pane = open(codex);
    ASSERT_TRUE(spinUntil([&] { return pane->findChild<QLabel*>("service-inherited-config") != nullptr; }));
    // The variable and the file are still in place, so the missing note comes from the host being
    // another one.
    auto* other = open(claude);
    settle();
    EXPECT_EQ(other->findChild<QLabel*>("service-inherited-config"), nullptr) << "only Codex";
}
