#pragma once
// The signed-in user's mini apps in memory: the pinned and recent entries of the entry store
// and the hosts running now. Screens watch it; the link launcher records each opened app; the
// identity fetches store the names they read; agent management and the chat room prune the
// entries of an agent whose apps went away. Follows the signed-in user: loads at sign-in,
// empties at sign-out (the stored lists stay).
//
//   auto entries = scope.read(zandelEntriesControllerProvider.notifier);
//   entries->recordOpened(url, title, iconUrl, ownerAgentId);
//   entries->reconcileOwnedAgentZandel(agentUserId, currentHosts);

#include "app/core/providers/webview_auth_cookie.h"
#include "app/core/services/zandel/zandel_entry_store.h"
#include "app/core/services/zandel/zandel_window_service.h"
#include "platform/state/state.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

struct ZandelEntriesState {
    QList<ZandelEntry> pinned;
    QList<ZandelEntry> recent; // newest first
    QSet<QString> warmHosts;   // running: a window open or an embedded instance
    QSet<QString> activeHosts; // in front

    // Recent before pinned; exact host comparison.
    std::optional<ZandelEntry> entryFor(const QString& host) const;
    bool isPinned(const QString& host) const;
    // Lower-case hosts of the pinned, then the recent entries.
    QSet<QString> openedHosts() const;
    // Every field of every entry takes part (entries alone compare by host).
    bool operator==(const ZandelEntriesState& other) const;
};

class ZandelEntriesController : public StateNotifier<ZandelEntriesState> {
public:
    using UserIdFn = std::function<QString()>;
    using HostsFn = std::function<void(const QSet<QString>& openedHosts)>;

    // openedHostsChanged hears the opened hosts after every change of the lists; desktopWindows
    // (optional) is the runner's report of open and focused windows.
    ZandelEntriesController(std::shared_ptr<ZandelEntryStore> store, std::shared_ptr<ZandelRuntimeRegistry> registry,
                            std::shared_ptr<ZandelWindowService> windows, UserIdFn userId, HostsFn openedHostsChanged = {},
                            std::shared_ptr<ZandelDesktopWindows> desktopWindows = nullptr);
    ~ZandelEntriesController() override;

    void reloadForUser();
    // url without the added language parameter; the other texts may be empty.
    void recordOpened(const QString& url, const QString& name, const QString& iconUrl, const QString& ownerAgentId);
    std::optional<ZandelEntry> entryForUrl(const QString& url) const;
    // forUser: the user the identity was fetched for; a result for another user is dropped.
    void recordResolvedIdentity(const QString& host, const QString& name, const QString& iconUrl,
                                const QString& forUser = {});
    // Its window, if open, stays open.
    void remove(const ZandelEntry& entry);
    // The agent's entries and the extra hosts go, and their windows close.
    void removeOwnedByAgent(const QString& agentId, const QSet<QString>& extraHosts);
    // The agent's entries whose host it no longer lists go; windows stay.
    void reconcileOwnedAgentZandel(const QString& agentId, const QSet<QString>& currentHosts);
    // Drops every embedded instance and closes every window; the entries stay.
    void closeAllRunning();
    // Hosts running now, from the registry and the windows report.
    void syncRunning();
    // Stops listening to the windows report; later results are not applied.
    void dispose() override;

private:
    void setLists(QList<ZandelEntry> pinned, QList<ZandelEntry> recent);
    void removeHostsFromLists(const QSet<QString>& hosts, bool close);

    std::shared_ptr<ZandelEntryStore> store_;
    std::shared_ptr<ZandelRuntimeRegistry> registry_;
    std::shared_ptr<ZandelWindowService> windows_;
    UserIdFn userId_;
    HostsFn openedHostsChanged_;
    std::shared_ptr<ZandelDesktopWindows> desktopWindows_;
    std::optional<int> desktopListener_;
    bool alive_ = true;
};

// App-wide, never disposed while the application runs; reloads whenever the signed-in user's
// id changes, and keeps openedZandelHostsProvider equal to the state's opened hosts.
extern const NotifierProvider<ZandelEntriesController> zandelEntriesControllerProvider;
