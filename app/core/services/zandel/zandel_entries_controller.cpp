/*
 * Keeps the signed-in user's pinned and recent entries and the sets of running hosts as one
 * observable state. Changes to entries go to the store first and then through setLists, which
 * publishes them and hands the opened hosts to a callback. Running hosts take a separate path,
 * syncRunning, which reads the registry and the desktop windows. The user id is asked for anew at
 * each operation, and an empty one means signed out. After dispose both paths leave the state
 * alone.
 */
#include "app/core/services/zandel/zandel_entries_controller.h"

#include "app/core/providers/auth_provider.h"
#include "app/core/text/zandel_identity.h"
#include "app/core/text/zandel_link.h"
#include "platform/log/logger.h"
#include "platform/time/clock.h"

namespace {

// Needed because the entry's own == looks at the host only, so a renamed or reopened entry would
// pass as unchanged.
bool sameZandelEntry(const ZandelEntry& a, const ZandelEntry& b)
{
    return a.host == b.host && a.name == b.name && a.iconUrl == b.iconUrl && a.lastUrl == b.lastUrl &&
           a.lastOpenedAtMs == b.lastOpenedAtMs && a.firstOpenedAtMs == b.firstOpenedAtMs && a.ownerAgentId == b.ownerAgentId &&
           a.resolvedName == b.resolvedName && a.resolvedIconUrl == b.resolvedIconUrl;
}

bool sameZandelEntries(const QList<ZandelEntry>& a, const QList<ZandelEntry>& b)
{
    // The form with both end iterators also compares lengths, so lists of different sizes are
    // unequal.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), sameZandelEntry);
}

QList<ZandelEntry> replaceZandelEntryOrSame(const QList<ZandelEntry>& entries, const ZandelEntry& entry)
{
    // replaceEntry gives nothing when the host is not in the list. An entry may be in just one of
    // the two lists, so the other then stays as it was.
    return replaceEntry(entries, entry).value_or(entries);
}

} // namespace

std::optional<ZandelEntry> ZandelEntriesState::entryFor(const QString& host) const
{
    // For a host in both lists the recent copy wins: recordOpened refreshes that one and leaves
    // the pinned copy alone.
    for (const ZandelEntry& e : recent)
        if (e.host == host) return e;
    for (const ZandelEntry& e : pinned)
        if (e.host == host) return e;
    return std::nullopt;
}

bool ZandelEntriesState::isPinned(const QString& host) const
{
    return std::any_of(pinned.begin(), pinned.end(), [&](const ZandelEntry& e) { return e.host == host; });
}

QSet<QString> ZandelEntriesState::openedHosts() const
{
    QSet<QString> hosts;
    for (const ZandelEntry& e : pinned) hosts.insert(e.host.toLower());
    for (const ZandelEntry& e : recent) hosts.insert(e.host.toLower());
    return hosts;
}

bool ZandelEntriesState::operator==(const ZandelEntriesState& other) const
{
    return sameZandelEntries(pinned, other.pinned) && sameZandelEntries(recent, other.recent) && warmHosts == other.warmHosts &&
           activeHosts == other.activeHosts;
}

ZandelEntriesController::ZandelEntriesController(std::shared_ptr<ZandelEntryStore> store,
                                                 std::shared_ptr<ZandelRuntimeRegistry> registry,
                                                 std::shared_ptr<ZandelWindowService> windows, UserIdFn userId,
                                                 HostsFn openedHostsChanged,
                                                 std::shared_ptr<ZandelDesktopWindows> desktopWindows)
    : StateNotifier(ZandelEntriesState{}), store_(std::move(store)), registry_(std::move(registry)), windows_(std::move(windows)),
      userId_(std::move(userId)), openedHostsChanged_(std::move(openedHostsChanged)), desktopWindows_(std::move(desktopWindows))
{
    // The listener holds a bare this, so it has to be removed before the object goes; dispose does
    // that, and the destructor calls it.
    if (desktopWindows_) desktopListener_ = desktopWindows_->addListener([this] { syncRunning(); });
    syncRunning();
    // Ends in setLists, so openedHostsChanged already runs during construction.
    reloadForUser();
}

ZandelEntriesController::~ZandelEntriesController() { dispose(); }

void ZandelEntriesController::dispose()
{
    alive_ = false;
    if (desktopWindows_ && desktopListener_) desktopWindows_->removeListener(*desktopListener_);
    // Clearing the id makes a second dispose, such as the destructor's after an explicit one, skip
    // the removal.
    desktopListener_.reset();
}

void ZandelEntriesController::syncRunning()
{
    if (!alive_) return;
    // Both sets are built from nothing each time, so a host that stopped running drops out, and
    // one reported by both sources counts once.
    QSet<QString> warm;
    QSet<QString> active;
    if (registry_) {
        for (const QString& host : registry_->warmHosts()) warm.insert(host);
        for (const QString& host : registry_->activeHosts()) active.insert(host);
    }
    if (desktopWindows_) {
        warm.unite(desktopWindows_->openHosts());
        active.unite(desktopWindows_->activeHosts());
    }
    update([&](ZandelEntriesState s) {
        s.warmHosts = warm;
        s.activeHosts = active;
        return s;
    });
}

void ZandelEntriesController::setLists(QList<ZandelEntry> pinned, QList<ZandelEntry> recent)
{
    if (!alive_) return;
    update([&](ZandelEntriesState s) {
        s.pinned = std::move(pinned);
        s.recent = std::move(recent);
        return s;
    });
    // Reads the hosts from the new state because the parameters were moved from above. It runs on
    // every list change, even one that leaves the hosts the same, but not when only the running
    // hosts change.
    if (openedHostsChanged_) openedHostsChanged_(state().openedHosts());
}

void ZandelEntriesController::reloadForUser()
{
    const QString user = userId_ ? userId_() : QString();
    if (user.isEmpty()) {
        // Going through setLists also tells the callback that no host is opened any more.
        setLists({}, {});
        return;
    }
    // The stores answer at once, so the latest reload's result is the one that stands.
    QList<ZandelEntry> pinned = store_->loadPinned(user);
    // May also write: the store saves the recent list again when expired entries were dropped from
    // it.
    QList<ZandelEntry> recent = store_->loadRecent(user);
    setLists(std::move(pinned), std::move(recent));
}

void ZandelEntriesController::recordOpened(const QString& url, const QString& name, const QString& iconUrl,
                                           const QString& ownerAgentId)
{
    const QString user = userId_ ? userId_() : QString();
    const std::optional<QString> host = zandelHostKey(url);
    // Nothing is recorded when signed out or when the address yields no host key.
    if (user.isEmpty() || !host) return;
    const std::optional<ZandelEntry> prior = state().entryFor(*host);
    const int64_t now = Clock::current().nowMs();
    // A given text wins and an empty one keeps the earlier value, so reopening an app from a link
    // without an icon does not lose its icon.
    const auto pick = [](const QString& given, const QString& before) { return !given.isEmpty() ? given : before; };
    ZandelEntry entry;
    entry.host = *host;
    entry.name = pick(name, prior ? prior->name : QString());
    if (entry.name.isEmpty()) entry.name = *host;
    entry.iconUrl = pick(iconUrl, prior ? prior->iconUrl : QString());
    entry.ownerAgentId = pick(ownerAgentId, prior ? prior->ownerAgentId : QString());
    // The caller does not know the texts read from the page. They are carried over because the new
    // entry replaces the old one as a whole.
    entry.resolvedName = prior ? prior->resolvedName : QString();
    entry.resolvedIconUrl = prior ? prior->resolvedIconUrl : QString();
    // An app opened at 1000 and again at 5000 keeps 1000 here and gets 5000 as its last time.
    entry.firstOpenedAtMs = prior ? prior->firstOpenedAtMs : now;
    entry.lastOpenedAtMs = now;
    entry.lastUrl = url;
    // The store returns the whole new recent list with this entry in front. The pinned list is
    // passed on unchanged.
    setLists(state().pinned, store_->recordOpened(user, entry));
}

std::optional<ZandelEntry> ZandelEntriesController::entryForUrl(const QString& url) const
{
    const std::optional<QString> host = zandelHostKey(url);
    if (!host) return std::nullopt;
    return state().entryFor(*host);
}

void ZandelEntriesController::recordResolvedIdentity(const QString& host, const QString& name, const QString& iconUrl,
                                                     const QString& forUser)
{
    const QString user = userId_ ? userId_() : QString();
    // A page read with another user's cookie never lands in this user's entries.
    if (user.isEmpty() || (!forUser.isEmpty() && forUser != user)) return;
    // Entry hosts are lower-case keys and entryFor compares exactly, hence the lowering.
    const std::optional<ZandelEntry> entry = state().entryFor(host.toLower());
    if (!entry) return;
    // An empty text means the page gave none, so the earlier one is kept.
    const QString newName = name.isEmpty() ? entry->resolvedName : name;
    const QString newIcon = iconUrl.isEmpty() ? entry->resolvedIconUrl : iconUrl;
    // Without a difference there is no store write and no state change.
    if (newName == entry->resolvedName && newIcon == entry->resolvedIconUrl) return;
    const ZandelEntry changed = entry->copyWith(newName, newIcon);
    store_->updateEntry(user, changed);
    // Both lists are updated in memory, matching updateEntry, which looks through both stored
    // lists.
    setLists(replaceZandelEntryOrSame(state().pinned, changed), replaceZandelEntryOrSame(state().recent, changed));
}

void ZandelEntriesController::remove(const ZandelEntry& entry)
{
    const QString user = userId_ ? userId_() : QString();
    if (user.isEmpty()) return;
    store_->removeByHost(user, entry.host);
    // Despite its name, removePinnedByHost works on whichever list it is given.
    setLists(removePinnedByHost(state().pinned, entry.host), removePinnedByHost(state().recent, entry.host));
}

void ZandelEntriesController::removeOwnedByAgent(const QString& agentId, const QSet<QString>& extraHosts)
{
    const QString user = userId_ ? userId_() : QString();
    if (user.isEmpty()) return;
    QSet<QString> hosts = extraHosts;
    // Entries with an unknown owner have an empty ownerAgentId, so an empty agentId would match
    // all of them; then only extraHosts are removed.
    if (!agentId.isEmpty())
        for (const QList<ZandelEntry>* list : {&state().pinned, &state().recent})
            for (const ZandelEntry& e : *list)
                if (e.ownerAgentId == agentId) hosts.insert(e.host);
    if (!hosts.isEmpty()) removeHostsFromLists(hosts, true);
}

void ZandelEntriesController::reconcileOwnedAgentZandel(const QString& agentId, const QSet<QString>& currentHosts)
{
    const QString user = userId_ ? userId_() : QString();
    if (user.isEmpty() || agentId.isEmpty()) return;
    // The hosts are collected first because the removal replaces the lists being walked. With
    // entries a and b of this agent and only a in currentHosts, b goes.
    QSet<QString> gone;
    for (const QList<ZandelEntry>* list : {&state().pinned, &state().recent})
        for (const ZandelEntry& e : *list)
            if (e.ownerAgentId == agentId && !currentHosts.contains(e.host)) gone.insert(e.host);
    if (!gone.isEmpty()) removeHostsFromLists(gone, false);
}

// Both callers have already checked that a user is signed in. The store is changed first, then
// windows are closed if asked, and the new lists are published last.
void ZandelEntriesController::removeHostsFromLists(const QSet<QString>& hosts, bool close)
{
    const QString user = userId_ ? userId_() : QString();
    for (const QString& host : hosts) store_->removeByHost(user, host);
    if (close && windows_)
        for (const QString& host : hosts) windows_->closeByHost(host);
    setLists(removeHosts(state().pinned, hosts), removeHosts(state().recent, hosts));
}

void ZandelEntriesController::closeAllRunning()
{
    if (registry_) registry_->evictAll();
    if (windows_) windows_->closeAll();
}

const NotifierProvider<ZandelEntriesController> zandelEntriesControllerProvider{
    "zandelEntriesController", [](Ref& ref) {
        // Copied because the two callbacks below outlive this function's reference.
        const Ref self = ref;
        // Once the provider is gone the id reads as empty, which the controller treats as signed
        // out.
        auto userId = [self] { return self.mounted() ? self.read(authUserIdProvider) : QString(); };
        auto opened = [self](const QSet<QString>& hosts) {
            if (self.mounted()) self.read(openedZandelHostsProvider.notifier)->setState(hosts);
        };
        auto controller = std::make_shared<ZandelEntriesController>(ref.read(zandelEntryStoreProvider),
                                                                    ref.read(zandelRuntimeRegistryProvider),
                                                                    ref.read(zandelWindowServiceProvider), userId, opened,
                                                                    ref.read(zandelDesktopWindowsProvider));
        // A weak pointer, so the listener does not keep the controller alive.
        std::weak_ptr<ZandelEntriesController> weak = controller;
        ref.listen(authUserIdProvider, [weak](const QString&) {
            // The id passed in is ignored; reloadForUser asks for the current one itself.
            if (auto c = weak.lock()) c->reloadForUser();
        });
        return controller;
    }};
