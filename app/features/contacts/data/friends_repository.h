#pragma once
// The REST client of the friendship endpoints. Stateless: the lists live in the notifiers.
//
//   QList<Friendship> friends = co_await scope.read(friendsRepositoryProvider)->fetchFriends();

#include "app/core/models/friendship.h"
#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QList>

#include <memory>

class ApiClient;

class FriendsRepository {
public:
    explicit FriendsRepository(std::shared_ptr<ApiClient> api) : api_(std::move(api)) {}

    // In the service's order; a malformed list or record fails the whole call.
    Task<QList<Friendship>> fetchFriends();
    // PUT /friendships/{user id}/remark; a service error fails the call.
    Task<void> setRemark(QString userId, QString remark);

private:
    std::shared_ptr<ApiClient> api_;
};

// One repository per REST client.
extern const Provider<std::shared_ptr<FriendsRepository>> friendsRepositoryProvider;
