#pragma once
// The chat tab's pages: "/chat" shows the conversation list page; "/chat/:sessionId", in a
// window too narrow for the right-hand pane, shows the conversation on a page of its own.

#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

class RoutePages;

void addChatPages(RoutePages& pages, ProviderContainer& scope);
