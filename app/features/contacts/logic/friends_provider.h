#pragma once
// The signed-in user's friends list: shown from the per-user cache at once, then replaced by
// the service's answer. A new notifier is made whenever the user, the cache or the REST
// client changes, so no list leaks from one account into another.
//
//   AsyncValue<FriendList> friends = scope.read(friendsProvider);
//   fireAndForget("friends.reload", scope.read(friendsProvider.notifier)->load());

#include "app/core/db/caches/friends_cache_repository.h"
#include "app/core/models/friendship.h"
#include "app/features/contacts/data/friends_repository.h"
#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

using FriendList = QList<Friendship>;

class FriendsNotifier : public StateNotifier<AsyncValue<FriendList>>,
                        public std::enable_shared_from_this<FriendsNotifier> {
public:
    // Makes open profile views read a friend's profile again.
    using ProfileInvalidator = std::function<void(const QString& userId)>;

    // Starts in loading and starts reading the cache (when there is one) without waiting.
    static std::shared_ptr<FriendsNotifier> create(std::shared_ptr<FriendsRepository> repository,
                                                   std::shared_ptr<FriendsCacheRepository> cache,
                                                   ProfileInvalidator invalidateProfile);

    // Fetches the list and replaces the state; a failure becomes an error state that keeps
    // the previous list. Never fails; a discarded notifier is left untouched, and so are the
    // state and the cache when a newer load has started meanwhile.
    Task<void> load();

    // Public for std::make_shared; use create().
    FriendsNotifier(std::shared_ptr<FriendsRepository> repository, std::shared_ptr<FriendsCacheRepository> cache,
                    ProfileInvalidator invalidateProfile);

private:
    static Task<void> hydrateFromCache(std::weak_ptr<FriendsNotifier> weak, std::shared_ptr<FriendsCacheRepository> cache);
    static Task<void> run(std::weak_ptr<FriendsNotifier> weak, std::shared_ptr<FriendsRepository> repository,
                          uint64_t serial);
    static Task<void> persist(std::shared_ptr<FriendsCacheRepository> cache, FriendList friends);
    bool alive() const { return !disposed(); }
    void invalidateProfilesFor(const FriendList& friends) const;

    std::shared_ptr<FriendsRepository> repository_;
    std::shared_ptr<FriendsCacheRepository> cache_;
    ProfileInvalidator invalidateProfile_;
    uint64_t loadSerial_ = 0;
};

// The signed-in user's id while the session says signed in with a user; none otherwise.
extern const Provider<std::optional<QString>> friendsSessionUserIdProvider;

// Loads at once when a user is signed in; stays loading while signed out.
extern const NotifierProvider<FriendsNotifier> friendsProvider;
