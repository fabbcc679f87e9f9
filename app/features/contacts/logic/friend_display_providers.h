#pragma once
// Friends' remarks, and the name widgets show for a user: the remark the user gave a friend,
// else the profile's name.
//
//   QHash<QString, QString> remarks = scope.read(friendRemarkProvider);
//   ProfileDisplay d = scope.read(friendDisplayProvider(userId));   // what a widget watches

#include "app/core/providers/user_cache.h"
#include "platform/state/state.h"

#include <QHash>
#include <QString>

// Friend id → remark, for the friends with a non-empty remark; empty while the list is
// absent or loading without a value.
extern const Provider<QHash<QString, QString>> friendRemarkProvider;

// One friend's remark, empty without one: watched instead of the whole map, so a display
// rebuilds only when its own friend's remark changes.
extern const ProviderFamily<QString, QString> friendRemarkOfProvider;

// The profile's display record with the friend's remark in place of the name.
ProfileDisplay watchFriendDisplay(const Ref& ref, const QString& userId);
extern const ProviderFamily<ProfileDisplay, QString> friendDisplayProvider;
