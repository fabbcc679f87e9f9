/*
 * Counts the incoming friend requests still pending and exposes the number through two providers.
 * The first creates the notifier and starts its load when a user is signed in; the second reduces
 * the loading, failed or loaded state to a plain number.
 */
#include "app/features/shell/logic/friend_requests.h"

#include "app/core/network/api_client.h"
#include "app/core/providers/api_client_provider.h"
#include "app/features/contacts/logic/friends_provider.h"
#include "platform/async/fire_and_forget.h"

FriendRequestsNotifier::FriendRequestsNotifier(std::shared_ptr<ApiClient> api)
    : StateNotifier(AsyncValue<int>::loading()), api_(std::move(api))
{
}

Task<void> FriendRequestsNotifier::load()
{
    // The weak pointer lets the notifier be destroyed during the request, in which case the result
    // is dropped. It needs shared ownership, hence make_shared in the provider.
    std::weak_ptr<FriendRequestsNotifier> weak = weak_from_this();
    std::shared_ptr<ApiClient> api = api_;
    std::optional<int> previous = state().hasValue() ? std::optional<int>(*state().valueOrNull()) : std::nullopt;
    try {
        const Json envelope = co_await api->get(QStringLiteral("/friendships/requests/incoming"));
        // Accepts the list either wrapped in "data" or at the top level.
        const Json* data = envelope.contains("data") ? &envelope["data"] : &envelope;
        int count = 0;
        if (data->contains("requests") && (*data)["requests"].is_array()) {
            // An entry without a status counts as pending: one pending, one accepted and one
            // without status give 2.
            for (const Json& r : (*data)["requests"])
                if (!r.contains("status") || r["status"] == "pending") ++count;
        }
        if (auto self = weak.lock()) self->setState(AsyncValue<int>::data(count));
    } catch (...) {
        if (auto self = weak.lock()) self->setState(AsyncValue<int>::failure(std::current_exception(), previous));
    }
}

const NotifierProvider<FriendRequestsNotifier> friendRequestsProvider{"friendRequests", [](Ref& ref) {
    const std::optional<QString> userId = ref.watch(friendsSessionUserIdProvider);
    auto notifier = std::make_shared<FriendRequestsNotifier>(ref.watch(apiClientProvider));
    // With no user nothing is fetched and the state stays loading, which the count provider reads
    // as 0.
    if (userId) fireAndForget("shell.friend_requests.load", notifier->load());
    return notifier;
}};

const Provider<int> pendingFriendRequestCountProvider{"pendingFriendRequestCount", [](Ref& ref) {
    const AsyncValue<int> requests = ref.watch(friendRequestsProvider);
    if (requests.isLoading() || !requests.hasValue()) return 0;
    return *requests.valueOrNull();
}};
