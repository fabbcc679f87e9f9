/*
 * Loads the incoming friend requests and the ids of users with a pending outgoing one, and sends,
 * accepts or rejects requests through the repository. The loading coroutines hold the notifier
 * weakly while they wait, and a serial number lets only the latest load write its result.
 * Accepting or rejecting reloads the incoming list; a change in the set of friends reloads the
 * outgoing ids. Both notifier providers watch the session's user id and start a load only when
 * there is one.
 */
#include "app/features/contacts/logic/friend_requests_provider.h"

#include "app/core/network/api_exception.h"
#include "app/features/contacts/logic/friends_provider.h"
#include "platform/async/fire_and_forget.h"
#include "platform/http/http_types.h"
#include "platform/log/logger.h"

#include <QSet>

#include <exception>

FriendRequestsNotifier::FriendRequestsNotifier(std::shared_ptr<FriendsRepository> repository)
    : StateNotifier(AsyncValue<FriendRequestList>::loading()), repository_(std::move(repository))
{
}

Task<void> FriendRequestsNotifier::load()
{
    // A list already held stays in place during a reload.
    if (!state().hasValue()) setState(AsyncValue<FriendRequestList>::loading());
    // Of two overlapping loads with serials 1 and 2, the answer to 1 is dropped even when it
    // arrives last.
    return run(weak_from_this(), repository_, ++loadSerial_);
}

Task<void> FriendRequestsNotifier::run(std::weak_ptr<FriendRequestsNotifier> weak,
                                       std::shared_ptr<FriendsRepository> repository, uint64_t serial)
{
    FriendRequestList requests;
    std::exception_ptr failure;
    try {
        requests = co_await repository->fetchRequests();
    } catch (...) {
        failure = std::current_exception();
    }
    auto self = weak.lock();
    if (!self || self->disposed() || serial != self->loadSerial_) co_return;
    // The value from before goes along with the failure, so the list need not vanish when a reload
    // fails.
    if (failure) self->setState(AsyncValue<FriendRequestList>::failure(failure, self->state().value()));
    else self->setState(AsyncValue<FriendRequestList>::data(std::move(requests)));
}

// False means the call itself failed, and then nothing is reloaded. True stands even if the
// notifier is gone or the reload fails, since run puts a failed fetch into the state.
Task<bool> FriendRequestsNotifier::answer(std::weak_ptr<FriendRequestsNotifier> weak, Task<void> call)
{
    try {
        co_await std::move(call);
    } catch (...) {
        co_return false;
    }
    if (auto self = weak.lock(); self && !self->disposed()) {
        Task<void> reloading = self->load();
        // Lets go of the notifier before the wait, so that a reload in flight does not keep it
        // alive.
        self.reset();
        co_await std::move(reloading);
    }
    co_return true;
}

Task<bool> FriendRequestsNotifier::accept(QString requestId)
{
    return answer(weak_from_this(), repository_->acceptRequest(std::move(requestId)));
}

Task<bool> FriendRequestsNotifier::reject(QString requestId)
{
    return answer(weak_from_this(), repository_->rejectRequest(std::move(requestId)));
}

Task<SendRequestOutcome> FriendRequestsNotifier::sendRequest(QString userId, QString greeting)
{
    std::shared_ptr<FriendsRepository> repository = repository_;
    std::exception_ptr failure;
    try {
        co_await repository->sendRequest(std::move(userId), std::move(greeting));
    } catch (...) {
        failure = std::current_exception();
    }
    co_return failure ? sendOutcomeOf(failure) : SendRequestOutcome::sent;
}

// The pointer must not be null. Rethrowing is how the exception's type is read back out of it.
SendRequestOutcome sendOutcomeOf(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException&) {
        return SendRequestOutcome::rejected;
    } catch (const HttpError& e) {
        switch (e.kind()) {
        case HttpErrorKind::connectTimeout:
        case HttpErrorKind::sendTimeout:
        case HttpErrorKind::receiveTimeout:
        case HttpErrorKind::connectionError: return SendRequestOutcome::networkError;
        case HttpErrorKind::badResponse:
            // A 503 counts as a network error, a 404 as a rejection; a response without a status
            // becomes 0 and so a rejection too.
            return e.statusCode().value_or(0) >= 500 ? SendRequestOutcome::networkError : SendRequestOutcome::rejected;
        case HttpErrorKind::unknown: return e.isSocketError() ? SendRequestOutcome::networkError : SendRequestOutcome::rejected;
        default: return SendRequestOutcome::rejected;
        }
    } catch (...) {
        return SendRequestOutcome::rejected;
    }
}

SentFriendRequestsNotifier::SentFriendRequestsNotifier(std::shared_ptr<FriendsRepository> repository)
    : StateNotifier(PendingUserIds{}), repository_(std::move(repository))
{
}

// Sets no loading state: the ids last known stay until a fetch succeeds, and a failed one is just
// logged.
Task<void> SentFriendRequestsNotifier::load()
{
    return run(weak_from_this(), repository_, ++loadSerial_);
}

Task<void> SentFriendRequestsNotifier::run(std::weak_ptr<SentFriendRequestsNotifier> weak,
                                           std::shared_ptr<FriendsRepository> repository, uint64_t serial)
{
    try {
        const FriendRequestList outgoing = co_await repository->fetchOutgoingRequests();
        auto self = weak.lock();
        if (!self || self->disposed() || serial != self->loadSerial_) co_return;
        PendingUserIds ids;
        for (const FriendRequest& r : outgoing)
            if (!r.toUserId.isEmpty() && !ids.contains(r.toUserId)) ids << r.toUserId;
        self->setState(std::move(ids));
    } catch (...) {
        debugPrint("[friends] outgoing-pending refresh failed: " + errorText(std::current_exception()));
    }
}

// Adds an id without a fetch; the next load that succeeds replaces the whole list.
void SentFriendRequestsNotifier::mark(const QString& userId)
{
    if (userId.isEmpty() || state().contains(userId)) return;
    PendingUserIds next = state();
    next << userId;
    setState(std::move(next));
}

// Order does not matter: ids 1, 2 and 2, 1 are the same. Checking one direction is enough only
// because the sizes match, and it relies on ids not repeating within a list.
bool sameFriendIds(const QList<Friendship>& a, const QList<Friendship>& b)
{
    if (a.size() != b.size()) return false;
    QSet<QString> ids;
    for (const Friendship& f : a) ids.insert(f.id);
    for (const Friendship& f : b)
        if (!ids.contains(f.id)) return false;
    return true;
}

const NotifierProvider<FriendRequestsNotifier> friendRequestsProvider{"friendRequests", [](Ref& ref) {
    const std::optional<QString> userId = ref.watch(friendsSessionUserIdProvider);
    auto notifier = std::make_shared<FriendRequestsNotifier>(ref.watch(friendsRepositoryProvider));
    // Without a user nothing is loaded and the state stays at loading.
    if (userId) fireAndForget("contacts.friend_requests.load", notifier->load());
    return notifier;
}};

const NotifierProvider<SentFriendRequestsNotifier> sentFriendRequestsProvider{"sentFriendRequests", [](Ref& ref) {
    const std::optional<QString> userId = ref.watch(friendsSessionUserIdProvider);
    auto notifier = std::make_shared<SentFriendRequestsNotifier>(ref.watch(friendsRepositoryProvider));
    if (!userId) return notifier;
    fireAndForget("contacts.sent_requests.load", notifier->load());
    std::weak_ptr<SentFriendRequestsNotifier> weak = notifier;
    ref.listen(friendsProvider, [weak](const AsyncValue<FriendList>* before, const AsyncValue<FriendList>& now) {
        if (!now.hasValue()) return;
        // A list that holds the same friends, with an edited remark for instance, causes no fetch.
        if (before && before->hasValue() && sameFriendIds(*before->valueOrNull(), *now.valueOrNull())) return;
        // Recovery from a failure that held no list is not taken as a change of friends either;
        // the step from loading to a first list does pass and reloads.
        if (before && before->hasError() && !before->hasValue()) return;
        if (auto self = weak.lock()) fireAndForget("contacts.sent_requests.refresh", self->load());
    });
    return notifier;
}};

const Provider<int> incomingFriendRequestCountProvider{"incomingFriendRequestCount", [](Ref& ref) {
    const AsyncValue<FriendRequestList> requests = ref.watch(friendRequestsProvider);
    return requests.hasValue() ? int(requests.valueOrNull()->size()) : 0;
}};
