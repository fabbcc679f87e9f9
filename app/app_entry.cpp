#include "app/app_entry.h"

#include "app/bindings/chat_wallpaper_binding.h"
#include "app/bindings/agent_pairing_bindings.h"
#include "app/bindings/link_launcher_bindings.h"
#include "app/bindings/local_agent_runtime_bindings.h"
#include "app/bindings/local_agents_channel_port_binding.h"
#include "app/bindings/machine_channel_bindings.h"
#include "app/bindings/media_bindings.h"
#include "app/bindings/reduced_motion_binding.h"
#include "app/bindings/root_bindings.h"
#include "app/core/network/env.h"
#include "app/core/platform_channels/exit_request.h"
#include "app/core/platform_channels/native_channel.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/locale_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/preferences/startup_preferences.h"
#include "app/core/providers/ws_provider.h"
#include "app/core/shell/chat_scheme_theme.h"
#include "app/core/shell/pointer_position.h"
#include "app/core/shell/push_tap_binding.h"
#include "app/core/shell/system_brightness.h"
#include "app/core/shell/tolvek_app.h"
#include "app/core/router/app_router.h"
#include "app/core/services/zandel/zandel_entries_controller.h"
#include "app/core/widgets/shared/link_launcher.h"
#include "app/features/agents_cloud/presentation/management/agent_manage_routes.h"
#include "app/features/app_update/presentation/app_update_pages.h"
#include "app/features/auth/presentation/auth_pages.h"
#include "app/features/chat/presentation/chat_list_page.h"
#include "app/features/groups/presentation/conversation_tool_pages_binding.h"
#include "app/features/groups/presentation/open_conversation_detail.h"
#include "app/features/chat/presentation/chat_routes.h"
#include "app/features/local_agents/presentation/local_agents_desktop_page.h"
#include "app/features/shell/logic/shell_ports.h"
#include "app/features/shell/presentation/desktop_shortcuts.h"
#include "app/features/shell/presentation/shell_pages.h"
#include "app/features/shell/presentation/shell_stand_ins.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"
#include "platform/time/clock.h"

#include <QPixmapCache>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace {

const Logger entryLog{"app.start"};

QString serviceOrigin;

// The application's scope and root live until the process ends.
std::unique_ptr<ProviderContainer> rootScope;
QPointer<TolvekApp> rootWidget;
std::unique_ptr<SystemBrightnessWatcher> brightnessWatcher;
std::vector<ProviderSubscription> signedInServices;

constexpr int kImageCacheKiB = 80 * 1024;

std::vector<ProviderOverride> originOverrides()
{
    if (serviceOrigin.isEmpty()) return {};
    if (!Env::acceptedOrigin(serviceOrigin)) {
        entryLog.w("service origin refused (https, or http on a loopback host): " + serviceOrigin.toStdString());
        return {};
    }
    ApiClientConfig config;
    config.apiBaseUrl = Env::apiBaseUrlFor(serviceOrigin);
    config.mediaOrigin = Env::stripTrailingSlash(serviceOrigin);
    return {apiClientConfigProvider.overrideWithValue(config),
            wsEndpointProvider.overrideWithValue(Env::wsBaseUrlFor(serviceOrigin))};
}

// Until the settings window exists, its doors open the settings route.
void openSettingsStandIn(ProviderContainer& scope, SettingsDoor door)
{
    // The agents door shows the user's agents, the way in to registering one.
    if (door == SettingsDoor::agents) return scope.read(appRouterProvider)->go(app_paths::agents);
    switchPrimaryTabByPath(*scope.read(appRouterProvider), app_paths::settings);
}

ShellHosted shellHosted(ProviderContainer& scope)
{
    ProviderContainer* s = &scope;
    ShellHosted hosted;
    hosted.chatDetail = [s](QWidget* parent) -> QWidget* { return new ChatDetailPane(*s, parent); };
    hosted.openSettings = [s](SettingsDoor door) { openSettingsStandIn(*s, door); };
    return hosted;
}

// The link the process was started with: the first argument of the application's scheme.
QUrl startDeepLink(int argc, const char* const* argv)
{
    for (int i = 0; i < argc && argv; ++i) {
        const QString arg = QString::fromUtf8(argv[i] ? argv[i] : "");
        if (arg.startsWith(QStringLiteral("halvorn:"), Qt::CaseInsensitive)) return QUrl(arg);
    }
    return {};
}

QUrl startLink;
TimerHandle startLinkTimer;

RoutePages routePages(ProviderContainer& scope)
{
    RoutePages pages;
    addAuthPages(pages, scope);
    addColdStartUpdateCheck(pages, scope, {});
    addChatPages(pages, scope);
    addShellPages(pages, scope, shellHosted(scope));
    addLocalAgentsPages(pages, scope);
    addAgentManagePages(pages, scope);
    addAgentPairingPages(pages, scope);
    return pages;
}

Task<void> startApp(QPointer<QWidget> content)
{
    PointerPosition::install();
    startReducedMotionRead();
    installMediaBindings();
    QPixmapCache::setCacheLimit(kImageCacheKiB);

    auto prefs = std::make_shared<PreferenceStore>();
    const LocalePref localePref = LocaleNotifier::readInitial(*prefs);
    setActiveAppLocale(localePref == LocalePref::system ? resolveFromDeviceLocales(systemLocales())
                                                        : resolveAppLocale(locale_pref::localeOf(localePref)));
    const ChatSchemeRolesFor rolesFor = chatSchemeRolesFor;
    const StartupPreferences initial = co_await StartupPreferences::read(prefs, localAgentServicesSeed(), rolesFor);

    std::vector<ProviderOverride> overrides;
    overrides.push_back(preferenceStoreProvider.overrideWithValue(prefs));
    overrides.push_back(localeProvider.overrideWith(
        [localePref](Ref& ref) { return std::make_shared<LocaleNotifier>(ref, localePref); }));
    overrides.push_back(chatSchemeRolesProvider.overrideWithValue(rolesFor));
    for (ProviderOverride& o : initial.overrides(rolesFor)) overrides.push_back(std::move(o));
    for (ProviderOverride& o : rootScopeBindings()) overrides.push_back(std::move(o));
    for (ProviderOverride& o : originOverrides()) overrides.push_back(std::move(o));
    overrides.push_back(pushTapRouteBinding());
    overrides.push_back(conversationDetailOpenerBinding());
    overrides.push_back(conversationToolPagesBinding());
    overrides.push_back(localAgentsChannelPortBinding());
    overrides.push_back(chatWallpaperBinding(prefs));
    overrides.push_back(machineChannelRoutesBinding());
    overrides.push_back(agentPairingPortBinding());
    overrides.push_back(agentImageOpenerBinding([]() -> QWidget* { return rootWidget.data(); }));
    overrides.push_back(addContactOpenerProvider.overrideWith([](Ref& ref) {
        ProviderContainer* s = &ref.container();
        return AddContactOpener([s](const QString& userId) {
            if (rootWidget) showAddContactStandIn(rootWidget, *s, userId);
        });
    }));
    rootScope = std::make_unique<ProviderContainer>(std::move(overrides));
    signedInServices = keepSignedInServices(*rootScope);
    startLocalAgentRuntime(*rootScope);
    startMachineChannel(*rootScope);
    startWallpaperOrphanCollection(*rootScope);
    // Loaded at start, so the opened hosts are known before any mini-app icon asks.
    rootScope->read(zandelEntriesControllerProvider.notifier);
    // Signing out closes every running mini app; the entries themselves stay stored.
    signedInServices.push_back(rootScope->listen(authUserIdProvider, [](const QString* before, const QString& now) {
        if (before && !before->isEmpty() && now.isEmpty()) rootScope->read(zandelEntriesControllerProvider.notifier)->closeAllRunning();
    }));
    if (!content) co_return;

    brightnessWatcher = std::make_unique<SystemBrightnessWatcher>();
    SystemBrightnessWatcher* watcher = brightnessWatcher.get();
    rootWidget = new TolvekApp(*rootScope, routePages(*rootScope), [watcher] { return watcher->brightness(); }, content);
    QObject::connect(watcher, &SystemBrightnessWatcher::changed, rootWidget.data(), &TolvekApp::platformBrightnessChanged);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(rootWidget);
    rootWidget->show();
    installLinkLauncherPorts(rootWidget, appLinkLauncherPorts(*rootScope, std::make_shared<SystemUrlLauncher>()));
    QPointer<TolvekApp> root = rootWidget;
    new HalvornDesktopShortcuts(
        *rootScope, rootWidget, [root] { return root && root->routerView()->currentPage(); },
        [](SettingsDoor door) { openSettingsStandIn(*rootScope, door); });
    // Read once, after the first frame.
    if (!startLink.isEmpty()) {
        const QUrl link = startLink;
        startLinkTimer = Clock::current().schedule(0, [root, link] {
            if (root) root->handleIncomingDeepLink(link);
        });
    }
}

void exitRequested(void (*done)(void*), void* context)
{
    runExitRequest([done, context] { done(context); });
}

} // namespace

QString halvornServiceOrigin()
{
    return serviceOrigin;
}

extern "C" __attribute__((visibility("default"))) int halvorn_app_entry(const HalvornHost* host, HalvornApp* app)
{
    if (!host || !app || host->abi != HALVORN_APP_ABI) return 0;
    setRunnerMessenger(host->messenger);
    serviceOrigin = QString::fromUtf8(host->serviceOrigin ? host->serviceOrigin : "");
    startLink = startDeepLink(host->argc, host->argv);
    app->exitRequested = &exitRequested;
    fireAndForget("app.start", startApp(QPointer<QWidget>(host->content)));
    return HALVORN_APP_ABI;
}
