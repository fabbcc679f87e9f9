/*
 * Keeps the user's pinned, hidden, muted, deleted and purged chat ids in step between the host's
 * state, the local preferences and, for the first three, the sync service. Hydration loads the
 * stored sets into the host and then merges each synced set with the service's copy. User actions
 * change the host's state first, then write the whole set locally and push only the changed id.
 * Removals the service did not take are remembered, so that a later merge does not bring the ids
 * back. Coroutines hold a copy of the alive flag to learn after a wait whether the controller
 * still exists.
 */
#include "app/features/chat/logic/chat_list/chat_local_sets.h"

#include "platform/log/logger.h"

#include <QSet>

#include <exception>

namespace {

using Prefs = SharedPreferencesChatLocalPrefs;

void logError(const std::string& what, const std::exception_ptr& error)
{
    debugPrint(what + errorText(error));
}

// Keeps the order of a, which matters for sets stored and compared as lists.
ChatIdSet minus(const ChatIdSet& a, const ChatIdSet& b)
{
    const QSet<QString> drop(b.begin(), b.end());
    ChatIdSet out;
    for (const QString& id : a)
        if (!drop.contains(id)) out.push_back(id);
    return out;
}

// Appends only the ids that a lacks, so its order stays: [1, 2] and [2, 3] give [1, 2, 3].
ChatIdSet united(ChatIdSet a, const ChatIdSet& b)
{
    for (const QString& id : b)
        if (!a.contains(id)) a.push_back(id);
    return a;
}

ChatIdSet intersected(const ChatIdSet& a, const ChatIdSet& b)
{
    const QSet<QString> keep(b.begin(), b.end());
    ChatIdSet out;
    for (const QString& id : a)
        if (keep.contains(id)) out.push_back(id);
    return out;
}

// Compares without regard to order, so a merge that differs only in order counts as no change.
bool sameElements(const ChatIdSet& a, const ChatIdSet& b)
{
    return QSet<QString>(a.begin(), a.end()) == QSet<QString>(b.begin(), b.end());
}

} // namespace

// The host is held by reference and must outlive the controller.
ChatLocalSetsController::ChatLocalSetsController(ChatLocalSetsHost& host, std::shared_ptr<ChatLocalPrefs> prefs,
                                                 ChatPrefsSyncRepositories repositories)
    : host_(host), prefs_(std::move(prefs)),
      synced_{Synced{std::move(repositories.pinned), Prefs::kPinnedPrefix, "pinned", {}},
              Synced{std::move(repositories.hidden), Prefs::kHiddenPrefix, "hidden", {}},
              Synced{std::move(repositories.muted), Prefs::kMutedPrefix, "muted", {}}}
{
}

ChatLocalSetsController::~ChatLocalSetsController()
{
    *alive_ = false;
}

// Returns a reference into the given sets, so assigning to the result changes that copy and not
// the host's state.
ChatIdSet& ChatLocalSetsController::setOf(ChatLocalSets& sets, Kind kind)
{
    switch (kind) {
    case Kind::hidden: return sets.hiddenIds;
    case Kind::muted: return sets.mutedIds;
    case Kind::pinned: break;
    }
    return sets.pinnedIds;
}

// The flag is tested before host_, which must not be read once the controller is gone.
bool ChatLocalSetsController::live(const std::shared_ptr<bool>& alive) const
{
    return *alive && host_.mounted();
}

// Takes the task and text by value, so they last until the end even when nobody awaits the result.
Task<void> ChatLocalSetsController::logFailure(Task<void> task, std::string what)
{
    try {
        co_await task;
    } catch (...) {
        logError(what, std::current_exception());
    }
}

// Collects all the stored sets in a local value and hands them to the host in one step. If a load
// fails, the host's sets stay as they were and no merge starts, so an incomplete set is not taken
// for the user's choice.
Task<void> ChatLocalSetsController::hydrateLocalPrefs()
{
    const std::shared_ptr<bool> alive = alive_;
    const QString userId = host_.ownUserId();
    if (userId.isEmpty()) co_return;
    ChatLocalSets loaded;
    try {
        loaded.pinnedIds = co_await prefs_->loadPinned(userId);
        if (!live(alive)) co_return;
        loaded.hiddenIds = co_await prefs_->loadHidden(userId);
        if (!live(alive)) co_return;
        loaded.mutedIds = co_await prefs_->loadMuted(userId);
        if (!live(alive)) co_return;
        loaded.deletedChatIds = co_await prefs_->loadDeleted(userId);
        if (!live(alive)) co_return;
        // With purged [A, B] and hidden [B, C], only B keeps its mark.
        const ChatIdSet purged = co_await prefs_->loadPurged(userId);
        if (!live(alive)) co_return;
        // A purged mark only means something on a hidden chat.
        loaded.purgedIds = intersected(purged, loaded.hiddenIds);
        // These must be loaded before the merges start; without them the service's copy would
        // restore ids the user had removed.
        for (Synced& s : synced_) {
            s.unsyncedRemovals = co_await prefs_->loadUnsyncedRemovals(QString::fromLatin1(s.prefix), userId);
            if (!live(alive)) co_return;
        }
        // Reordered here because the loaded pins decide which rows come first.
        host_.setLocalSets(loaded, true);
    } catch (...) {
        logError("[chats] hydrate local prefs failed: ", std::current_exception());
        co_return;
    }
    // The three start together; each reads the state again after its waits.
    Task<void> pinned = syncMerge(Kind::pinned, userId, loaded.pinnedIds);
    Task<void> hidden = syncMerge(Kind::hidden, userId, loaded.hiddenIds);
    Task<void> muted = syncMerge(Kind::muted, userId, loaded.mutedIds);
    // Each merge catches its own errors, so one failing does not keep the others from being
    // awaited.
    co_await pinned;
    co_await hidden;
    co_await muted;
}

// Merges one set with the service's copy, keeping changes made locally during the waits. Take
// loaded [A, B, C], remote [B, D, E], C removed during the fetch and E an unsynced removal: A is
// pushed as an addition, E as a removal, and the merged set is [A, B, D].
Task<void> ChatLocalSetsController::syncMerge(Kind kind, QString userId, ChatIdSet loaded)
{
    const std::shared_ptr<bool> alive = alive_;
    Synced& s = synced(kind);
    const std::shared_ptr<ConvPrefsSyncRepository> repository = s.repository;
    if (!repository) co_return;
    try {
        const ChatIdSet remote = co_await repository->fetch();
        if (!live(alive)) co_return;
        ChatLocalSets current = host_.localSets();
        // Ids the user removed while the fetch ran.
        const ChatIdSet removed = minus(loaded, setOf(current, kind));
        // An id removed during the fetch is left out, or the push would add it back on the
        // service.
        const ChatIdSet toAdd = minus(minus(loaded, remote), removed);
        // Earlier removals the service never took; ones it no longer has are settled.
        const ChatIdSet pending = minus(s.unsyncedRemovals, setOf(current, kind));
        const ChatIdSet toRemove = intersected(pending, remote);
        // A push that throws skips the rest of the merge, so the unsynced removals stay listed for
        // the next one.
        if (!toAdd.isEmpty() || !toRemove.isEmpty()) {
            ConvPrefsPushOptions options;
            options.remove = toRemove;
            co_await repository->push(toAdd, options);
            if (!live(alive)) co_return;
        }
        if (!s.unsyncedRemovals.isEmpty()) {
            // Reached only after any needed push has succeeded, so the pending removals are
            // settled.
            s.unsyncedRemovals = minus(s.unsyncedRemovals, pending);
            co_await saveUnsynced(kind, userId);
            if (!live(alive)) co_return;
        }

        // Read again after the push, so ids added locally in the meantime enter the union.
        current = host_.localSets();
        ChatIdSet merged = minus(minus(united(setOf(current, kind), remote), removed), pending);
        // A hidden chat is not pinned, even if the service still lists it among the pins.
        if (kind == Kind::pinned) merged = minus(merged, current.hiddenIds);
        if (sameElements(merged, setOf(current, kind))) co_return;

        ChatIdSet nextPinned = current.pinnedIds;
        // Chats hidden on another device get the same treatment as in hideChat: their questions
        // are cleared and their pins dropped.
        if (kind == Kind::hidden) {
            for (const QString& id : merged)
                if (!current.hiddenIds.contains(id)) host_.clearAgentQuestions(id);
            nextPinned = minus(current.pinnedIds, merged);
        }
        // minus keeps the order, so the lists differ only when a pin was really dropped.
        const bool pinnedChanged = kind == Kind::hidden && nextPinned != current.pinnedIds;
        // Written before the state changes: if a write fails, the catch below leaves the host's
        // sets alone.
        co_await persist(kind, userId, merged);
        if (pinnedChanged) co_await persist(Kind::pinned, userId, nextPinned);
        if (!live(alive)) co_return;

        // Taken afresh after the writes, so the sets this merge does not assign keep what other
        // merges or the user changed meanwhile.
        ChatLocalSets next = host_.localSets();
        setOf(next, kind) = merged;
        if (pinnedChanged) next.pinnedIds = nextPinned;
        host_.setLocalSets(std::move(next), kind == Kind::pinned || pinnedChanged);
    } catch (...) {
        // s lies inside the controller, so its name may be read only while the flag is still set.
        if (*alive)
            logError(std::string("[chats] ") + s.name + " sync merge failed (keeping local): ",
                     std::current_exception());
    }
}

// Writes the complete set and lets failures through, leaving it to the caller to decide what a
// failed write stops.
Task<void> ChatLocalSetsController::persist(Kind kind, QString userId, ChatIdSet ids)
{
    switch (kind) {
    case Kind::pinned: co_await prefs_->setPinned(userId, ids); break;
    case Kind::hidden: co_await prefs_->setHidden(userId, ids); break;
    case Kind::muted: co_await prefs_->setMuted(userId, ids); break;
    }
}

Task<void> ChatLocalSetsController::saveUnsynced(Kind kind, QString userId)
{
    // Signed out, there is no user to store the list under, so it stays in memory only.
    if (userId.isEmpty()) co_return;
    const Synced& s = synced(kind);
    co_await prefs_->setUnsyncedRemovals(QString::fromLatin1(s.prefix), userId, s.unsyncedRemovals);
}

void ChatLocalSetsController::pushPrefDelta(Kind kind, const QString& chatId, bool add)
{
    const std::shared_ptr<ConvPrefsSyncRepository> repository = synced(kind).repository;
    if (!repository || chatId.isEmpty()) return;
    // Not awaited: the local change never waits for the service.
    ++pushesInFlight_;
    pushDelta(this, alive_, kind, repository, chatId, add);
}

// Takes self as a plain pointer and uses it only after checking alive, because the controller may
// go away during the push. The repository is held by the coroutine itself and lasts through the
// wait.
Task<void> ChatLocalSetsController::pushDelta(ChatLocalSetsController* self, std::shared_ptr<bool> alive, Kind kind,
                                              std::shared_ptr<ConvPrefsSyncRepository> repository, QString chatId,
                                              bool add)
{
    bool failed = false;
    try {
        // Named arguments: GCC 12 mishandles braced temporaries inside co_await.
        const ChatIdSet one{chatId};
        ConvPrefsPushOptions options;
        if (!add) options.remove = one;
        const ChatIdSet additions = add ? one : ChatIdSet{};
        co_await repository->push(additions, options);
    } catch (...) {
        failed = true;
        logError("[chats] pref sync push failed (local kept): ", std::current_exception());
    }
    // Everything below touches the controller, the counter included.
    if (!*alive) co_return;
    --self->pushesInFlight_;
    // A failed addition is sent again by the next merge (it pushes what the service lacks);
    // a failed removal would be undone by it, so it is kept until the service takes it.
    Synced& s = self->synced(kind);
    // Three outcomes: a failed removal not yet listed is added; a listed id is dropped once it is
    // added again or its removal succeeds; in other cases the list is unchanged and is not
    // written.
    const bool wasUnsynced = s.unsyncedRemovals.contains(chatId);
    if (!add && failed && !wasUnsynced) {
        s.unsyncedRemovals.push_back(chatId);
    } else if (wasUnsynced && (add || !failed)) {
        s.unsyncedRemovals.removeAll(chatId);
    } else {
        co_return;
    }
    co_await self->saveUnsynced(kind, self->host_.ownUserId());
}

// Flips the pin in the state at once, then stores it and pushes the change. A failed local write
// is logged and does not hold back the push.
Task<void> ChatLocalSetsController::togglePin(QString chatId)
{
    const std::shared_ptr<bool> alive = alive_;
    ChatLocalSets next = host_.localSets();
    const bool added = !next.pinnedIds.contains(chatId);
    if (added) {
        next.pinnedIds.push_back(chatId);
    } else {
        next.pinnedIds.removeAll(chatId);
    }
    // Copied before next is moved away; the write stores the set as it was at this toggle.
    const ChatIdSet pinned = next.pinnedIds;
    host_.setLocalSets(std::move(next), true);
    const QString userId = host_.ownUserId();
    if (!userId.isEmpty()) {
        try {
            co_await prefs_->setPinned(userId, pinned);
        } catch (...) {
            logError("[chats] persist pinned failed: ", std::current_exception());
        }
    }
    // Tested after the write's wait, since pushPrefDelta reads the controller's members.
    if (live(alive)) pushPrefDelta(Kind::pinned, chatId, added);
}

Task<void> ChatLocalSetsController::toggleMute(QString chatId)
{
    const std::shared_ptr<bool> alive = alive_;
    ChatLocalSets next = host_.localSets();
    const bool added = !next.mutedIds.contains(chatId);
    if (added) {
        next.mutedIds.push_back(chatId);
    } else {
        next.mutedIds.removeAll(chatId);
    }
    const ChatIdSet muted = next.mutedIds;
    // No reordering: mutes play no part in the sort.
    host_.setLocalSets(std::move(next), false);
    const QString userId = host_.ownUserId();
    if (!userId.isEmpty()) {
        try {
            co_await prefs_->setMuted(userId, muted);
        } catch (...) {
            logError("[chats] persist muted failed: ", std::current_exception());
        }
    }
    if (live(alive)) pushPrefDelta(Kind::muted, chatId, added);
}

// Hides the chat and drops its pin together. Unlike the toggles, it starts both pushes before the
// first wait, so they do not depend on the local write.
Task<void> ChatLocalSetsController::hideChat(QString chatId)
{
    ChatLocalSets next = host_.localSets();
    const bool wasPinned = next.pinnedIds.contains(chatId);
    if (!next.hiddenIds.contains(chatId)) next.hiddenIds.push_back(chatId);
    if (wasPinned) next.pinnedIds.removeAll(chatId);
    const ChatIdSet hidden = next.hiddenIds;
    const ChatIdSet pinned = next.pinnedIds;
    // The row keeps its place; list views leave hidden rows out.
    host_.setLocalSets(std::move(next), false);
    host_.clearAgentQuestions(chatId);
    pushPrefDelta(Kind::hidden, chatId, true);
    // Also when it was not pinned here: another device may have pinned it.
    pushPrefDelta(Kind::pinned, chatId, false);
    const QString userId = host_.ownUserId();
    if (userId.isEmpty()) co_return;
    try {
        co_await prefs_->setHidden(userId, hidden);
        // The pins are written only if this call changed them.
        if (wasPinned) co_await prefs_->setPinned(userId, pinned);
    } catch (...) {
        logError("[chats] persist hidden failed: ", std::current_exception());
    }
}

// Takes the chat off the hidden set and pushes the removal; a pin dropped by hideChat is not
// restored.
Task<void> ChatLocalSetsController::unhideChat(QString chatId)
{
    ChatLocalSets next = host_.localSets();
    if (!next.hiddenIds.contains(chatId)) co_return;
    next.hiddenIds.removeAll(chatId);
    // The purged mark must go too. If it stayed, hiding the chat again would leave it out of
    // deletedChats, and purgeChat would refuse it.
    const bool purgedShrank = next.purgedIds.removeAll(chatId) > 0;
    const ChatIdSet hidden = next.hiddenIds;
    const ChatIdSet purged = next.purgedIds;
    host_.setLocalSets(std::move(next), false);
    pushPrefDelta(Kind::hidden, chatId, false);
    const QString userId = host_.ownUserId();
    if (userId.isEmpty()) co_return;
    try {
        co_await prefs_->setHidden(userId, hidden);
        if (purgedShrank) co_await prefs_->setPurged(userId, purged);
    } catch (...) {
        logError("[chats] persist unhide failed: ", std::current_exception());
    }
}

// Removes the row, remembers the id as deleted and then has the stored messages deleted. The row
// goes before the check for a known id, so a repeated call still removes a row that came back but
// does not store or purge again.
Task<void> ChatLocalSetsController::markChatDeleted(QString chatId)
{
    const std::shared_ptr<bool> alive = alive_;
    if (chatId.isEmpty()) co_return;
    host_.removeChat(chatId);
    host_.clearAgentQuestions(chatId);
    ChatLocalSets next = host_.localSets();
    if (next.deletedChatIds.contains(chatId)) co_return;
    // New ids go to the end and the oldest leave from the front: at kMaxDeletedIds, one more id
    // pushes out the first.
    next.deletedChatIds.push_back(chatId);
    while (next.deletedChatIds.size() > ChatLocalSets::kMaxDeletedIds) next.deletedChatIds.removeFirst();
    const ChatIdSet deleted = next.deletedChatIds;
    host_.setLocalSets(std::move(next), false);
    const QString userId = host_.ownUserId();
    if (!userId.isEmpty()) {
        try {
            co_await prefs_->setDeleted(userId, deleted);
        } catch (...) {
            logError("[chats] persist deleted failed: ", std::current_exception());
        }
        // The host is used again below, so the controller must still exist after the write.
        if (!*alive) co_return;
    }
    // purgeMessages may throw before it returns a task; that is caught here, while a failure of
    // the running task is logged by logFailure.
    std::optional<Task<void>> purge;
    try {
        purge.emplace(host_.purgeMessages(chatId));
    } catch (...) {
        logError("[chats] purge messages failed: ", std::current_exception());
        co_return;
    }
    // Not awaited, so marking the chat deleted does not wait for its messages to go.
    logFailure(std::move(*purge), "[chats] purge messages failed: ");
}

// Only forgets the deleted mark; the row and the messages are not brought back here.
Task<void> ChatLocalSetsController::undeleteChat(QString chatId)
{
    ChatLocalSets next = host_.localSets();
    if (!next.deletedChatIds.contains(chatId)) co_return;
    next.deletedChatIds.removeAll(chatId);
    const ChatIdSet deleted = next.deletedChatIds;
    host_.setLocalSets(std::move(next), false);
    const QString userId = host_.ownUserId();
    if (userId.isEmpty()) co_return;
    try {
        co_await prefs_->setDeleted(userId, deleted);
    } catch (...) {
        logError("[chats] persist undelete failed: ", std::current_exception());
    }
}

// Deletes the messages chat by chat and returns how many chats succeeded. For [A, B, C] with B
// failing, A and C are marked purged, B stays listed and the result is 2.
Task<int> ChatLocalSetsController::purgeChats(QList<QString> ids)
{
    const std::shared_ptr<bool> alive = alive_;
    if (ids.isEmpty()) co_return 0;
    // A conversation whose messages could not be deleted is not purged: it stays listed, and
    // the caller learns from the count.
    QList<QString> done;
    for (const QString& id : ids) {
        try {
            co_await host_.purgeMessages(id);
        } catch (...) {
            logError("[chats] purge deleted chat messages failed (" + id.toStdString() + "): ",
                     std::current_exception());
            // One failure does not end the run, but the loss of the host does.
            if (!live(alive)) break;
            continue;
        }
        if (!live(alive)) break;
        // The row is cleared only after its messages are gone, so a failed purge leaves it as it
        // was.
        host_.clearPurgedRow(id);
        done.push_back(id);
    }
    if (live(alive) && !done.isEmpty()) {
        // The sets are read after the loop, whose waits may have let other changes in; the union
        // adds no id twice.
        ChatLocalSets next = host_.localSets();
        next.purgedIds = united(next.purgedIds, done);
        const ChatIdSet purged = next.purgedIds;
        host_.setLocalSets(std::move(next), false);
        const QString userId = host_.ownUserId();
        if (!userId.isEmpty()) {
            try {
                co_await prefs_->setPurged(userId, purged);
            } catch (...) {
                logError("[chats] persist purged failed: ", std::current_exception());
            }
        }
    }
    co_return static_cast<int>(done.size());
}

// Purges only a hidden chat that is not yet purged. False therefore means either that it did not
// qualify or that its messages could not be deleted.
Task<bool> ChatLocalSetsController::purgeChat(QString chatId)
{
    const ChatLocalSets sets = host_.localSets();
    if (!sets.hiddenIds.contains(chatId) || sets.purgedIds.contains(chatId)) co_return false;
    const QList<QString> one{chatId};
    const int purged = co_await purgeChats(one);
    co_return purged > 0;
}

Task<int> ChatLocalSetsController::purgeDeletedChats()
{
    // The list is taken once at the start, so chats hidden while the purge runs are left for
    // another call.
    const int purged = co_await purgeChats(host_.deletedChats());
    co_return purged;
}
