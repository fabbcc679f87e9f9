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

// The runner's mini-app windows, as far as the entries need them. This client has no native
// mini-app window yet, so the default closes nothing.
class ZandelWindowService {
public:
    virtual ~ZandelWindowService() = default;
    virtual void closeByHost(const QString& host) { (void)host; }
    virtual void closeAll() {}
};

extern const Provider<std::shared_ptr<ZandelWindowService>> zandelWindowServiceProvider;

class ZandelEntriesController : public StateNotifier<ZandelEntriesState> {
public:
    using UserIdFn = std::function<QString()>;
    using HostsFn = std::function<void(const QSet<QString>& openedHosts)>;

    // openedHostsChanged hears the opened hosts after every change of the lists.
    ZandelEntriesController(std::shared_ptr<ZandelEntryStore> store, std::shared_ptr<ZandelRuntimeRegistry> registry,
                            std::shared_ptr<ZandelWindowService> windows, UserIdFn userId, HostsFn openedHostsChanged = {});

    void reloadForUser();
    // url without the added language parameter; the other texts may be empty.
    void recordOpened(const QString& url, const QString& name, const QString& iconUrl, const QString& ownerAgentId);
    std::optional<ZandelEntry> entryForUrl(const QString& url) const;
    void recordResolvedIdentity(const QString& host, const QString& name, const QString& iconUrl);
    // Its window, if open, stays open.
    void remove(const ZandelEntry& entry);
    // The agent's entries and the extra hosts go, and their windows close.
    void removeOwnedByAgent(const QString& agentId, const QSet<QString>& extraHosts);
    // The agent's entries whose host it no longer lists go; windows stay.
    void reconcileOwnedAgentZandel(const QString& agentId, const QSet<QString>& currentHosts);
    void closeAllRunning();
    // Hosts running now, from the registry.
    void syncRunning();

private:
    void setLists(QList<ZandelEntry> pinned, QList<ZandelEntry> recent);
    void removeHostsFromLists(const QSet<QString>& hosts, bool close);

    std::shared_ptr<ZandelEntryStore> store_;
    std::shared_ptr<ZandelRuntimeRegistry> registry_;
    std::shared_ptr<ZandelWindowService> windows_;
    UserIdFn userId_;
    HostsFn openedHostsChanged_;
};

// App-wide, never disposed while the application runs; reloads whenever the signed-in user's
// id changes, and keeps openedZandelHostsProvider equal to the state's opened hosts.
extern const NotifierProvider<ZandelEntriesController> zandelEntriesControllerProvider;
