/*
 * Builds the application's router and ties it to the session. A change of the signed-in flag
 * reaches AuthChangeNotifier, whose signal makes the RouterCore run its redirects again and which
 * also starts the switch of the window mode. AppRouter supplies the route table with callbacks
 * that read the session, the window width and the selection at the moment of navigation, so no
 * copy of these values is kept here.
 */
#include "app/core/router/app_router.h"

#include "app/core/platform_channels/native_channel.h"
#include "app/core/platform_channels/window_services.h"
#include "app/core/providers/auth_provider.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

namespace {

Task<void> switchWindowMode(bool signedIn)
{
    if (signedIn) co_await WindowService::setMainMode();
    else co_await WindowService::setLoginMode();
}

} // namespace

AuthChangeNotifier::AuthChangeNotifier(Ref& ref)
{
    ref.listen(select(authProvider, &AuthState::isAuthenticated),
               [this](const bool* previous, const bool& next) {
                   // A first value counts as a change from signed out, the runner's start mode.
                   if ((previous ? *previous : false) != next) signedInChanged(next);
               });
}

void AuthChangeNotifier::signedInChanged(bool signedIn)
{
    // Direct listeners, the router's refresh among them, run before the window switch is started;
    // the switch is not awaited.
    emit changed();
    fireAndForget("router.window_mode", switchWindowMode(signedIn));
}

const Provider<std::shared_ptr<AuthChangeNotifier>> authChangeNotifierProvider{
    "authChangeNotifier", [](Ref& ref) { return std::make_shared<AuthChangeNotifier>(ref); }};

AppRouter::AppRouter(ProviderContainer& scope, std::shared_ptr<AuthChangeNotifier> refresh, QString initialLocation)
    : scope_(scope), refresh_(std::move(refresh))
{
    AppRouteInputs inputs;
    inputs.signedIn = [this] { return scope_.read(authProvider).isAuthenticated; };
    // Read on each call because setWindowWidth comes after construction; until then the width is
    // 0, which the conversation route treats as narrow.
    inputs.windowWidth = [this] { return width_ ? width_() : 0.0; };
    inputs.defaultChatName = [] { return appL10n().chatDefaultSessionName(); };
    inputs.select = [this](ChatSelection s) { scope_.read(selectedChatProvider.notifier)->setState(std::move(s)); };
    // Takes its own copy of the callback, since inputs is a local that ends with this constructor
    // while the redirect lives on in the core.
    RouteRedirect top = [signedIn = inputs.signedIn](const RouteState& state) { return authRedirect(state, signedIn()); };
    core_ = std::make_unique<RouterCore>(buildDesktopRoutes(inputs), std::move(top), std::move(initialLocation));
    connect(core_.get(), &RouterCore::changed, this, [this] {
        debugPrint("[router] location " + current().state.location);
        emit changed();
    });
    // With the core as receiver, Qt drops the connection when the core is destroyed. A null
    // refresh gives a router that does not follow sign-in changes by itself.
    if (refresh_) connect(refresh_.get(), &AuthChangeNotifier::changed, core_.get(), &RouterCore::refresh);
}

const Provider<std::shared_ptr<AppRouter>> appRouterProvider{"appRouter", [](Ref& ref) {
    std::shared_ptr<AuthChangeNotifier> refresh = ref.watch(authChangeNotifierProvider);
    return std::make_shared<AppRouter>(ref.container(), std::move(refresh));
}};

void switchPrimaryTab(AppRouter& router, int index)
{
    // Checked against the list itself, so -1 or 4 leaves the location unchanged.
    if (index < 0 || index >= primaryTabPaths().size()) return;
    router.go(primaryTabPaths()[index]);
}

void switchPrimaryTabByPath(AppRouter& router, const QString& path)
{
    router.go(path);
}
