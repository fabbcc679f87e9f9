#include "app/app_entry.h"

#include "app/bindings/reduced_motion_binding.h"
#include "app/bindings/root_bindings.h"
#include "app/core/network/env.h"
#include "app/core/platform_channels/exit_request.h"
#include "app/core/platform_channels/native_channel.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/locale_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/preferences/startup_preferences.h"
#include "app/core/providers/ws_provider.h"
#include "app/core/shell/chat_scheme_theme.h"
#include "app/core/shell/pointer_position.h"
#include "app/core/shell/push_tap_binding.h"
#include "app/core/shell/system_brightness.h"
#include "app/core/shell/tolvek_app.h"
#include "app/features/app_update/presentation/app_update_pages.h"
#include "app/features/auth/presentation/auth_pages.h"
#include "app/features/chat/presentation/chat_routes.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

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

RoutePages routePages(ProviderContainer& scope)
{
    RoutePages pages;
    addAuthPages(pages, scope);
    addColdStartUpdateCheck(pages, scope, {});
    addChatPages(pages, scope);
    return pages;
}

Task<void> startApp(QPointer<QWidget> content)
{
    PointerPosition::install();
    startReducedMotionRead();
    QPixmapCache::setCacheLimit(kImageCacheKiB);

    auto prefs = std::make_shared<PreferenceStore>();
    const LocalePref localePref = LocaleNotifier::readInitial(*prefs);
    setActiveAppLocale(localePref == LocalePref::system ? resolveFromDeviceLocales(systemLocales())
                                                        : resolveAppLocale(locale_pref::localeOf(localePref)));
    // No local agent store is read in this build: nothing seeds the added services.
    const ChatSchemeRolesFor rolesFor = chatSchemeRolesFor;
    const StartupPreferences initial = co_await StartupPreferences::read(prefs, {}, rolesFor);

    std::vector<ProviderOverride> overrides;
    overrides.push_back(preferenceStoreProvider.overrideWithValue(prefs));
    overrides.push_back(localeProvider.overrideWith(
        [localePref](Ref& ref) { return std::make_shared<LocaleNotifier>(ref, localePref); }));
    overrides.push_back(chatSchemeRolesProvider.overrideWithValue(rolesFor));
    for (ProviderOverride& o : initial.overrides(rolesFor)) overrides.push_back(std::move(o));
    for (ProviderOverride& o : rootScopeBindings()) overrides.push_back(std::move(o));
    for (ProviderOverride& o : originOverrides()) overrides.push_back(std::move(o));
    overrides.push_back(pushTapRouteBinding());
    rootScope = std::make_unique<ProviderContainer>(std::move(overrides));
    signedInServices = keepSignedInServices(*rootScope);
    if (!content) co_return;

    brightnessWatcher = std::make_unique<SystemBrightnessWatcher>();
    SystemBrightnessWatcher* watcher = brightnessWatcher.get();
    rootWidget = new TolvekApp(*rootScope, routePages(*rootScope), [watcher] { return watcher->brightness(); }, content);
    QObject::connect(watcher, &SystemBrightnessWatcher::changed, rootWidget.data(), &TolvekApp::platformBrightnessChanged);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(rootWidget);
    rootWidget->show();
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
    app->exitRequested = &exitRequested;
    fireAndForget("app.start", startApp(QPointer<QWidget>(host->content)));
    return HALVORN_APP_ABI;
}
