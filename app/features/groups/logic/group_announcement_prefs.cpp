/*
 * Loads and saves a user's map of group ids to revisions as JSON text, and holds the same map as
 * observable state. The notifier reads the store once, on construction; a later dismissal changes
 * the state first and the stored text after it. The notifier compares revisions, while the store
 * writes whatever number it is given. One provider builds the store, the other a notifier on top
 * of it for the current user id.
 */
#include "app/features/groups/logic/group_announcement_prefs.h"

#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "platform/json/json.h"
#include "platform/prefs/preference_store.h"

QString SharedPreferencesGroupAnnouncementPrefs::key(const QString& userId)
{
    return QString::fromLatin1(kKeyPrefix) + userId;
}

DismissedRevisions SharedPreferencesGroupAnnouncementPrefs::loadDismissed(const QString& userId)
{
    DismissedRevisions out;
    const std::optional<Json> j = prefs_->getJsonText(key(userId));
    if (!j || !j->is_object()) return out;
    for (const auto& [groupId, revision] : j->items())
        if (revision.is_number_integer()) out.insert(QString::fromStdString(groupId), revision.get<int64_t>());
    return out;
}

void SharedPreferencesGroupAnnouncementPrefs::setDismissed(const QString& userId, const QString& groupId, int64_t revision)
{
    // The stored text covers the user's whole map, so it is read back first; writing this entry
    // alone would lose the other groups' revisions.
    DismissedRevisions all = loadDismissed(userId);
    all.insert(groupId, revision);
    Json j = Json::object();
    for (auto it = all.cbegin(); it != all.cend(); ++it) j[it.key().toStdString()] = it.value();
    prefs_->setString(key(userId), QString::fromStdString(j.dump()));
}

GroupAnnouncementPrefsNotifier::GroupAnnouncementPrefsNotifier(std::shared_ptr<GroupAnnouncementPrefs> store, QString userId)
    : StateNotifier<DismissedRevisions>({}), store_(std::move(store)), userId_(std::move(userId))
{
    // The parameters have been moved from by now, so the members are read instead.
    if (!userId_.isEmpty()) setState(store_->loadDismissed(userId_));
}

void GroupAnnouncementPrefsNotifier::dismiss(const QString& groupId, int64_t revision)
{
    // A group without an entry counts as 0, so a revision of 0 or less is not recorded. With 5
    // kept, 4 and 5 stop here and 6 goes on.
    if (userId_.isEmpty() || revision <= dismissedRevision(groupId)) return;
    DismissedRevisions next = state();
    next.insert(groupId, revision);
    setState(next);
    store_->setDismissed(userId_, groupId, revision);
}

const Provider<std::shared_ptr<GroupAnnouncementPrefs>> groupAnnouncementPrefsStoreProvider{
    "groupAnnouncementPrefsStore", [](Ref& ref) -> std::shared_ptr<GroupAnnouncementPrefs> {
        return std::make_shared<SharedPreferencesGroupAnnouncementPrefs>(ref.watch(preferenceStoreProvider));
    }};

const NotifierProvider<GroupAnnouncementPrefsNotifier> groupAnnouncementPrefsProvider{
    "groupAnnouncementPrefs", [](Ref& ref) {
        return std::make_shared<GroupAnnouncementPrefsNotifier>(ref.watch(groupAnnouncementPrefsStoreProvider),
                                                                ref.watch(authUserIdProvider));
    }};
