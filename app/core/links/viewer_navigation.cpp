/*
 * Checks the address before how the navigation was raised.
 */
#include "app/core/links/viewer_navigation.h"

#include "app/core/links/deep_link.h"

ViewerNavDecision decideViewerNavigation(const ViewerNavigationAction& action)
{
    const QString scheme = action.url.scheme().toLower();
    // A followed web link still loads in place because this test precedes the click test.
    if (action.url.isEmpty() || scheme == QLatin1String("http") || scheme == QLatin1String("https")) return ViewerNavDecision::allow;
    if (action.userGesture || action.linkActivated || isRoutableDeepLinkNavigation(action.url)) return ViewerNavDecision::launchExternal;
    return ViewerNavDecision::swallow;
}
