#pragma once
// Which announcement revision of each group the user has seen, kept on this computer per user
// under "group_announcement_dismissed:" + user id as a JSON object (group id -> revision).
// Opening a group's announcements records the revision it shows; only a larger one is kept.
//
//   scope.read(groupAnnouncementPrefsProvider.notifier)->dismiss(chatId, details.announcementRevision);

#include "platform/state/state.h"

#include <QMap>
#include <QString>

#include <cstdint>
#include <memory>

class PreferenceStore;

using DismissedRevisions = QMap<QString, int64_t>;

class GroupAnnouncementPrefs {
public:
    virtual ~GroupAnnouncementPrefs() = default;
    virtual DismissedRevisions loadDismissed(const QString& userId) = 0;
    virtual void setDismissed(const QString& userId, const QString& groupId, int64_t revision) = 0;
};

class SharedPreferencesGroupAnnouncementPrefs final : public GroupAnnouncementPrefs {
public:
    static constexpr const char* kKeyPrefix = "group_announcement_dismissed:";
    explicit SharedPreferencesGroupAnnouncementPrefs(std::shared_ptr<PreferenceStore> prefs) : prefs_(std::move(prefs)) {}
    // A missing, unreadable or ill-shaped value reads as empty; entries that are no integers are dropped.
    DismissedRevisions loadDismissed(const QString& userId) override;
    void setDismissed(const QString& userId, const QString& groupId, int64_t revision) override;

private:
    static QString key(const QString& userId);
    std::shared_ptr<PreferenceStore> prefs_;
};

class GroupAnnouncementPrefsNotifier : public StateNotifier<DismissedRevisions> {
public:
    // Starts empty and then takes the user's stored map.
    GroupAnnouncementPrefsNotifier(std::shared_ptr<GroupAnnouncementPrefs> store, QString userId);
    // Records the revision when it is larger than the one kept; nothing without a user.
    void dismiss(const QString& groupId, int64_t revision);
    int64_t dismissedRevision(const QString& groupId) const { return state().value(groupId, 0); }

private:
    std::shared_ptr<GroupAnnouncementPrefs> store_;
    QString userId_;
};

extern const Provider<std::shared_ptr<GroupAnnouncementPrefs>> groupAnnouncementPrefsStoreProvider;
// A new notifier for each signed-in user id.
extern const NotifierProvider<GroupAnnouncementPrefsNotifier> groupAnnouncementPrefsProvider;
