#pragma once
// Which plug-in version's update offer the user handed to each cloud agent, kept on this
// computer per user under "agent_plugin_update_dismissed:" + user id as a JSON object
// (agent id -> version). The update hand-off records the version it offered.
//
//   scope.read(agentPluginUpdatePrefsProvider.notifier)->dismiss(agentId, update.latestVersion);

#include "platform/state/state.h"

#include <QMap>
#include <QString>

#include <memory>

class PreferenceStore;

using DismissedPluginVersions = QMap<QString, QString>;

class AgentPluginUpdatePrefs {
public:
    virtual ~AgentPluginUpdatePrefs() = default;
    virtual DismissedPluginVersions load(const QString& userId) = 0;
    virtual void setDismissed(const QString& userId, const QString& agentId, const QString& version) = 0;
};

class SharedPreferencesAgentPluginUpdatePrefs final : public AgentPluginUpdatePrefs {
public:
    static constexpr const char* kKeyPrefix = "agent_plugin_update_dismissed:";
    explicit SharedPreferencesAgentPluginUpdatePrefs(std::shared_ptr<PreferenceStore> prefs) : prefs_(std::move(prefs)) {}
    // A missing, unreadable or ill-shaped value reads as empty; entries that are no texts are skipped.
    DismissedPluginVersions load(const QString& userId) override;
    void setDismissed(const QString& userId, const QString& agentId, const QString& version) override;

private:
    static QString key(const QString& userId);
    std::shared_ptr<PreferenceStore> prefs_;
};

class AgentPluginUpdatePrefsNotifier : public StateNotifier<DismissedPluginVersions> {
public:
    // Starts empty and then takes the user's stored map.
    AgentPluginUpdatePrefsNotifier(std::shared_ptr<AgentPluginUpdatePrefs> store, QString userId);
    // Records the version for the agent; nothing without a user, for an empty version or one
    // already recorded.
    void dismiss(const QString& agentId, const QString& version);
    QString dismissedVersion(const QString& agentId) const { return state().value(agentId); }

private:
    std::shared_ptr<AgentPluginUpdatePrefs> store_;
    QString userId_;
};

extern const Provider<std::shared_ptr<AgentPluginUpdatePrefs>> agentPluginUpdatePrefsStoreProvider;
// A new notifier for each signed-in user id.
extern const NotifierProvider<AgentPluginUpdatePrefsNotifier> agentPluginUpdatePrefsProvider;
