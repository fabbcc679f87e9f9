/*
 * Derives friend and request lists without blocked users. Both providers watch their source list
 * and the blocked ids, so a change in either recomputes the result through withoutBlocked.
 */
#include "app/features/contacts/logic/block_filtered_providers.h"

#include "app/core/providers/user_block_prefs_provider.h"

#include <QSet>

namespace {

template <typename T, typename Key>
AsyncValue<QList<T>> withoutBlocked(const AsyncValue<QList<T>>& state, const QSet<QString>& blocked, Key key)
{
    // With nobody blocked the state passes through untouched. Otherwise the error and loading
    // states are rebuilt bare, so an earlier list they might still carry can't show a blocked
    // user.
    if (blocked.isEmpty()) return state;
    if (state.hasError()) return AsyncValue<QList<T>>::failure(state.error());
    if (state.isLoading() || !state.hasValue()) return AsyncValue<QList<T>>::loading();
    QList<T> kept;
    for (const T& item : *state.valueOrNull())
        if (!blocked.contains(key(item))) kept.push_back(item);
    return AsyncValue<QList<T>>::data(std::move(kept));
}

} // namespace

const Provider<AsyncValue<FriendList>> visibleFriendsProvider{"visibleFriends", [](Ref& ref) {
    return withoutBlocked(ref.watch(friendsProvider), ref.watch(blockedUserIdsProvider),
                          [](const Friendship& f) { return f.id; });
}};

// Keyed by the sender, not by the request's own id, because the blocked set holds user ids.
const Provider<AsyncValue<FriendRequestList>> visibleFriendRequestsProvider{"visibleFriendRequests", [](Ref& ref) {
    return withoutBlocked(ref.watch(friendRequestsProvider), ref.watch(blockedUserIdsProvider),
                          [](const FriendRequest& r) { return r.fromUserId; });
}};
