#include "app/core/providers/api_client_provider.h"

#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/webview_auth_cookie.h"
#include "platform/async/fire_and_forget.h"

const Provider<ApiClientConfig> apiClientConfigProvider{"apiClientConfig", [](Ref&) { return ApiClientConfig{}; }};

const Provider<std::shared_ptr<ApiClient>> apiClientProvider{"apiClient", [](Ref& ref) {
    // The client borrows the stores; the deleter keeps them alive as long as it lives.
    std::shared_ptr<SecureStore> secure = ref.read(secureStoreProvider);
    std::shared_ptr<PreferenceStore> prefs = ref.read(preferenceStoreProvider);
    Ref self = ref;
    auto onTokenRefreshed = [self](QString accessToken) -> Task<void> {
        if (!self.mounted()) co_return;
        std::shared_ptr<WebviewAuthCookie> cookie = self.read(webviewAuthCookieProvider);
        std::shared_ptr<ZandelRuntimeRegistry> zandel = self.read(zandelRuntimeRegistryProvider);
        co_await cookie->sync(accessToken);
        if (!zandel->warmHosts().isEmpty()) co_await cookie->syncZandel(accessToken);
    };
    auto onAuthLost = [self]() {
        if (!self.mounted()) return;
        fireAndForget("providers.api_client.auth_lost", self.read(authProvider.notifier)->logout());
    };
    auto* client = new ApiClient(*secure, *prefs, onTokenRefreshed, onAuthLost, ref.read(apiClientConfigProvider));
    std::shared_ptr<ApiClient> shared(client, [secure, prefs](ApiClient* c) { delete c; });
    // Requests of the ended scope still waiting to be repeated keep the client; they stop now.
    ref.onDispose([weak = std::weak_ptr<ApiClient>(shared)] {
        if (const std::shared_ptr<ApiClient> c = weak.lock()) c->close();
    });
    return shared;
}};
