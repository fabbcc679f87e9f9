/*
 * Runs user searches against the repository and publishes loading, results or an error. Each call
 * takes a serial before anything else, and run compares it after the await, so the latest call
 * decides the state.
 */
#include "app/features/contacts/logic/user_search_provider.h"

#include <exception>

UserSearchNotifier::UserSearchNotifier(std::shared_ptr<FriendsRepository> repository)
    : StateNotifier(AsyncValue<SearchResultList>::data({})), repository_(std::move(repository))
{
}

Task<void> UserSearchNotifier::search(QString query)
{
    // Counted before the blank check, so clearing the field also outdates a search still running:
    // its answer carries serial 1 while searchSerial_ is 2.
    const uint64_t serial = ++searchSerial_;
    if (query.trimmed().isEmpty()) {
        setState(AsyncValue<SearchResultList>::data({}));
        // An already finished piece of work, so callers can await either branch alike. The lambda
        // captures nothing, as it is gone once the call returns.
        return []() -> Task<void> { co_return; }();
    }
    setState(AsyncValue<SearchResultList>::loading());
    return run(weak_from_this(), repository_, std::move(query), serial);
}

Task<void> UserSearchNotifier::run(std::weak_ptr<UserSearchNotifier> weak, std::shared_ptr<FriendsRepository> repository,
                                   QString query, uint64_t serial)
{
    SearchResultList results;
    std::exception_ptr failure;
    try {
        results = co_await repository->searchUsers(std::move(query));
    } catch (...) {
        failure = std::current_exception();
    }
    auto self = weak.lock();
    // A newer search (or a cleared field) has the say.
    if (!self || self->disposed() || serial != self->searchSerial_) co_return;
    if (failure) self->setState(AsyncValue<SearchResultList>::failure(failure));
    else self->setState(AsyncValue<SearchResultList>::data(std::move(results)));
}

const NotifierProvider<UserSearchNotifier> userSearchProvider{"userSearch", [](Ref& ref) {
    return std::make_shared<UserSearchNotifier>(ref.watch(friendsRepositoryProvider));
}};
