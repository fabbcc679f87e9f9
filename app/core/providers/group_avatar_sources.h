#pragma once
// Where a group's avatar comes from: its own picture's address, and the file of the picture
// composed from its members for a brightness and style. Bound by the application to the group
// avatar cache; unbound, groups show their placeholder.
//
//   std::vector<ProviderSubscription> subs = scope.read(groupAvatarSourcesProvider)(
//       groupId, Brightness::light, /*minimal=*/false, [this](const GroupAvatarSources& s) { show(s); });

#include "app/core/theme/brightness.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QString>

#include <functional>
#include <vector>

struct GroupAvatarSources {
    QString avatarUrl;    // empty: the group has no picture of its own
    QString composedFile; // empty: none composed (yet)
    bool operator==(const GroupAvatarSources&) const = default;
};

// Calls `changed` with the sources now and on every change, while the subscriptions live.
using GroupAvatarSourcesWatch = std::function<std::vector<ProviderSubscription>(
    QString groupId, Brightness brightness, bool minimal, std::function<void(const GroupAvatarSources&)> changed)>;

inline const Provider<GroupAvatarSourcesWatch> groupAvatarSourcesProvider{"groupAvatarSources",
                                                                          [](Ref&) { return GroupAvatarSourcesWatch{}; }};
