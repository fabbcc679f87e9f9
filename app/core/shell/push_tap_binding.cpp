/*
 * Overrides the push tap route so that a tap calls the moments feed reloader when asked and then
 * moves the router to the target.
 */
#include "app/core/shell/push_tap_binding.h"

#include "app/core/network/hub/reloader_ports.h"
#include "app/core/providers/push_service.h"
#include "app/core/router/app_router.h"

ProviderOverride pushTapRouteBinding()
{
    return pushTapRouteProvider.overrideWith([](Ref& ref) {
        // Both providers are read through the container at tap time, not when the route is built.
        ProviderContainer* scope = &ref.container();
        return PushTapRoute([scope](QString target, bool refreshMoments) -> Task<void> {
            if (refreshMoments) scope->read(momentsFeedReloaderProvider)();
            scope->read(appRouterProvider)->go(target);
            co_return;
        });
    });
}
