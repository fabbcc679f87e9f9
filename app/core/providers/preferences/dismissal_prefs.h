#pragma once
// Small choices of the signed-in user remembered on this computer, one key per user: the
// announcement revision dismissed per group ("group_announcement_dismissed:" + user id) and
// the plug-in version whose update was dismissed per agent ("agent_plugin_update_dismissed:"
// + user id), each as JSON object text rewritten whole; and the key under which the root keeps
// the conversations of blocked users. Store failures never reach callers: a failed load is
// empty and a failed save is dropped, each with one debug line.
//
//   scope.read(groupAnnouncementPrefsProvider.notifier)->dismiss(chatId, details.announcementRevision);
//   co_await scope.read(agentPluginUpdatePrefsProvider.notifier)->dismiss(agentId, offeredVersion);

#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QMap>
#include <QString>

#include <cstdint>
#include <memory>

class PreferenceStore;

using DismissedRevisions = QMap<QString, int64_t>;
using DismissedVersions = QMap<QString, QString>;

// "blocked_chat_ids:" + user id.
QString blockedChatIdsPrefsKey(const QString& userId);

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
    // Absent, empty or not an object: empty. A value that is no number fails the whole load.
    DismissedRevisions loadDismissed(const QString& userId) override;
    // Reads the stored map again, so saves of different groups keep each other's entries.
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

class AgentPluginUpdatePrefs {
public:
    virtual ~AgentPluginUpdatePrefs() = default;
    virtual DismissedVersions load(const QString& userId) = 0;
    virtual void setDismissed(const QString& userId, const QString& agentId, const QString& version) = 0;
};

class SharedPreferencesAgentPluginUpdatePrefs final : public AgentPluginUpdatePrefs {
public:
    static constexpr const char* kKeyPrefix = "agent_plugin_update_dismissed:";
    explicit SharedPreferencesAgentPluginUpdatePrefs(std::shared_ptr<PreferenceStore> prefs) : prefs_(std::move(prefs)) {}
    // Entries whose value is no text are skipped.
    DismissedVersions load(const QString& userId) override;
    void setDismissed(const QString& userId, const QString& agentId, const QString& version) override;

private:
    static QString key(const QString& userId);
    std::shared_ptr<PreferenceStore> prefs_;
};

class AgentPluginUpdatePrefsNotifier : public StateNotifier<DismissedVersions> {
public:
    AgentPluginUpdatePrefsNotifier(std::shared_ptr<AgentPluginUpdatePrefs> store, QString userId);
    // Completes after the store was written; nothing without a user or version, or when that
    // version is already the dismissed one.
    Task<void> dismiss(QString agentId, QString version);

private:
    std::shared_ptr<AgentPluginUpdatePrefs> store_;
    QString userId_;
};

extern const Provider<std::shared_ptr<GroupAnnouncementPrefs>> groupAnnouncementPrefsStoreProvider;
extern const Provider<std::shared_ptr<AgentPluginUpdatePrefs>> agentPluginUpdatePrefsStoreProvider;
// A new notifier for each signed-in user id.
extern const NotifierProvider<GroupAnnouncementPrefsNotifier> groupAnnouncementPrefsProvider;
extern const NotifierProvider<AgentPluginUpdatePrefsNotifier> agentPluginUpdatePrefsProvider;
// One group's dismissed revision (0 when none), so its watchers ignore other groups' changes.
extern const ProviderFamily<int64_t, QString> groupAnnouncementDismissedRevisionProvider;
