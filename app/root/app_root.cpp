/*
 * Turns launch options into a running app: one coroutine prepares process-wide state, reads the
 * stored preferences, builds the provider container with its overrides, starts the long-lived
 * services and, given a parent widget, shows the root widget in it. The container takes its
 * overrides at construction, so every binding is collected before it exists. Services start before
 * widgets, and teardown runs the other way: widgets, then services, then the container. Bindings
 * that need the root widget share a holder that is filled only when the widget is made.
 */
#include "app/root/app_root.h"

#include "app/bindings/agent_history_binding.h"
#include "app/bindings/agent_pairing_bindings.h"
#include "app/bindings/chat_wallpaper_binding.h"
#include "app/bindings/crash_report_bindings.h"
#include "app/bindings/link_launcher_bindings.h"
#include "app/bindings/local_agent_runtime_bindings.h"
#include "app/bindings/local_agents_channel_port_binding.h"
#include "app/bindings/machine_channel_bindings.h"
#include "app/bindings/media_bindings.h"
#include "app/bindings/profile_bindings.h"
#include "app/bindings/reduced_motion_binding.h"
#include "app/bindings/root_bindings.h"
#include "app/bindings/screenshot_bindings.h"
#include "app/bindings/settings_window_bindings.h"
#include "app/root/moment_media_binding.h"
#include "app/core/network/env.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/device_api.h"
#include "app/core/providers/locale_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/preferences/startup_preferences.h"
#include "app/core/providers/ws_provider.h"
#include "app/core/router/app_router.h"
#include "app/core/services/zandel/zandel_entries_controller.h"
#include "app/core/text/zandel_link.h"
#include "app/core/shell/chat_scheme_theme.h"
#include "app/core/shell/pointer_position.h"
#include "app/core/shell/push_tap_binding.h"
#include "app/core/shell/system_brightness.h"
#include "app/core/shell/tolvek_app.h"
#include "app/core/utils/legacy_temp_sweep.h"
#include "app/features/chat/logic/attachments/attachment_files.h"
#include "app/core/widgets/shared/accessible_control.h"
#include "app/core/widgets/shared/link_launcher.h"
#include "app/features/agents_cloud/presentation/management/agent_manage_routes.h"
#include "app/features/app_update/presentation/app_update_pages.h"
#include "app/features/auth/presentation/auth_pages.h"
#include "app/features/chat/presentation/chat_list_page.h"
#include "app/features/chat_archive/presentation/chat_archive_pages_binding.h"
#include "app/features/chat/presentation/chat_routes.h"
#include "app/features/agents_cloud/presentation/pairing/create_agent_page.h"
#include "app/features/contacts/presentation/contacts_page_desktop.h"
#include "app/bindings/contacts_page_bindings.h"
#include "app/features/chat/presentation/downloads/downloads_page.h"
#include "app/features/groups/presentation/conversation_tool_pages_binding.h"
#include "app/features/groups/presentation/open_conversation_detail.h"
#include "app/features/history_sync/presentation/history_sync_screens.h"
#include "app/features/local_agents/presentation/local_agents_desktop_page.h"
#include "app/features/moments/presentation/moments_page_desktop.h"
#include "app/features/shell/logic/shell_ports.h"
#include "app/features/shell/presentation/desktop_shortcuts.h"
#include "app/features/shell/presentation/shell_pages.h"
#include "app/features/shell/presentation/shell_stand_ins.h"
#include "app/features/zandel/presentation/zandel_desktop_page.h"
#include "app/l10n/app_localizations.h"
#include "platform/http/http_host_route.h"
#include "platform/log/logger.h"

#include <QDir>
#include <QPixmapCache>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace {

const Logger rootLog{"app.start"};

// QPixmapCache takes its limit in KiB: 80 * 1024 = 81920 KiB, which is 80 MiB.
constexpr int kImageCacheKiB = 80 * 1024;

// Gives either both overrides or none, so the HTTP client and the web socket cannot end up on
// different origins. An empty or refused origin returns an empty list, which leaves both providers
// at their defaults; a refusal is only logged and startup goes on.
std::vector<ProviderOverride> originOverrides(const QString& origin)
{
    if (origin.isEmpty()) return {};
    if (!Env::acceptedOrigin(origin)) {
        rootLog.w("service origin refused (https, or http on a loopback host): " + origin.toStdString());
        return {};
    }
    ApiClientConfig config;
    config.apiBaseUrl = Env::apiBaseUrlFor(origin);
    config.mediaOrigin = Env::stripTrailingSlash(origin);
    return {apiClientConfigProvider.overrideWithValue(config), wsEndpointProvider.overrideWithValue(Env::wsBaseUrlFor(origin))};
}

// The avatar menu and the shortcuts give a door alone; the general one opens on the profile.
void openSettingsWindow(ProviderContainer& scope, SettingsDoor door)
{
    // The opener is a struct around a function that may be empty; in that case the call does
    // nothing.
    const SettingsWindowOpener opener = scope.read(settingsWindowOpenerProvider);
    if (opener.open) opener.open(door, std::nullopt);
}

ShellHosted shellHosted(ProviderContainer& scope)
{
    // The callbacks below outlive this call, so they capture a pointer to the container instead of
    // the local reference. The container must therefore outlive every widget that holds them,
    // which the destructor of AppRoot ensures by deleting the root widget first.
    ProviderContainer* s = &scope;
    ShellHosted hosted;
    hosted.chatDetail = [s](QWidget* parent) -> QWidget* { return new ChatDetailPane(*s, parent); };
    hosted.openSettings = [s](SettingsDoor door) { openSettingsWindow(*s, door); };
    hosted.contactsList = [s](AppRouter& router) -> QWidget* {
        // No parent is passed here, unlike the chat pane above, so whoever calls this has to place
        // the page in a widget.
        return new ContactsPageDesktop(*s, router, {.createAgentPage = [s] { return new CreateAgentPage(*s); }});
    };
    return hosted;
}

} // namespace

RoutePages appRoutePages(ProviderContainer& scope)
{
    RoutePages pages;
    addAuthPages(pages, scope);
    addColdStartUpdateCheck(pages, scope, {});
    addChatPages(pages, scope);
    addShellPages(pages, scope, shellHosted(scope));
    addLocalAgentsPages(pages, scope);
    addMomentsPages(pages, scope);
    addZandelTabRoutes(pages, scope);
    addAgentManagePages(pages, scope);
    addAgentPairingPages(pages, scope);
    return pages;
}

// Only stores the options. The container is still null afterwards, so an instance is usable only
// once start() has filled it.
AppRoot::AppRoot(AppRootOptions options) : options_(std::move(options)) {}

// Null until showIn() has run, and null again once the widget is destroyed, because the holder is
// a QPointer.
TolvekApp* AppRoot::rootWidget() const
{
    return root_->data();
}

// The order matters. The root widget is a child of the caller's content widget and may already
// have been deleted with it; the QPointer is then null and the delete is skipped. Services go
// next, while the container they were started from still exists, and the container goes last.
AppRoot::~AppRoot()
{
    // The widgets read the scope while they go.
    if (*root_) delete root_->data();
    services_.clear();
    scope_.reset();
}

// Both parameters are taken by value because the coroutine suspends below and references could
// dangle by then. The content widget may be destroyed during that wait; the QPointer then reads
// null and the app starts without a window.
Task<std::unique_ptr<AppRoot>> AppRoot::start(AppRootOptions options, QPointer<QWidget> content)
{
    // Comes before the other steps so that the rest of startup already runs with crash reporting
    // on.
    startCrashReporting({.dsn = crashReportDsn(),
                         .release = QStringLiteral("halvorn@") + currentAppVersion(),
                         .dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)});
    PointerPosition::install();
    scheduleLegacyTempSweeps();
    installAttachmentTempCleanup(QDir::tempPath());
    startReducedMotionRead();
    installMediaBindings();
    QPixmapCache::setCacheLimit(kImageCacheKiB);

    // One store instance serves the early reads here and, through the overrides, everything that
    // later asks the container for it.
    auto prefs = std::make_shared<PreferenceStore>();
    const LocalePref localePref = LocaleNotifier::readInitial(*prefs);
    // Set before any widget is built, since the active locale is English until then. The system
    // setting walks the device's list: French then Japanese gives Japanese, because French has no
    // catalogue. A stored choice skips that list.
    setActiveAppLocale(localePref == LocalePref::system ? resolveFromDeviceLocales(systemLocales())
                                                        : resolveAppLocale(locale_pref::localeOf(localePref)));
    const ChatSchemeRolesFor rolesFor = chatSchemeRolesFor;
    // No container exists yet, so the store and the role function are passed in directly.
    // Everything after this line waits until the read is done.
    const StartupPreferences initial = co_await StartupPreferences::read(prefs, localAgentServicesSeed(), rolesFor);

    std::vector<ProviderOverride> seeded;
    seeded.push_back(preferenceStoreProvider.overrideWithValue(prefs));
    // The notifier starts from the same value that chose the active locale above, so the two agree
    // from the beginning.
    seeded.push_back(localeProvider.overrideWith([localePref](Ref& ref) { return std::make_shared<LocaleNotifier>(ref, localePref); }));
    seeded.push_back(chatSchemeRolesProvider.overrideWithValue(rolesFor));
    for (ProviderOverride& o : initial.overrides(rolesFor)) seeded.push_back(std::move(o));
    seeded.push_back(chatWallpaperBinding(prefs));

    std::unique_ptr<AppRoot> app(new AppRoot(std::move(options)));
    // The options must already be in the object here, as overrides() reads the service origin from
    // them.
    app->scope_ = std::make_unique<ProviderContainer>(app->overrides(std::move(seeded)));
    app->startServices();
    if (content) app->showIn(content);
    co_return app;
}

// Runs while the container is still being assembled, so nothing in here may read from it. A
// binding that needs the root widget gets a function to call later instead.
std::vector<ProviderOverride> AppRoot::overrides(std::vector<ProviderOverride> seeded)
{
    std::vector<ProviderOverride> out = std::move(seeded);
    for (ProviderOverride& o : rootScopeBindings()) out.push_back(std::move(o));
    for (ProviderOverride& o : originOverrides(options_.serviceOrigin)) out.push_back(std::move(o));
    out.push_back(pushTapRouteBinding());
    out.push_back(conversationDetailOpenerBinding());
    for (ProviderOverride& o : profileBindings()) out.push_back(std::move(o));
    out.push_back(conversationToolPagesBinding());
    for (ProviderOverride& o : chatArchivePagesBindings()) out.push_back(std::move(o));
    out.push_back(localAgentsChannelPortBinding());
    for (ProviderOverride& o : machineChannelBindings()) out.push_back(std::move(o));
    out.push_back(agentPairingPortBinding());
    out.push_back(agentHistoryOpenerBinding());
    out.push_back(momentMediaPortsBinding());
    out.push_back(screenshotRootPortBinding());
    // The lambdas below copy this shared pointer, not the widget pointer, which is still null at
    // this point. Each call looks the widget up afresh: it finds the root once showIn() has stored
    // it and null before that or after its destruction. The holder also stays valid without
    // capturing this.
    const std::shared_ptr<QPointer<TolvekApp>> root = root_;
    out.push_back(agentImageOpenerBinding([root]() -> QWidget* { return root->data(); }));
    for (ProviderOverride& o : contactsPageBindings([root]() -> QWidget* { return root->data(); })) out.push_back(std::move(o));
    for (ProviderOverride& o : historySyncScreenBindings([root]() -> QWidget* { return root->data(); })) out.push_back(std::move(o));
    out.push_back(settingsWindowBinding([root]() -> QWidget* { return root->data(); }));
    return out;
}

void AppRoot::startServices()
{
    ProviderContainer& scope = *scope_;
    // This assignment replaces the whole list, so it has to precede the push_back calls.
    services_ = keepSignedInServices(scope);
    services_.push_back(followSignedInUserForCrashReports(scope));
    services_.push_back(keepSnapToolbarCurrent(scope));
    startLocalAgentRuntime(scope);
    startMachineChannel(scope);
    startWallpaperOrphanCollection(scope);
    bindAudioCache(scope);
    // Loaded at start, so the opened hosts are known before any mini-app icon asks.
    scope.read(zandelEntriesControllerProvider.notifier);
    // The mini-app domain is a deployment setting; run.sh points it at the local service.
    if (const QString domain = qEnvironmentVariable("HALVORN_ZANDEL_DOMAIN"); !domain.isEmpty()) {
        // Reached only with a non-empty domain; otherwise both the app domain and the host route
        // stay untouched. A domain of "mini.test" builds the route for names ending in
        // ".apps.mini.test".
        setZandelAppDomain(domain);
        // Under run.sh the apps' names resolve only through its route to the local service's
        // HTTPS port, whose certificate is pinned: the app's own page and icon fetches take the
        // route and the pin the runner's windows are given, and trust nothing more.
        setHttpHostRoute(httpHostRouteFrom(QStringLiteral(".apps.") + domain, qEnvironmentVariable("HALVORN_ZANDEL_DEV_ADDRESS"),
                                           qEnvironmentVariable("HALVORN_ZANDEL_DEV_CERT_SHA256")));
    }
}

// Needs a non-null content widget and an existing container; start() checks the first and creates
// the second before calling.
void AppRoot::showIn(QWidget* content)
{
    ProviderContainer& scope = *scope_;
    // Owned by this object, because the root widget's brightness callback holds a raw pointer to
    // it. The destructor deletes the widget in its body, before members such as this one are
    // destroyed.
    brightness_ = std::make_unique<SystemBrightnessWatcher>();
    SystemBrightnessWatcher* watcher = brightness_.get();
    auto* root = new TolvekApp(scope, appRoutePages(scope), [watcher] { return watcher->brightness(); }, content);
    *root_ = root;
    QObject::connect(watcher, &SystemBrightnessWatcher::changed, root, &TolvekApp::platformBrightnessChanged);
    makeAccessibleFrame(content->window());
    // A widget can have only one layout, so an existing one is reused; a new one installs itself
    // through its parent argument.
    auto* layout = content->layout() ? content->layout() : new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(root);
    root->show();
    installLinkLauncherPorts(root, appLinkLauncherPorts(scope, std::make_shared<SystemUrlLauncher>()));
    // The callbacks below can fire after the widget is gone, so they test this guarded pointer and
    // return null or do nothing.
    QPointer<TolvekApp> held = root;
    ProviderContainer* s = &scope;
    new HalvornDesktopShortcuts(
        scope, root, [held] { return held && held->routerView()->currentPage(); },
        [s](SettingsDoor door) { openSettingsWindow(*s, door); });
    stickerPrompt_ = installStickerSuggestionPrompt(scope, [held]() -> QWidget* { return held ? held->routerView()->currentPage() : nullptr; });
    // Read once, after the first frame.
    if (!options_.startLink.isEmpty()) {
        // Copied so that the timer's callback does not depend on this object. If the root widget
        // is gone when it fires, the link is dropped.
        const QUrl link = options_.startLink;
        startLinkTimer_ = Clock::current().schedule(0, [held, link] {
            if (held) held->handleIncomingDeepLink(link);
        });
    }
}
