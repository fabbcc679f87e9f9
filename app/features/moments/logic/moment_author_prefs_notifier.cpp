/*
 * Holds the hidden authors of one user and reconciles them between the store and the service.
 * Hydration shows the stored set at once, sends owed un-hidings, fetches the service's list,
 * pushes hidings it lacks and stores the union. A change by the user is applied to state and store
 * first and then pushed in the background. The store's pending set links the two paths: an
 * un-hiding stays there until a push is accepted, so a later hydration can repeat it and does not
 * take the author back from the service's list.
 */
#include "app/features/moments/logic/moment_author_prefs_notifier.h"

#include "app/core/providers/platform_providers.h"
#include "app/features/moments/logic/moment_feed_notifier.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

namespace {

QSet<QString> one(const QString& id) { return QSet<QString>{id}; }

// The service is told of one change; an accepted un-hiding is no longer owed.
Task<void> pushDetached(std::shared_ptr<MomentIgnoreSyncRepository> sync, std::shared_ptr<MomentAuthorPrefs> store,
                        QString userId, QString authorId, bool ignored)
{
    try {
        if (ignored) {
            // A failed hiding is not recorded as owed. The id is still in the stored set, so the
            // next hydration finds it missing from the service's list and pushes it again.
            co_await sync->push(one(authorId), {});
            co_return;
        }
        co_await sync->push({}, one(authorId));
        // Loaded only after the push, because the set may have changed during the wait. If the
        // author was hidden again meanwhile, remove finds nothing and no write follows.
        QSet<QString> pending = store->loadPendingRemovals(userId);
        if (pending.remove(authorId)) store->setPendingRemovals(userId, pending);
    } catch (...) {
        logMomentsFailure("[moment_prefs] ignore-list push failed: ", std::current_exception());
    }
}

} // namespace

MomentAuthorPrefsNotifier::MomentAuthorPrefsNotifier(std::shared_ptr<MomentAuthorPrefs> store,
                                                     std::optional<QString> userId,
                                                     std::shared_ptr<MomentIgnoreSyncRepository> sync)
    : StateNotifier({}), store_(std::move(store)), userId_(std::move(userId)), sync_(std::move(sync))
{
    // Started in the body, once store_, userId_ and sync_ are set, since hydrate reads all three.
    Task<void> started = hydrate();
    (void)started; // runs on by itself; hydrated() reports its end
}

Task<void> MomentAuthorPrefsNotifier::hydrated() const
{
    Completer<void> done = hydrated_;
    co_await done.future();
}

Task<void> MomentAuthorPrefsNotifier::resendPendingRemovals(QString userId)
{
    // Copies are taken before the wait, and nothing after it touches the notifier.
    std::shared_ptr<MomentAuthorPrefs> store = store_;
    std::shared_ptr<MomentIgnoreSyncRepository> sync = sync_;
    const QSet<QString> owed = store->loadPendingRemovals(userId);
    if (owed.isEmpty()) co_return;
    try {
        co_await sync->push({}, owed);
        // Only what was sent is taken off a fresh load: if a was owed and b is added during the
        // push, {a, b} less {a} leaves b owed.
        store->setPendingRemovals(userId, store->loadPendingRemovals(userId) - owed);
    } catch (...) {
        logMomentsFailure("[moment_prefs] ignore-list push failed: ", std::current_exception());
    }
}

Task<void> MomentAuthorPrefsNotifier::hydrate()
{
    Completer<void> done = hydrated_;
    // Held by the coroutine so it can be read after each wait even if the notifier is gone. It is
    // tested before alive(), which needs the object itself.
    std::shared_ptr<bool> aliveFlag = alive_;
    if (!userId_ || userId_->isEmpty()) {
        done.complete();
        co_return;
    }
    const QString userId = *userId_;
    std::shared_ptr<MomentAuthorPrefs> store = store_;
    std::shared_ptr<MomentIgnoreSyncRepository> sync = sync_;
    const QSet<QString> local = store->loadIgnored(userId);
    setState(MomentAuthorPrefsState{local});
    try {
        // Un-hidings owed from before go first, so the service's list below no longer holds them.
        co_await resendPendingRemovals(userId);
        if (!*aliveFlag || !alive()) {
            done.complete();
            co_return;
        }
        const QSet<QString> remote = co_await sync->fetch();
        if (!*aliveFlag || !alive()) {
            done.complete();
            co_return;
        }
        // Example: local is {a, b}, the user un-hides b and hides c during the waits, and remote
        // is {b, d}. removedMeanwhile is {b} and toPush is {a}; c is left out because setIgnored
        // pushes it. The merge of {a, c} and {b, d} without b gives {a, c, d}.
        const QSet<QString> removedMeanwhile = local - state().ignoredIds;
        const QSet<QString> toPush = (local - remote) - removedMeanwhile;
        if (!toPush.isEmpty()) {
            co_await sync->push(toPush, {});
            if (!*aliveFlag || !alive()) {
                done.complete();
                co_return;
            }
        }
        // State and pending set are read again here to include changes made during the push.
        // Taking off the pending ids keeps an author visible whose un-hiding the service has not
        // accepted but whose id it still lists.
        const QSet<QString> merged =
            (state().ignoredIds | remote) - removedMeanwhile - store->loadPendingRemovals(userId);
        store->setIgnored(userId, merged);
        setState(MomentAuthorPrefsState{merged});
    } catch (...) {
        logMomentsFailure("[moment_prefs] ignore-list sync failed: ", std::current_exception());
    }
    // Reached after a failure too, so the end of hydrated() does not prove that the service's list
    // was merged.
    done.complete();
}

Task<void> MomentAuthorPrefsNotifier::setIgnored(QString authorId, bool ignored)
{
    if (!userId_ || userId_->isEmpty() || authorId.isEmpty()) co_return;
    const QString userId = *userId_;
    QSet<QString> next = state().ignoredIds;
    if (ignored) next.insert(authorId);
    else next.remove(authorId);
    setState(MomentAuthorPrefsState{next});
    store_->setIgnored(userId, next);
    // An un-hiding is owed to the service until it accepts it; hiding again cancels it.
    QSet<QString> pending = store_->loadPendingRemovals(userId);
    const qsizetype before = pending.size();
    if (ignored) pending.remove(authorId);
    else pending.insert(authorId);
    // The size changes only if the id was really added or removed, so hiding an author with no
    // owed un-hiding writes nothing.
    if (pending.size() != before) store_->setPendingRemovals(userId, pending);
    // State and store are already updated, so returning here skips only the push, which the next
    // hydration can make up for.
    if (!alive()) co_return;
    fireAndForget("moments.ignore.push", pushDetached(sync_, store_, userId, authorId, ignored));
}

const Provider<std::shared_ptr<MomentAuthorPrefs>> momentAuthorPrefsStoreProvider{
    "momentAuthorPrefsStore", [](Ref& ref) -> std::shared_ptr<MomentAuthorPrefs> {
        return std::make_shared<SharedPreferencesMomentAuthorPrefs>(ref.watch(preferenceStoreProvider));
    }};

// With no user id, or an empty one, hydration ends at once and setIgnored does nothing, so the set
// stays empty.
const NotifierProvider<MomentAuthorPrefsNotifier> momentAuthorPrefsProvider{"momentAuthorPrefs", [](Ref& ref) {
    return std::make_shared<MomentAuthorPrefsNotifier>(ref.watch(momentAuthorPrefsStoreProvider),
                                                       ref.watch(momentsSessionUserIdProvider),
                                                       ref.watch(momentIgnoreSyncRepositoryProvider));
}};

const Provider<QSet<QString>> momentIgnoredIdsProvider{
    "momentIgnoredIds", [](Ref& ref) { return ref.watch(momentAuthorPrefsProvider).ignoredIds; }};
