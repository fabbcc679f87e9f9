#pragma once
// The root scope's bindings of a client that the benchmarks sign in against the local chat
// service: its own preferences, a secure store in memory, the service's REST and realtime
// addresses, no web view cookies and no desktop notifications.
//
//   std::vector<ProviderOverride> overrides = benchsupport::serviceClientOverrides(fake, prefs);
//   ... or, for a service on a thread of its own, by its addresses:
//   overrides = benchsupport::serviceClientOverrides(service.apiConfig(), service.wsUrl(), prefs);

#include "app/bindings/root_bindings.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/webview_auth_cookie.h"
#include "app/core/providers/ws_provider.h"
#include "app/features/desktop/notifications/desktop_message_notification_service.h"
#include "platform/notifications/freedesktop_notifier.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "tests/support/fake_service/fake_api_config.h"
#include "tests/support/fake_service/fake_chat_service.h"

#include <memory>
#include <vector>

namespace benchsupport {

inline std::vector<ProviderOverride> serviceClientOverrides(const ApiClientConfig& api, const QString& wsUrl,
                                                            std::shared_ptr<PreferenceStore> prefs)
{
    std::vector<ProviderOverride> overrides = rootScopeBindings();
    overrides.push_back(secureStoreProvider.overrideWithValue(std::make_shared<MemorySecureStore>()));
    overrides.push_back(preferenceStoreProvider.overrideWithValue(std::move(prefs)));
    overrides.push_back(apiClientConfigProvider.overrideWithValue(api));
    overrides.push_back(webviewAuthCookieProvider.overrideWith([](Ref&) {
        return std::make_shared<WebviewAuthCookie>([](WebviewAuthCookie::Domain, QString) -> Task<void> { co_return; });
    }));
    overrides.push_back(wsEndpointProvider.overrideWithValue(wsUrl));
    // Notifications of a message in the background never reach the session bus of the machine.
    overrides.push_back(desktopNotifierProvider.overrideWithValue(std::make_shared<FreedesktopNotifier>(
        [] { return QDBusConnection(QStringLiteral("no-notification-server")); })));
    return overrides;
}

inline std::vector<ProviderOverride> serviceClientOverrides(testsupport::FakeChatService& fake,
                                                            std::shared_ptr<PreferenceStore> prefs)
{
    return serviceClientOverrides(testsupport::apiConfigFor(fake), fake.wsUrl(), std::move(prefs));
}

} // namespace benchsupport
