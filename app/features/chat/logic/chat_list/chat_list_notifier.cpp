/*
 * Fills, pages and prunes the conversation list and writes it back to the cache. Creation starts
 * two hydrates, one for the local sets and one for the cached rows; the first page waits for the
 * cached rows, removes what the service no longer lists, merges the rest and replaces the cache.
 * Later pages extend the same paging run through pagedIds_, which decides which rows count as
 * gone. Changes go through setState on a copied state, and coroutines check live() again after
 * awaiting, since dispose may have run meanwhile. Pins, mutes, hides and purges are delegated to
 * sets_, which calls back through the ChatLocalSetsHost methods at the end.
 */
#include "app/features/chat/logic/chat_list/chat_list_notifier.h"

#include "app/core/network/api_exception.h"
#include "app/features/chat/logic/chat_list/chat_list_support.h"

#include <algorithm>
#include <stdexcept>

using chat_list_detail::bestEffort;
using chat_list_detail::logFailure;

namespace {

// The shared_ptr parameter lives in the coroutine frame, so the notifier cannot be destroyed while
// the task still uses it.
Task<void> holdWhile(std::shared_ptr<ChatListNotifier> self, Task<void> task)
{
    co_await std::move(task);
    self.reset();
}

// A row with no peer and no title has nothing to be recognised by, so it stays out of the cache
// unless it is the self chat. A group with an empty title is skipped; a self row with an empty
// title is kept.
bool worthCaching(const Chat& chat)
{
    return chat.peer.has_value() || !chat.title.isEmpty() || chat.type == u"self";
}

} // namespace

ChatListNotifier::ChatListNotifier(ChatListDeps deps) : StateNotifier(ChatListState()), deps_(std::move(deps))
{
    // Reads deps_, not deps: the parameter has already been moved from. The controller receives
    // this notifier as its host, so it must not outlive it; sets_ owns it for that reason.
    sets_ = std::make_unique<ChatLocalSetsController>(*this, deps_.prefs, deps_.prefsSync);
}

ChatListNotifier::~ChatListNotifier() = default;

std::shared_ptr<ChatListNotifier> ChatListNotifier::create(ChatListDeps deps)
{
    // The constructor is private, which rules out make_shared. The hydrates start here and not in
    // the constructor because shared_from_this works only once a shared_ptr owns the object.
    std::shared_ptr<ChatListNotifier> notifier(new ChatListNotifier(std::move(deps)));
    // Goes through spawn because this coroutine belongs to the controller and holds no reference
    // to the notifier; hydrateFromCache takes its own.
    if (notifier->deps_.prefs) notifier->spawn("chats.hydrate_prefs", notifier->sets_->hydrateLocalPrefs());
    fireAndForget("chats.hydrate_cache", notifier->hydrateFromCache());
    return notifier;
}

// Running coroutines are not cancelled. They may still hold the notifier, see live() turn false
// after their next await, and stop before touching the state.
void ChatListNotifier::dispose()
{
    *alive_ = false;
    readTimers_.clear(); // cancels every throttle window
}

void ChatListNotifier::spawn(const char* tag, Task<void> task)
{
    fireAndForget(tag, holdWhile(shared_from_this(), std::move(task)));
}

QString ChatListNotifier::ownUserId() const { return deps_.ownUserId ? deps_.ownUserId() : QString(); }

// ---- ordering ----

QList<Chat> ChatListNotifier::sortByPinThenLastMessage(QList<Chat> rows, const ChatIdSet& pinnedIds)
{
    // The sort is stable, so rows with equal times keep their relative order and do not jump
    // between updates.
    if (pinnedIds.isEmpty()) {
        std::stable_sort(rows.begin(), rows.end(), [](const Chat& a, const Chat& b) {
            return a.lastMessageEmittedAt > b.lastMessageEmittedAt;
        });
        return rows;
    }
    // Pinned rows come first, newest first within each group. With b pinned and times a=300,
    // b=100, c=200, the result is b, a, c.
    const QSet<QString> pinned(pinnedIds.begin(), pinnedIds.end());
    std::stable_sort(rows.begin(), rows.end(), [&pinned](const Chat& a, const Chat& b) {
        const bool pa = pinned.contains(a.id), pb = pinned.contains(b.id);
        if (pa != pb) return pa;
        return a.lastMessageEmittedAt > b.lastMessageEmittedAt;
    });
    return rows;
}

// Compares ids position by position with the current state; differences in row content do not
// count.
bool ChatListNotifier::isOrdered(const QList<Chat>& rows) const
{
    const QList<Chat>& current = state().items;
    if (rows.size() != current.size()) return false;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows[i].id != current[i].id) return false;
    }
    return true;
}

// An id that is not in the list adds nothing. Pass reorder when the row's last message time
// changed, as the sort depends on it; otherwise the row keeps its place.
void ChatListNotifier::replaceRow(const Chat& row, bool reorder)
{
    QList<Chat> items = state().items;
    for (Chat& chat : items) {
        if (chat.id == row.id) chat = row;
    }
    setState(state().copyWith({.items = reorder ? ordered(std::move(items)) : std::move(items)}));
}

void ChatListNotifier::cacheUpsert(const Chat& row, const char* failure)
{
    if (deps_.cache) bestEffort(deps_.cache, deps_.cache->upsertOne(row), failure);
}

// ---- hydrate and load ----

Task<void> ChatListNotifier::hydrateFromCache()
{
    auto self = shared_from_this();
    co_await hydrateRows();
    // Reached with no cache, an empty cache or a failed read too, since hydrateRows catches read
    // errors. loadFirstPage awaits this completer and would never continue without it.
    hydrated_.complete();
}

Task<void> ChatListNotifier::hydrateRows()
{
    auto cache = deps_.cache;
    if (!cache) co_return;
    try {
        std::vector<Chat> rows = co_await cache->loadAll();
        // Cached rows only fill an empty list: rows that arrived while the cache was being read
        // are newer and win.
        if (!live() || rows.empty() || !state().items.isEmpty()) co_return;
        setState(state().copyWith({.items = ordered(QList<Chat>(rows.begin(), rows.end())), .loading = false}));
        fireAndForget("chats.backfill", backfillPeerlessDirectRows());
    } catch (...) {
        logFailure("[chats] cache hydrate failed: ", std::current_exception());
    }
}

void ChatListNotifier::startLoad() { fireAndForget("chats.load", loadFirstPage()); }

Task<void> ChatListNotifier::loadFirstPage()
{
    auto self = shared_from_this();
    if (!live()) co_return;
    // The loading flag is raised only when there is nothing to show, so a refresh leaves existing
    // rows without it. Passing no error also clears the previous one.
    setState(state().copyWith({.loading = state().items.isEmpty()}));
    // A list built while the database opens is replaced once it is open: a page shown by it
    // would vanish with it.
    if (deps_.storeSettled) co_await deps_.storeSettled();
    if (!live()) co_return;
    // The cached rows count as what the list held, so the page can prove them gone.
    co_await hydrated_.future();
    if (!live()) co_return;
    // What the list held when the page was asked for: a row changed since then stays.
    const QHash<QString, Chat> asked = state().itemsById;
    try {
        auto chats = deps_.chats;
        if (!chats) throw std::runtime_error("no conversation repository");
        ChatListPage page = co_await chats->listChats();
        if (!live()) co_return;
        QList<Chat> seeded = co_await seedUnread(page.conversations);
        if (!live()) co_return;
        // A first page starts a new paging run, so ids from the earlier run must not count as
        // seen.
        pagedIds_.clear();
        for (const Chat& chat : seeded) pagedIds_.insert(chat.id);
        std::optional<int64_t> oldest;
        // value_or lets the first row compare with itself: times 500, 300, 400 give 300. An empty
        // page leaves no value, which goneRows handles.
        for (const Chat& chat : seeded) oldest = std::min(oldest.value_or(chat.updatedAt), chat.updatedAt);
        const PageReach reach{.seen = pagedIds_, .reachedEnd = !page.hasMore, .oldestUpdatedAt = oldest};
        // Checks the rows held now against the snapshot in asked, so a chat that arrived during
        // the request is not dropped.
        const QSet<QString> gone = goneRows(state().items, reach, asked, state().hiddenIds);
        QList<Chat> current = state().items;
        // Must precede the merge, which carries over each current row the page lacks and would
        // bring the gone ones back.
        current.removeIf([&gone](const Chat& chat) { return gone.contains(chat.id); });
        const QList<Chat> merged = mergeFreshPage(current, seeded);
        setState(state().copyWith({.items = ordered(merged),
                                   .loading = false,
                                   .loadingMore = false,
                                   .nextBefore = page.nextBefore,
                                   .hasMore = page.hasMore}));
        debugPrint(QStringLiteral("[chats] first page listed, %1 conversations").arg(merged.size()));
        invalidateProfilesFor(seeded);
        // Replaces the whole cache, so the gone rows need no separate delete here, unlike in
        // loadMore.
        persistAll(merged);
        fireAndForget("chats.backfill", backfillPeerlessDirectRows());
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        logFailure("[chats] load failed: ", error);
        if (live()) setState(state().copyWith({.loading = false, .error = QString::fromStdString(errorText(error))}));
    }
}

Task<void> ChatListNotifier::loadMore()
{
    auto self = shared_from_this();
    const ChatListState& s = state();
    // The loadingMore check stops a second call from requesting the same cursor while the first is
    // under way.
    if (!live() || s.loadingMore || !s.hasMore || !s.nextBefore || s.nextBefore->isEmpty()) co_return;
    // Copied out because s refers to the current state, which the next setState changes.
    const QString before = *s.nextBefore;
    setState(state().copyWith({.loadingMore = true}));
    const QHash<QString, Chat> asked = state().itemsById;
    try {
        auto chats = deps_.chats;
        if (!chats) throw std::runtime_error("no conversation repository");
        const ChatListQuery query{.before = before};
        ChatListPage page = co_await chats->listChats(query);
        if (!live()) co_return;
        QList<Chat> seeded = co_await seedUnread(page.conversations);
        if (!live()) co_return;
        for (const Chat& chat : seeded) pagedIds_.insert(chat.id);
        // Held rows come first and therefore win over the page's copies, the reverse of
        // mergeFreshPage.
        QList<Chat> rows = dedupById(state().items + seeded);
        QSet<QString> gone;
        // Only the last page proves a row absent from every page; before it, the row may lie further on.
        if (!page.hasMore) gone = goneRows(rows, PageReach{.seen = pagedIds_, .reachedEnd = true}, asked, state().hiddenIds);
        rows.removeIf([&gone](const Chat& chat) { return gone.contains(chat.id); });
        setState(state().copyWith(
            {.items = ordered(rows), .loadingMore = false, .nextBefore = page.nextBefore, .hasMore = page.hasMore}));
        if (!gone.isEmpty() && deps_.cache)
            bestEffort(deps_.cache, deps_.cache->deleteByIds(std::vector<QString>(gone.begin(), gone.end())),
                       "[chats] cache delete failed: ");
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        logFailure("[chats] loadMore failed: ", error);
        if (live())
            setState(state().copyWith({.loadingMore = false, .error = QString::fromStdString(errorText(error))}));
    }
}

// The first row of each id wins and order is kept, so callers choose the winner by what they put
// in front: a1, b, a2 gives a1, b.
QList<Chat> ChatListNotifier::dedupById(const QList<Chat>& rows)
{
    QList<Chat> out;
    out.reserve(rows.size());
    QSet<QString> seen;
    for (const Chat& chat : rows) {
        if (seen.contains(chat.id)) continue;
        seen.insert(chat.id);
        out.push_back(chat);
    }
    return out;
}

QSet<QString> ChatListNotifier::goneRows(const QList<Chat>& current, const PageReach& reach,
                                         const QHash<QString, Chat>& asked, const ChatIdSet& hiddenIds)
{
    QSet<QString> gone;
    // An empty page with more to follow proves nothing. This return also guarantees that
    // oldestUpdatedAt has a value wherever it is dereferenced below.
    if (!reach.reachedEnd && !reach.oldestUpdatedAt) return gone;
    const QSet<QString> hidden(hiddenIds.begin(), hiddenIds.end());
    for (const Chat& chat : current) {
        if (reach.seen.contains(chat.id) || hidden.contains(chat.id)) continue;
        const auto before = asked.constFind(chat.id);
        // A row missing from asked was added during the request, and one that differs was changed
        // during it; both stay. With a page whose oldest is 300 and more to come, an unchanged,
        // unseen row at 350 is gone, while one at 200 may be on a later page.
        if (before == asked.cend() || !(*before == chat)) continue;
        // Pages run newest first: a row newer than the page's oldest would have been on it.
        if (reach.reachedEnd || chat.updatedAt >= *reach.oldestUpdatedAt) gone.insert(chat.id);
    }
    return gone;
}

// Fresh rows win and current rows absent from the page follow. The self type is the exception: a
// row already known as self keeps that type even if the page reports another.
QList<Chat> ChatListNotifier::mergeFreshPage(const QList<Chat>& current, const QList<Chat>& fresh)
{
    if (current.isEmpty()) return dedupById(fresh);
    QSet<QString> selfIds;
    for (const Chat& chat : current) {
        if (chat.type == u"self") selfIds.insert(chat.id);
    }
    QList<Chat> rows = fresh;
    if (!selfIds.isEmpty()) {
        for (Chat& chat : rows) {
            if (selfIds.contains(chat.id)) chat = chat.copyWith({.type = QStringLiteral("self")});
        }
    }
    return dedupById(rows + current);
}

// Each peer is invalidated once, even when several rows share it.
void ChatListNotifier::invalidateProfilesFor(const QList<Chat>& rows)
{
    if (!deps_.invalidateProfile) return;
    QSet<QString> done;
    for (const Chat& chat : rows) {
        if (!chat.peer || chat.peer->id.isEmpty() || done.contains(chat.peer->id)) continue;
        done.insert(chat.peer->id);
        deps_.invalidateProfile(chat.peer->id);
    }
}

void ChatListNotifier::persistAll(const QList<Chat>& rows)
{
    if (!deps_.cache) return;
    std::vector<Chat> kept;
    for (const Chat& chat : rows) {
        if (worthCaching(chat)) kept.push_back(chat);
    }
    bestEffort(deps_.cache, deps_.cache->replaceAll(std::move(kept)), "[chats] cache persist failed: ");
}

Task<void> ChatListNotifier::backfillPeerlessDirectRows()
{
    auto self = shared_from_this();
    QList<QString> ids;
    for (const Chat& chat : state().items) {
        // Only groups are excluded by type, so a self row without a peer is fetched too. Ids are
        // marked before fetching, so the runs started by the hydrate and by the first page do not
        // ask for the same chat twice.
        if (chat.type == u"group" || chat.peer || backfilled_.contains(chat.id)) continue;
        backfilled_.insert(chat.id);
        ids.push_back(chat.id);
    }
    // Works from the collected ids, not the state's rows, because each refresh replaces the list.
    for (const QString& id : ids) {
        if (!live()) co_return;
        co_await refreshChatMetadata(id);
    }
}

Task<void> ChatListNotifier::refreshChatMetadata(QString chatId)
{
    auto self = shared_from_this();
    if (chatId.isEmpty() || !state().find(chatId) || !deps_.chats) co_return;
    auto chats = deps_.chats;
    std::optional<Chat> fetched;
    // Carries the outcome out of the handler, since C++ does not allow co_await inside a catch
    // block.
    bool gone = false;
    try {
        fetched = co_await chats->fetchConversation(chatId, ownUserId());
    } catch (const ApiException& e) {
        if (e.code() != kGoneConversationCode) {
            debugPrint("[chats] refreshChatMetadata api error: " + errorText(e));
            co_return;
        }
        gone = true;
    } catch (...) {
        logFailure("[chats] refreshChatMetadata failed: ", std::current_exception());
        co_return;
    }
    if (!live()) co_return;
    if (gone) {
        co_await sets_->markChatDeleted(chatId);
        co_return;
    }
    if (!fetched) co_return;
    // The service returned the conversation, so an earlier deleted mark no longer holds.
    if (state().deletedChatIds.contains(chatId)) {
        co_await sets_->undeleteChat(chatId);
        if (!live()) co_return;
    }
    // Looked up only after the awaits: an earlier pointer could dangle once the state changes, and
    // the row may have been removed.
    const Chat* row = state().find(chatId);
    if (!row) co_return;
    // Only metadata is taken over; last message, preview and unread count stay as the list has
    // them. The peer is set only when one was fetched, so a known peer is not erased.
    ChatChanges changes{.avatarUrl = fetched->avatarUrl,
                        .title = fetched->title,
                        .type = fetched->type,
                        .updatedAt = fetched->updatedAt,
                        .updatedAtRaw = fetched->updatedAtRaw};
    if (fetched->peer) changes.peer = fetched->peer;
    const Chat next = row->copyWith(changes);
    // No reorder, as neither the pins nor the last message time changed.
    replaceRow(next, false);
    cacheUpsert(next, "[chats] cache upsert after metadata refresh failed: ");
}

// Removes the row from the list and the cache but leaves the local sets alone, so a pin or mute on
// this id remains.
void ChatListNotifier::removeChat(const QString& chatId)
{
    if (!state().find(chatId)) return;
    QList<Chat> items = state().items;
    items.removeIf([&chatId](const Chat& chat) { return chat.id == chatId; });
    setState(state().copyWith({.items = std::move(items)}));
    if (deps_.cache)
        bestEffort(deps_.cache, deps_.cache->deleteByIds({chatId}), "[chats] cache delete failed: ");
}

// ---- local sets ----

Task<void> ChatListNotifier::togglePin(QString chatId)
{
    // The controller works on this notifier, so self keeps it alive until the change ends, even if
    // the caller lets go. The wrappers below do the same.
    auto self = shared_from_this();
    co_await sets_->togglePin(chatId);
}

Task<void> ChatListNotifier::toggleMute(QString chatId)
{
    auto self = shared_from_this();
    co_await sets_->toggleMute(chatId);
}

Task<void> ChatListNotifier::hideChat(QString chatId)
{
    auto self = shared_from_this();
    co_await sets_->hideChat(chatId);
}

Task<void> ChatListNotifier::unhideChat(QString chatId)
{
    auto self = shared_from_this();
    co_await sets_->unhideChat(chatId);
}

Task<bool> ChatListNotifier::purgeChat(QString chatId)
{
    auto self = shared_from_this();
    const bool purged = co_await sets_->purgeChat(chatId);
    co_return purged;
}

Task<int> ChatListNotifier::purgeDeletedChats()
{
    auto self = shared_from_this();
    const int purged = co_await sets_->purgeDeletedChats();
    co_return purged;
}

void ChatListNotifier::markChatDeleted(const QString& chatId)
{
    if (chatId.isEmpty()) return;
    // The caller does not await this, so spawn keeps the notifier alive for the task.
    spawn("chats.mark_deleted", sets_->markChatDeleted(chatId));
}

QSet<QString> ChatListNotifier::mutedIds() const
{
    return QSet<QString>(state().mutedIds.begin(), state().mutedIds.end());
}

QSet<QString> ChatListNotifier::deletedChatIds() const
{
    return QSet<QString>(state().deletedChatIds.begin(), state().deletedChatIds.end());
}

// Falls back to the peer's nickname when the title is empty; an unknown chat, or a row with
// neither, gives an empty string.
QString ChatListNotifier::conversationTitle(const QString& chatId) const
{
    const Chat* row = state().find(chatId);
    if (!row) return {};
    if (!row->title.isEmpty()) return row->title;
    return row->peer ? row->peer->nickname : QString();
}

ChatLocalSets ChatListNotifier::localSets() const
{
    const ChatListState& s = state();
    // Filled by position with sets of one type, so a swapped pair would still compile; keep the
    // order in step with ChatLocalSets.
    return {s.pinnedIds, s.hiddenIds, s.mutedIds, s.deletedChatIds, s.purgedIds};
}

void ChatListNotifier::setLocalSets(ChatLocalSets sets, bool reorderItems)
{
    if (!live()) return;
    ChatListState::Changes changes{.pinnedIds = sets.pinnedIds,
                                   .hiddenIds = sets.hiddenIds,
                                   .mutedIds = sets.mutedIds,
                                   .deletedChatIds = sets.deletedChatIds,
                                   .purgedIds = sets.purgedIds};
    // Sorts by the incoming pins. ordered() would use the pins still in the state and place a
    // newly pinned chat by its old status.
    if (reorderItems) changes.items = sortByPinThenLastMessage(state().items, sets.pinnedIds);
    setState(state().copyWith(std::move(changes)));
}

void ChatListNotifier::clearAgentQuestions(const QString& chatId)
{
    if (deps_.clearAgentQuestions) deps_.clearAgentQuestions(chatId);
}

Task<void> ChatListNotifier::purgeMessages(QString chatId)
{
    if (deps_.purgeMessages) co_await deps_.purgeMessages(chatId);
}

void ChatListNotifier::clearPurgedRow(const QString& chatId)
{
    const Chat* row = state().find(chatId);
    if (!row) return;
    // The row stays listed, emptied of preview, mention and unread count. Its last message time is
    // kept, so its position does not change.
    const Chat next = row->copyWith({.lastMessagePreview = QString(), .mentionedMe = false, .unreadCount = 0});
    replaceRow(next, false);
    cacheUpsert(next, "[chats] cache upsert after purge failed: ");
}

// Returns the ids of the state's deletedChats() rows, which is not the deletedChatIds set.
QList<QString> ChatListNotifier::deletedChats() const
{
    QList<QString> ids;
    for (const Chat& chat : state().deletedChats()) ids.push_back(chat.id);
    return ids;
}
