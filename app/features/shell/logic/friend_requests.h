#pragma once
// The signed-in user's incoming friend requests that still wait for an answer, as the rail's
// contacts dot needs them: loading until the first answer, then the list's length.
//
//   int pending = scope.read(pendingFriendRequestCountProvider);   // 0 while loading

#include "platform/async/task.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <memory>

class ApiClient;

class FriendRequestsNotifier : public StateNotifier<AsyncValue<int>>,
                               public std::enable_shared_from_this<FriendRequestsNotifier> {
public:
    explicit FriendRequestsNotifier(std::shared_ptr<ApiClient> api);
    // Fetches "/friendships/requests/incoming"; a failure keeps the previous count.
    Task<void> load();

private:
    std::shared_ptr<ApiClient> api_;
};

extern const NotifierProvider<FriendRequestsNotifier> friendRequestsProvider;
extern const Provider<int> pendingFriendRequestCountProvider;
