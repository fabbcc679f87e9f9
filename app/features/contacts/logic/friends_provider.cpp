/*
 * Keeps a friends list in step with two sources, a local cache and the repository, which race to
 * fill the same state. Creation starts the cache read, the provider starts the fetch, and a
 * fetched list takes precedence whichever finishes first. An accepted fetch then publishes the
 * list, expires the friends' profiles and writes the list back to the cache. The coroutines are
 * static and hold weak pointers, so a pending call doesn't keep a discarded notifier alive.
 */
#include "app/features/contacts/logic/friends_provider.h"

#include "app/core/providers/auth_provider.h"
#include "app/core/providers/user_cache.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include <exception>
#include <vector>

namespace {

void printFailure(const char* what, const std::exception_ptr& error)
{
    debugPrint(std::string(what) + errorText(error));
}

} // namespace

FriendsNotifier::FriendsNotifier(std::shared_ptr<FriendsRepository> repository,
                                 std::shared_ptr<FriendsCacheRepository> cache, ProfileInvalidator invalidateProfile)
    : StateNotifier(AsyncValue<FriendList>::loading()), repository_(std::move(repository)), cache_(std::move(cache)),
      invalidateProfile_(std::move(invalidateProfile))
{
}

std::shared_ptr<FriendsNotifier> FriendsNotifier::create(std::shared_ptr<FriendsRepository> repository,
                                                         std::shared_ptr<FriendsCacheRepository> cache,
                                                         ProfileInvalidator invalidateProfile)
{
    // The cache pointer is copied here, not moved, because hydration below needs it too. Hydration
    // starts outside the constructor, once a shared pointer exists to derive the weak one from.
    auto notifier = std::make_shared<FriendsNotifier>(std::move(repository), cache, std::move(invalidateProfile));
    if (cache) fireAndForget("contacts.friends.hydrate", hydrateFromCache(notifier, cache));
    return notifier;
}

Task<void> FriendsNotifier::hydrateFromCache(std::weak_ptr<FriendsNotifier> weak,
                                             std::shared_ptr<FriendsCacheRepository> cache)
{
    try {
        std::vector<Friendship> cached = co_await cache->loadAll();
        auto self = weak.lock();
        // An empty snapshot leaves the state loading, so the page doesn't claim there are no
        // friends before the service has answered.
        if (!self || !self->alive() || cached.empty()) co_return;
        // A network answer that landed first is newer than the snapshot.
        if (self->state().hasValue()) co_return;
        self->setState(AsyncValue<FriendList>::data(FriendList(cached.begin(), cached.end())));
    } catch (...) {
        printFailure("[friends] cache hydrate failed: ", std::current_exception());
    }
}

Task<void> FriendsNotifier::load()
{
    // No value yet: show loading; a shown list stays on screen while the reload runs.
    if (!state().hasValue()) setState(AsyncValue<FriendList>::loading());
    // This is a plain function, not a coroutine, so the loading state and the new serial are set
    // during the call itself. With loads 1 and 2 running, answer 1 finds loadSerial_ at 2 and is
    // dropped.
    return run(weak_from_this(), repository_, ++loadSerial_);
}

Task<void> FriendsNotifier::run(std::weak_ptr<FriendsNotifier> weak, std::shared_ptr<FriendsRepository> repository,
                                uint64_t serial)
{
    FriendList friends;
    std::exception_ptr failure;
    try {
        friends = co_await repository->fetchFriends();
    } catch (...) {
        // The failure is carried past the catch block so that success and error go through the
        // same liveness and serial checks.
        failure = std::current_exception();
    }
    auto self = weak.lock();
    if (!self || !self->alive()) co_return;
    // A load started later owns the state: this answer may predate an accept or a removal.
    if (serial != self->loadSerial_) co_return;
    if (failure) {
        self->setState(AsyncValue<FriendList>::failure(failure, self->state().value()));
        co_return;
    }
    self->setState(AsyncValue<FriendList>::data(friends));
    self->invalidateProfilesFor(friends);
    if (self->cache_) fireAndForget("contacts.friends.persist", persist(self->cache_, friends));
}

void FriendsNotifier::invalidateProfilesFor(const FriendList& friends) const
{
    if (!invalidateProfile_) return;
    for (const Friendship& f : friends) {
        if (!f.id.isEmpty()) invalidateProfile_(f.id);
    }
}

Task<void> FriendsNotifier::persist(std::shared_ptr<FriendsCacheRepository> cache, FriendList friends)
{
    try {
        co_await cache->replaceAll(std::vector<Friendship>(friends.begin(), friends.end()));
    } catch (...) {
        printFailure("[friends] cache replaceAll failed: ", std::current_exception());
    }
}

// Narrows the auth state to the id, so friendsProvider depends on who is signed in and not on the
// other session fields.
const Provider<std::optional<QString>> friendsSessionUserIdProvider{
    "friendsSessionUserId", [](Ref& ref) -> std::optional<QString> {
        const AuthState auth = ref.watch(authProvider);
        if (!auth.isAuthenticated || !auth.user) return std::nullopt;
        return auth.user->id;
    }};

const NotifierProvider<FriendsNotifier> friendsProvider{"friends", [](Ref& ref) {
    const std::optional<QString> userId = ref.watch(friendsSessionUserIdProvider);
    std::shared_ptr<FriendsCacheRepository> cache = ref.watch(friendsCacheRepositoryProvider);
    std::shared_ptr<FriendsRepository> repository = ref.watch(friendsRepositoryProvider);
    ProviderContainer* scope = &ref.container();
    // The callback outlives this builder, so it captures the container and not ref; the container
    // must outlive the notifier. The cached profile is expired before the provider is invalidated,
    // so a rebuild finds it already expired.
    auto notifier = FriendsNotifier::create(std::move(repository), std::move(cache), [scope](const QString& id) {
        scope->read(userCacheProvider)->expireProfile(id);
        scope->invalidate(userProfileProvider(id));
    });
    if (userId) fireAndForget("contacts.friends.load", notifier->load());
    return notifier;
}};
