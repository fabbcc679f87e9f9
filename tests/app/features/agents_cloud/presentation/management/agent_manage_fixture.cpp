/*
 * Builds and takes down the surroundings that the management page tests share: a scope with
 * overridden providers, a fake service with empty default answers, and an active window to hold
 * pages and sheets. The constructor prepares what the scope will read, SetUp creates scope, routes
 * and window, and the destructor removes widgets before the scope they refer to. A test usually
 * binds an agent, shows the page through open or inlinePage, and then reads the result from the
 * store, the snack or the topmost dialog. Waiting is done by spinning the event loop, because
 * stores, client and page finish their work asynchronously.
 */
#include "tests/app/features/agents_cloud/presentation/management/agent_manage_fixture.h"

#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/preferences/local_agent_settings.h"
#include "app/core/services/local_agent/api_model_host.h"
#include "app/core/services/local_agent/claude_code_host.h"
#include "app/core/services/local_agent/codex_host.h"
#include "app/core/services/local_agent/dsh_host.h"
#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/app_snack.h"
#include "platform/widgets/modal_route.h"
#include "platform/widgets/snack_host.h"
#include "app/features/agents_cloud/logic/agent_manage_ports.h"
#include "app/features/agents_cloud/presentation/management/agent_manage_page.h"
#include "app/features/agents_cloud/presentation/management/open_agent_manage.h"
#include "app/features/contacts/logic/friends_provider.h"
#include "app/features/local_agents/logic/api_service_provider.h"
#include "app/features/local_agents/logic/host_probe_provider.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_provider.h"
#include "platform/async/fire_and_forget.h"
#include "tests/support/fake_service/fake_api_config.h"
#include "tests/support/run_task.h"
#include "tests/support/shown_snack.h"

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QVBoxLayout>

using testsupport::FakeResponse;

AgentManageFixture::AgentManageFixture()
{
    // Mutes log output during a test; the earlier hook is kept so that the destructor can put it
    // back.
    previousHook_ = setPrintHook([](const std::string&) {});
    prefs = std::make_shared<PreferenceStore>(dir.file("prefs.ini"));
    // Stored before any scope exists, so the session has its token from the first read on.
    testsupport::runTask(secure->write("access_token", "owner-token"));
}

void AgentManageFixture::SetUp()
{
    // This work belongs in SetUp and not in the constructor, because the closing ASSERT_TRUE
    // returns from the function, which a constructor does not allow.
    scope = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
        preferenceStoreProvider.overrideWithValue(prefs),
        secureStoreProvider.overrideWithValue(std::shared_ptr<SecureStore>(secure)),
        apiClientConfigProvider.overrideWithValue(testsupport::apiConfigFor(fake)),
        friendsSessionUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("u_owner"))),
        localAgentStoreProvider.overrideWith([this](Ref& ref) {
            return std::make_shared<LocalAgentStore>(ref.watch(secureStoreProvider), [this] { return dir.file("support"); });
        }),
        apiServiceStoreProvider.overrideWith([this](Ref& ref) {
            return std::make_shared<ApiServiceStore>(dir.file("support"), ref.watch(secureStoreProvider));
        }),
        localAgentHostsProvider.overrideWith([](Ref& ref) {
            // A binding's hostId has to name one of these hosts; the API-model host takes its
            // services from the store overridden above, so both use the same folder.
            return std::make_shared<const LocalAgentHosts>(QList<LocalAgentHosts::HostPtr>{
                std::make_shared<ClaudeCodeHost>(), std::make_shared<CodexHost>(), std::make_shared<DeepseekHarnessHost>(),
                ApiModelHost::openAiCompatible(*ref.watch(apiServiceStoreProvider))});
        }),
        localAgentsEnabledProvider.overrideWith([this](Ref&) { return std::make_shared<LocalAgentsEnabledNotifier>(prefs, true); }),
        machineChannelSupportDirProvider.overrideWithValue(dir.file("machine")),
        machineChannelRuntimeProvider.overrideWith([this](Ref&) { return machineRuntime; }),
        agentManagePortsProvider.overrideWith([this](Ref&) {
            // The callbacks hold the fixture itself, so a test may change pickedImage between two
            // picks. modelField is copied here, on the first read of the provider, and a later
            // change to it has no effect.
            AgentManagePorts ports;
            ports.pickAvatarImage = [this](QPointer<QWidget>) -> Task<std::optional<QByteArray>> {
                // Counted before the answer, so a cancelled pick counts too.
                ++picks;
                co_return pickedImage;
            };
            ports.removeAgentZandels = [this](QString userId, QStringList hosts) -> Task<void> {
                zandelRemovals.append({userId, hosts});
                co_return;
            };
            ports.modelField = modelField;
            return ports;
        }),
    });
    // The stored bindings load asynchronously; waiting here lets bind add to a list that is
    // already there.
    testsupport::spinUntil([this] { return scope->read(localAgentsProvider).hasValue(); });
    // One body answers all three paths, since it carries an empty array under each of the keys.
    for (const char* path : {"/friendships", "/agents", "/conversations"})
        fake.rest("GET", QString::fromLatin1(path)).reply(FakeResponse::ok({{"friends", Json::array()}, {"agents", Json::array()},
                                                                              {"conversations", Json::array()}}));
    fake.rest("GET", "/agents/*/zandel").reply(FakeResponse::ok({{"zandel", Json::array()}}));
    fake.rest("GET", "/users/*").reply(FakeResponse::error(40400, "no such user"));
    window.resize(900, 760);
    // Pages go into this inner widget, which has a layout of its own for inlinePage to add to; the
    // outer layout only stretches it over the window.
    page = new QWidget(&window);
    auto* outer = new QVBoxLayout(&window);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(page);
    new QVBoxLayout(page);
    SnackHost::install(&window);
    window.show();
    // Key and focus handling depend on an active window, so a test does not start until the window
    // is one.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

AgentManageFixture::~AgentManageFixture()
{
    // Teardown goes from the outside in: open routes first, while the scope that their content
    // uses is still alive.
    for (ModalRoute* route : ModalRoute::routesOf(&window))
        if (!route->isClosed()) route->close();
    settle(100);
    // Destroying a widget can post further deferred deletions, so one round might leave some
    // behind.
    for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Pages hold a reference to the scope and must go before it. Only direct children are listed,
    // because deleting a parent also deletes its descendants and would leave their pointers in the
    // list dangling.
    for (QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
    // Subscriptions are dropped while the container they belong to still exists.
    keep.clear();
    scope.reset();
    // Lets work that the scope's end has released run out while the log is still muted.
    testsupport::spinUntil([] { return false; }, 100);
    setPrintHook(previousHook_);
}

AgentInfo AgentManageFixture::agent(QString nickname) const
{
    // These ids match the routes of serveAgent and the userId that bind writes.
    AgentInfo a;
    a.id = QStringLiteral("agt_1");
    a.userId = QStringLiteral("u_agt");
    a.nickname = std::move(nickname);
    return a;
}

void AgentManageFixture::serveAgent(const Json& record, const Json& pluginUpdate)
{
    // Without a second argument the plug-in offer is served as null.
    fake.rest("GET", "/agents/agt_1").reply(FakeResponse::ok({{"agent", record}}));
    fake.rest("GET", "/agents/agt_1/plugin-update").reply(FakeResponse::ok({{"plugin_update", pluginUpdate}}));
}

AgentManagePage* AgentManageFixture::open(const AgentInfo& info)
{
    // The scope, widget and agent are passed as parameters and not captured: a coroutine keeps its
    // parameters across a suspension, whereas captures would vanish with this temporary lambda.
    fireAndForget("test.open", [](ProviderContainer* s, QPointer<QWidget> where, AgentInfo a) -> Task<void> {
        // Copied first, because the same call moves the agent away and the order in which
        // arguments are evaluated is not fixed.
        const QString id = a.id;
        auto opened = openAgentManage(*s, where, std::move(a), id);
        co_await std::move(opened);
    }(scope.get(), page, info));
    // Stays null if no sheet with a page appears before the wait gives up, so callers get null
    // instead of a hang.
    AgentManagePage* shown = nullptr;
    testsupport::spinUntil([&] {
        shown = sheet() ? sheet()->findChild<AgentManagePage*>() : nullptr;
        return shown != nullptr;
    });
    settle();
    return shown;
}

AgentManagePage* AgentManageFixture::inlinePage(const AgentInfo& info)
{
    // The parent owns the page, yet a test may delete it earlier; Qt then takes it out of the
    // parent and the layout.
    auto* shown = new AgentManagePage(*scope, info.id, info, page);
    page->layout()->addWidget(shown);
    shown->show();
    settle();
    return shown;
}

LocalAgentBinding AgentManageFixture::bind(const QString& agentId, const QString& hostId, const QString& conversationId)
{
    LocalAgentBinding b;
    b.agentId = agentId;
    b.userId = QStringLiteral("u_agt");
    b.ownerId = QStringLiteral("u_owner");
    // Without a given conversation the id is derived from the agent: "agt_1" gets "c_agt_1".
    b.conversationId = conversationId.isEmpty() ? QStringLiteral("c_") + agentId : conversationId;
    b.hostId = hostId;
    b.workdir = dir.file(agentId);
    QDir().mkpath(b.workdir);
    b.nickname = agentId;
    b.accessToken = QStringLiteral("at");
    b.refreshToken = QStringLiteral("rt");
    b.createdAt = QStringLiteral("2026-12-01T10:00:00");
    // Waits for the store, so the binding is in place before a page is built on it.
    testsupport::runTask(scope->read(localAgentsProvider.notifier)->add(b));
    return b;
}

DesktopModalSheet* AgentManageFixture::sheet() const
{
    // With sheets stacked on each other, the last one listed counts.
    const QList<DesktopModalSheet*> open = DesktopModalSheet::openIn(&window);
    return open.isEmpty() ? nullptr : open.last();
}

AppDialogFrame* AgentManageFixture::dialog() const
{
    // The topmost route may be the sheet itself; the cast then gives null, which means that no
    // dialog is open.
    ModalRoute* top = ModalRoute::topOf(&window);
    return top ? qobject_cast<AppDialogFrame*>(top->content()) : nullptr;
}

void AgentManageFixture::answerDialog(const QString& button)
{
    ASSERT_TRUE(testsupport::spinUntil([&] { return dialog() != nullptr; }));
    for (AppButton* b : dialog()->actionBar()->buttons())
        if (b->text() == button) {
            b->click();
            // Waits for the dialog to go, so that a following answerDialog cannot find this one
            // again.
            testsupport::spinUntil([&] { return dialog() == nullptr; });
            return;
        }
    FAIL() << "no button " << button.toStdString();
}

QString AgentManageFixture::snack() const { return testsupport::shownSnack(window); }

// The condition is never met, so the event loop runs for the full time; this suits checks that
// something did not happen.
void AgentManageFixture::settle(int ms) { testsupport::spinUntil([] { return false; }, ms); }

void AgentManageFixture::saveScreen(QWidget& w, const QString& name)
{
    const QString folder = qEnvironmentVariable("HALVORN_SCREENS_DIR");
    if (folder.isEmpty()) return;
    QDir().mkpath(folder);
    settle(300);
    EXPECT_TRUE(w.grab().save(folder + QStringLiteral("/agent-management-") + name + QStringLiteral(".png")));
}
