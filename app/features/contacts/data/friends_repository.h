#pragma once
// The REST client of the friendship endpoints: friends, incoming and outgoing requests,
// sending, accepting and rejecting a request, remarks, removal and the user search.
// Stateless: the lists live in the notifiers. Ids go into paths percent-encoded; an id the
// encoder refuses fails the call before any request.
//
//   QList<Friendship> friends = co_await scope.read(friendsRepositoryProvider)->fetchFriends();

#include "app/core/models/friendship.h"
#include "app/features/contacts/data/friend_models.h"
#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QList>

#include <memory>

class ApiClient;

class FriendsRepository {
public:
    explicit FriendsRepository(std::shared_ptr<ApiClient> api) : api_(std::move(api)) {}

    // Lists keep the service's order; a malformed list or record fails the whole call.
    // GETs retry transient failures (three attempts at most).
    Task<QList<Friendship>> fetchFriends();
    Task<QList<FriendRequest>> fetchRequests();
    Task<QList<FriendRequest>> fetchOutgoingRequests();
    // "q" is sent as given (not trimmed), "limit" is always 20.
    Task<QList<SearchResult>> searchUsers(QString query);
    // POST /friendships, retried like a GET; an empty greeting is still sent.
    Task<void> sendRequest(QString userId, QString greeting);
    Task<void> acceptRequest(QString requestId);
    Task<void> rejectRequest(QString requestId);
    // PUT /friendships/{user id}/remark; an HTTP error carrying the service's envelope fails
    // with ApiException of that code and message.
    Task<void> setRemark(QString userId, QString remark);
    Task<void> deleteFriend(QString userId);

private:
    Task<QList<FriendRequest>> fetchRequestList(QString path);

    std::shared_ptr<ApiClient> api_;
};

// One repository per REST client.
extern const Provider<std::shared_ptr<FriendsRepository>> friendsRepositoryProvider;
