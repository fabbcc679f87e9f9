/*
 * Keeps a signed-in user's block set in three places in step: the notifier's state, the preference
 * store and the service. A new notifier shows the stored set first, then fetches the service's
 * set, pushes the differences and writes back the merged result. Each later block or unblock
 * changes state and store at once and is pushed by a detached task. Unblocks are noted as pending
 * before their push starts, so a push that fails leaves a trace for the next merge. Coroutines
 * that can outlive the notifier hold their own shared pointers and check the shared alive flag
 * after waiting.
 */
#include "app/core/providers/user_block_prefs_provider.h"

#include "app/core/network/api_client.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "platform/log/logger.h"
#include "platform/prefs/preference_store.h"

#include <QStringList>

namespace {

void logLine(const QString& line, const std::exception_ptr& error)
{
    debugPrint(line + QString::fromStdString(errorText(error)));
}

Json idList(const QSet<QString>& ids)
{
    // A QSet has no fixed iteration order, so the ids are sorted to give equal sets the same
    // request body: {b, a} is sent as ["a","b"].
    QStringList sorted(ids.cbegin(), ids.cend());
    sorted.sort();
    Json list = Json::array();
    for (const QString& id : sorted) list.push_back(json::toStd(id));
    return list;
}

// The pushes of this notifier; the service's answer is not needed here.
Task<void> pushDetached(std::shared_ptr<UserBlockSyncRepository> repository, std::shared_ptr<UserBlockPrefs> store,
                        QString ownUserId, QString target, bool blocked, std::shared_ptr<bool> alive)
{
    // All parameters are values or shared pointers, so this task can finish after the notifier has
    // gone. An error ends here as a log line; for an unblock the pending entry then stays in the
    // store.
    try {
        QSet<QString> one;
        one.insert(target);
        QSet<QString> none;
        if (blocked) co_await repository->push(one, none);
        else co_await repository->push(none, one);
        // Only a confirmed unblock settles a debt. If the notifier has gone meanwhile, the entry
        // is left for the next merge to settle.
        if (!blocked && *alive) {
            // Loaded after the await, because other calls may have changed the pending set while
            // the push ran. If a new block already took the target out, remove() returns false and
            // nothing is written.
            QSet<QString> pending = store->loadPendingUnblocks(ownUserId);
            if (pending.remove(target)) store->setPendingUnblocks(ownUserId, pending);
        }
    } catch (...) {
        logLine(QStringLiteral("[user_block_prefs] sync push failed: "), std::current_exception());
    }
}

} // namespace

// A missing key, an empty list and a failed read all look the same to the caller: the empty set.
// Repeated entries in the stored list collapse into one.
QSet<QString> loadPrefsIdSet(const PreferenceStore& prefs, const QString& key, const char* tag)
{
    try {
        const QStringList ids = prefs.getStringList(key).value_or(QStringList());
        return QSet<QString>(ids.cbegin(), ids.cend());
    } catch (...) {
        logLine(QString::fromLatin1(tag) + QStringLiteral("load failed for ") + key + QStringLiteral(": "), std::current_exception());
    }
    return {};
}

// Replaces the whole list under the key. Errors do not reach the caller, so a change already made
// in memory stands even when it could not be written.
void savePrefsIdSet(PreferenceStore& prefs, const QString& key, const QSet<QString>& ids, const char* tag)
{
    try {
        QStringList list(ids.cbegin(), ids.cend());
        list.sort();
        prefs.setStringList(key, list);
    } catch (...) {
        logLine(QString::fromLatin1(tag) + QStringLiteral("save failed for ") + key + QStringLiteral(": "), std::current_exception());
    }
}

QSet<QString> SharedPreferencesUserBlockPrefs::load(const char* prefix, const QString& ownUserId)
{
    return loadPrefsIdSet(*prefs_, PreferenceStore::userKey(QString::fromLatin1(prefix), ownUserId), "[user_block_prefs] ");
}

void SharedPreferencesUserBlockPrefs::save(const char* prefix, const QString& ownUserId, const QSet<QString>& ids)
{
    savePrefsIdSet(*prefs_, PreferenceStore::userKey(QString::fromLatin1(prefix), ownUserId), ids, "[user_block_prefs] ");
}

// Entries that are not strings are skipped without rejecting the rest:
// {"data":{"ids":["a",7,"b"]}} gives {a, b}.
QSet<QString> IdSetSyncRepository::parseIds(const Json& envelope)
{
    QSet<QString> out;
    const Json* data = json::find(envelope, "data");
    if (!data || !data->is_object()) return out;
    const Json* ids = json::find(*data, "ids");
    if (!ids || !ids->is_array()) return out;
    for (const Json& id : *ids) {
        if (id.is_string()) out.insert(json::toQString(id.get<std::string>()));
    }
    return out;
}

Task<QSet<QString>> IdSetSyncRepository::fetch()
{
    // The local copy keeps the client alive across the await. After it only the static parseIds()
    // runs, so this object is not touched again.
    std::shared_ptr<ApiClient> api = api_;
    const Json envelope = co_await api->get(path_);
    co_return parseIds(envelope);
}

// Request errors pass through to the caller as exceptions; both callers here catch and log them.
Task<QSet<QString>> IdSetSyncRepository::push(QSet<QString> add, QSet<QString> remove)
{
    if (add.isEmpty() && remove.isEmpty()) co_return QSet<QString>();
    std::shared_ptr<ApiClient> api = api_;
    Json body = {{"add", idList(add)}, {"remove", idList(remove)}};
    const Json envelope = co_await api->post(path_, std::move(body));
    co_return parseIds(envelope);
}

// The body runs once every member is initialised, including alive_ and hydrated_, which hydrate()
// copies as its first step.
UserBlockPrefsNotifier::UserBlockPrefsNotifier(std::shared_ptr<UserBlockPrefs> store, std::optional<QString> ownUserId,
                                               std::shared_ptr<UserBlockSyncRepository> repository)
    : StateNotifier({}), store_(std::move(store)), ownUserId_(std::move(ownUserId)), repository_(std::move(repository))
{
    Task<void> started = hydrate();
    (void)started; // runs on by itself; hydrated() reports its end
}

Task<void> UserBlockPrefsNotifier::hydrated() const
{
    // Copies of a Completer share one result, so this waits for the same completion that hydrate()
    // signals through its own copy.
    Completer<void> done = hydrated_;
    co_await done.future();
}

// Every way out completes hydrated_, a failed sync included, so a waiter on hydrated() neither
// hangs nor sees the sync error. Example: local {a, b}, service {b, c} and pending {c} push add
// {a} and remove {c}, and the merged set is {a, b}.
Task<void> UserBlockPrefsNotifier::hydrate()
{
    Completer<void> done = hydrated_;
    std::shared_ptr<bool> aliveFlag = alive_;
    if (!ownUserId_ || ownUserId_->isEmpty()) {
        done.complete();
        co_return;
    }
    const QString own = *ownUserId_;
    std::shared_ptr<UserBlockPrefs> store = store_;
    std::shared_ptr<UserBlockSyncRepository> repository = repository_;
    const QSet<QString> local = store->loadBlocked(own);
    // Published before the fetch, so the stored blocks apply while the service is slow or out of
    // reach.
    setState(UserBlockPrefsState{local});
    try {
        const QSet<QString> server = co_await repository->fetch();
        // The copied flag must be tested first: alive() reads members of the notifier, which may
        // already be destroyed.
        if (!*aliveFlag || !alive()) {
            done.complete();
            co_return;
        }
        // Ids that were blocked when the fetch began and are not any more. The fetched set may
        // still hold them, so they must be neither pushed as additions nor merged back.
        const QSet<QString> unblockedMeanwhile = local - state().blockedIds;
        // Unblocks not yet confirmed by the service, including those made during the fetch.
        QSet<QString> pendingRemovals = (store->loadPendingUnblocks(own) | unblockedMeanwhile) - state().blockedIds;
        const QSet<QString> toAdd = (local - server) - unblockedMeanwhile;
        // Only removals the service still lists need sending; with pending {c, d} and service {b,
        // c} just c is sent.
        const QSet<QString> toRemove = pendingRemovals & server;
        if (!toAdd.isEmpty() || !toRemove.isEmpty()) {
            co_await repository->push(toAdd, toRemove);
            if (!*aliveFlag || !alive()) {
                done.complete();
                co_return;
            }
        }
        // The service has taken the removals it was told of; the rest were never on its side.
        store->setPendingUnblocks(own, store->loadPendingUnblocks(own) - pendingRemovals);
        // Starts from the current state rather than from local, so blocks made during the awaits
        // are kept.
        const QSet<QString> merged = state().blockedIds | (server - unblockedMeanwhile - pendingRemovals);
        store->setBlocked(own, merged);
        setState(UserBlockPrefsState{merged});
    } catch (...) {
        logLine(QStringLiteral("[user_block_prefs] sync hydrate failed: "), std::current_exception());
    }
    done.complete();
}

// Changes state and store before the network is involved and returns without waiting for the push.
// Without an own id, with an empty id or with the user's own id it does nothing.
Task<void> UserBlockPrefsNotifier::setBlocked(QString userId, bool blocked)
{
    if (!ownUserId_ || ownUserId_->isEmpty() || userId.isEmpty() || userId == *ownUserId_) co_return;
    const QString own = *ownUserId_;
    QSet<QString> next = state().blockedIds;
    if (blocked) next.insert(userId);
    else next.remove(userId);
    setState(UserBlockPrefsState{next});
    store_->setBlocked(own, next);
    // An unblock is owed to the service until it confirms it; a new block cancels it.
    QSet<QString> pending = store_->loadPendingUnblocks(own);
    // One insert or remove changes the size exactly when it changes the set, so equal sizes mean
    // the write can be skipped.
    const qsizetype before = pending.size();
    if (blocked) pending.remove(userId);
    else pending.insert(userId);
    if (pending.size() != before) store_->setPendingUnblocks(own, pending);
    if (!alive()) co_return;
    Task<void> push = pushDetached(repository_, store_, own, userId, blocked, alive_);
    (void)push;
}

const Provider<std::shared_ptr<UserBlockPrefs>> userBlockPrefsStoreProvider{
    "userBlockPrefsStore", [](Ref& ref) -> std::shared_ptr<UserBlockPrefs> {
        return std::make_shared<SharedPreferencesUserBlockPrefs>(ref.watch(preferenceStoreProvider));
    }};

const Provider<std::shared_ptr<UserBlockSyncRepository>> userBlockSyncRepositoryProvider{
    "userBlockSyncRepository",
    [](Ref& ref) { return std::make_shared<UserBlockSyncRepository>(ref.watch(apiClientProvider)); }};

namespace {
// The own user id while signed in, else none.
const Provider<std::optional<QString>> blockOwnUserIdProvider{"blockOwnUserId", [](Ref& ref) -> std::optional<QString> {
    const AuthState auth = ref.watch(authProvider);
    // Both the flag and the user are required; otherwise the notifier gets no id and neither loads
    // nor syncs anything.
    if (!auth.isAuthenticated || !auth.user) return std::nullopt;
    return auth.user->id;
}};
} // namespace

// The own id is watched, so a change of user builds a new notifier that loads and merges that
// user's set.
const NotifierProvider<UserBlockPrefsNotifier> userBlockPrefsProvider{"userBlockPrefs", [](Ref& ref) {
    return std::make_shared<UserBlockPrefsNotifier>(ref.watch(userBlockPrefsStoreProvider),
                                                     ref.watch(blockOwnUserIdProvider),
                                                     ref.watch(userBlockSyncRepositoryProvider));
}};

const Provider<QSet<QString>> blockedUserIdsProvider{
    "blockedUserIds", [](Ref& ref) { return ref.watch(userBlockPrefsProvider).blockedIds; }};
