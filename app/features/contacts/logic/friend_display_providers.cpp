/*
 * Builds a map of remarks from the friends list and lays the matching remark over a user's profile
 * name. friendDisplayProvider watches the profile and that one remark through watchFriendDisplay,
 * so a change in either reaches the widget. Empty remarks stay out of the map.
 */
#include "app/features/contacts/logic/friend_display_providers.h"

#include "app/features/contacts/logic/friends_provider.h"

const Provider<QHash<QString, QString>> friendRemarkProvider{"friendRemark", [](Ref& ref) {
    const AsyncValue<FriendList> friends = ref.watch(friendsProvider);
    QHash<QString, QString> remarks;
    if (const FriendList* list = friends.valueOrNull()) {
        for (const Friendship& f : *list) {
            if (!f.remark.isEmpty()) remarks.insert(f.id, f.remark);
        }
    }
    return remarks;
}};

const ProviderFamily<QString, QString> friendRemarkOfProvider{
    "friendRemarkOf", [](Ref& ref, const QString& userId) { return ref.watch(friendRemarkProvider).value(userId); },
    Lifetime::autoDispose};

ProfileDisplay watchFriendDisplay(const Ref& ref, const QString& userId)
{
    ProfileDisplay display = ref.watch(profileDisplayProvider(userId));
    // An empty id has no remark to look up, so the profile's display goes out as it is.
    if (userId.isEmpty()) return display;
    const QString remark = ref.watch(friendRemarkOfProvider(userId));
    if (!remark.isEmpty()) display.name = remark;
    return display;
}

const ProviderFamily<ProfileDisplay, QString> friendDisplayProvider{
    "friendDisplay", [](Ref& ref, const QString& userId) { return watchFriendDisplay(ref, userId); },
    Lifetime::autoDispose};
