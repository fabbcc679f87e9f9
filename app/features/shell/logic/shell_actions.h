#pragma once
// What the shell's rail, its shortcuts and its panes do: reload a tab's data, refresh the
// current route (a page's claimed refresh, else the fallback table), and open a conversation
// in the right-hand pane or as a page of its own.

#include "platform/async/task.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QString>

#include <optional>

class AppRouter;

// The rail's reload of the tab at `path`; started, not awaited.
void refreshTab(ProviderContainer& scope, const QString& path);
// Ctrl+R's fallback: one log line per rule, loads started, not awaited.
void refreshCurrentRoute(ProviderContainer& scope, const QString& location);
// The registered refresh of the longest prefix of the location, else the fallback and one
// flash increment. Returns at once.
void desktopRefreshCurrent(ProviderContainer& scope, AppRouter& router);
// The same, for tests that wait for it.
Task<void> runDesktopRefresh(ProviderContainer& scope, QString path);

struct OpenChatRequest {
    QString sessionId;
    QString name;
    bool isAgent = false;
    bool isGroup = false;
    std::optional<QString> peerId;
    std::optional<QString> initialMessageId;
};
// Wide: the pane's selection; narrow: "/chat/<id>?name=…" pushed over the current route.
void openChatSession(ProviderContainer& scope, AppRouter& router, double windowWidth, const OpenChatRequest& request);
