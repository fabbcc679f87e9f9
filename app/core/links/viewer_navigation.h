#pragma once
// What a web view inside one of the app's own screens does with a navigation: web pages load
// in place; a link the user followed, or one into the application, leaves through the link
// opener; anything else (a page steering itself to another scheme) is dropped.
//
//   if (decideViewerNavigation({.url = url, .linkActivated = clicked}) == ViewerNavDecision::allow) ...

#include <QUrl>

enum class ViewerNavDecision { allow, launchExternal, swallow };

struct ViewerNavigationAction {
    QUrl url;                   // empty when the request names none
    bool userGesture = false;   // the engine on this desktop does not report it
    bool linkActivated = false;
};

ViewerNavDecision decideViewerNavigation(const ViewerNavigationAction& action);
