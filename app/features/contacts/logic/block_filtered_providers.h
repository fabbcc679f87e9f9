#pragma once
// What the screens show of the friends and the incoming requests: the same states without
// blocked users. With nobody blocked the state passes through; otherwise a loading or failed
// state passes without its previous list.
//
//   AsyncValue<FriendRequestList> shown = scope.read(visibleFriendRequestsProvider);

#include "app/features/contacts/logic/friend_requests_provider.h"
#include "app/features/contacts/logic/friends_provider.h"

extern const Provider<AsyncValue<FriendList>> visibleFriendsProvider;
extern const Provider<AsyncValue<FriendRequestList>> visibleFriendRequestsProvider;
