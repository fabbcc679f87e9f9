/*
 * Builds the provider scope that the tab's tests run in and takes it down again. The constructor
 * seeds an access token and calls rebuildScope, which replaces the container with one whose
 * stores, hosts and clients come from the fixture's own members, then waits for the agents list to
 * have a value. bind and addService write through the notifiers of whichever container is current.
 * host puts a widget into the shared window, where snackText and saveScreen look afterwards. The
 * destructor removes routes and widgets before it drops the scope.
 */
#include "tests/app/features/local_agents/presentation/local_agents_tab_fixture.h"

#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/preferences/local_agent_settings.h"
#include "app/core/services/local_agent/api_model_host.h"
#include "app/core/services/local_agent/local_agent_hosts.h"
#include "app/features/local_agents/data/agent_connect_api.h"
#include "app/features/local_agents/logic/api_service_provider.h"
#include "app/features/local_agents/logic/create_local_agent.h"
#include "app/features/local_agents/logic/host_probe_provider.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "app/core/widgets/shared/app_snack.h"
#include "platform/log/logger.h"
#include "platform/widgets/modal_route.h"
#include "platform/widgets/snack_host.h"
#include "tests/support/fake_service/fake_api_config.h"
#include "tests/support/run_task.h"
#include "tests/support/shown_snack.h"

using testsupport::runTask;

LocalAgentsTabFixture::LocalAgentsTabFixture()
{
    // Silences the log for the length of the test; the destructor puts the previous hook back.
    previousHook_ = setPrintHook([](const std::string&) {});
    prefs = std::make_shared<PreferenceStore>(dir.file("prefs.ini"));
    runTask(secure->write("access_token", "owner-token"));
    rebuildScope({}, true);
}

void LocalAgentsTabFixture::rebuildScope(std::vector<ProviderOverride> extra, bool ownChannelPort)
{
    // The old container goes before the new one is made, so the two never work on the same stores
    // together. A reference to the old *scope dangles from here on, while prefs, secure and dir
    // carry their contents over to the next scope.
    scope.reset();
    std::vector<ProviderOverride> overrides{
        preferenceStoreProvider.overrideWithValue(prefs),
        secureStoreProvider.overrideWithValue(std::shared_ptr<SecureStore>(secure)),
        apiClientConfigProvider.overrideWithValue(testsupport::apiConfigFor(fake)),
        localAgentStoreProvider.overrideWith([this](Ref& ref) {
            return std::make_shared<LocalAgentStore>(ref.watch(secureStoreProvider), [this] { return dir.file("support"); });
        }),
        apiServiceStoreProvider.overrideWith([this](Ref& ref) {
            return std::make_shared<ApiServiceStore>(dir.file("support"), ref.watch(secureStoreProvider));
        }),
        localAgentHostsProvider.overrideWith([this](Ref& ref) {
            // claude and codex are the fixture's own objects, so a test can still change their
            // `answer` once the scope exists. The model host is built on the store of this same
            // scope.
            return std::make_shared<const LocalAgentHosts>(QList<LocalAgentHosts::HostPtr>{
                claude, codex, ApiModelHost::openAiCompatible(*ref.watch(apiServiceStoreProvider))});
        }),
        agentConnectApiProvider.overrideWithValue(std::make_shared<AgentConnectApi>(fake.origin())),
        localAgentsEnabledProvider.overrideWith([this](Ref&) { return std::make_shared<LocalAgentsEnabledNotifier>(prefs, true); }),
        hostToolSurfaceProberProvider.overrideWithValue(std::shared_ptr<ToolSurfaceProber>()),
    };
    if (ownChannelPort) overrides.push_back(localAgentsChannelPortProvider.overrideWith([this](Ref&) { return channelPort; }));
    for (ProviderOverride& o : extra) overrides.push_back(std::move(o));
    scope = std::make_unique<ProviderContainer>(std::move(overrides));
    testsupport::spinUntil([this] { return scope->read(localAgentsProvider).hasValue(); });
}

LocalAgentsTabFixture::~LocalAgentsTabFixture()
{
    // Sheets close the way the user closes them; the window then takes down what is left.
    for (ModalRoute* route : ModalRoute::routesOf(&window))
        if (!route->isClosed()) route->close();
    settle(100);
    // Destroying one widget can queue deleteLater for another, so the pass is repeated.
    for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Direct children only: deleting one takes its descendants along, and a recursive list would
    // delete those twice. This comes before scope.reset() because pages are built on *scope.
    for (QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
    scope.reset();
    setPrintHook(previousHook_);
}

void LocalAgentsTabFixture::settle(int ms)
{
    // The condition is never met, so events run for the whole of ms.
    testsupport::spinUntil([] { return false; }, ms);
}

// Derives the other ids from agentId: "A" gives user "u_A", conversation "c_A", nickname "A" and a
// workdir named "A" in the temporary folder. An empty conversationId means the default, so a
// binding without a conversation can't be made here.
LocalAgentBinding LocalAgentsTabFixture::bind(const QString& agentId, const QString& hostId, const QString& conversationId)
{
    LocalAgentBinding b;
    b.agentId = agentId;
    b.userId = QStringLiteral("u_") + agentId;
    b.ownerId = QStringLiteral("u_owner");
    b.conversationId = conversationId.isEmpty() ? QStringLiteral("c_") + agentId : conversationId;
    b.hostId = hostId;
    b.workdir = dir.file(agentId);
    b.nickname = agentId;
    b.accessToken = QStringLiteral("at");
    b.refreshToken = QStringLiteral("rt");
    b.createdAt = QStringLiteral("2026-12-01T10:00:00");
    runTask(scope->read(localAgentsProvider.notifier)->add(b));
    return b;
}

void LocalAgentsTabFixture::addService(const QString& id)
{
    runTask(scope->read(addedLocalAgentServicesProvider.notifier)->add(id));
}

LocalAgentsAsk LocalAgentsTabFixture::recordingAsk()
{
    // `answer` is read when the question is asked, so a test may change it between two
    // confirmations. The callback holds `this` and must not outlive the fixture.
    return [this](QWidget*, LocalAgentsAskRequest r) -> Task<bool> {
        asked.append(r);
        co_return answer;
    };
}

// Adds to the layout rather than replacing: after a second call the earlier page is still in the
// window, above the new one.
void LocalAgentsTabFixture::host(QWidget* w)
{
    if (!window.layout()) new QVBoxLayout(&window);
    window.layout()->setContentsMargins(0, 0, 0, 0);
    window.layout()->addWidget(w);
    SnackHost::install(w);
    window.resize(1000, 800);
    window.show();
    QApplication::processEvents();
}

QString LocalAgentsTabFixture::snackText() const { return testsupport::shownSnack(window); }

void LocalAgentsTabFixture::saveScreen(const QString& name)
{
    const QString folder = qEnvironmentVariable("HALVORN_SCREENS_DIR");
    if (folder.isEmpty()) return;
    // Gives transitions time to end before the grab. The folder must already exist, since saving
    // doesn't create it and a failed save fails the test.
    settle(400);
    EXPECT_TRUE(window.grab().save(folder + QStringLiteral("/local-agents-") + name + QStringLiteral(".png")));
}
