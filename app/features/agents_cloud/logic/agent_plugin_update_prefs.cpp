/*
 * Keeps a map from agent id to dismissed plug-in version for one user, in memory for watchers and
 * as JSON text in the preference store. The notifier loads the map once when built and then
 * answers from its own state; a dismissal changes that state first and is then written through the
 * store. The provider watches the user id, so a change of account builds a new notifier instead of
 * mixing two users' maps.
 */
#include "app/features/agents_cloud/logic/agent_plugin_update_prefs.h"

#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "platform/json/json.h"
#include "platform/prefs/preference_store.h"

QString SharedPreferencesAgentPluginUpdatePrefs::key(const QString& userId)
{
    return QString::fromLatin1(kKeyPrefix) + userId;
}

DismissedPluginVersions SharedPreferencesAgentPluginUpdatePrefs::load(const QString& userId)
{
    DismissedPluginVersions out;
    const std::optional<Json> j = prefs_->getJsonText(key(userId));
    if (!j || !j->is_object()) return out;
    for (const auto& [agentId, version] : j->items())
        if (version.is_string()) out.insert(QString::fromStdString(agentId), QString::fromStdString(version.get<std::string>()));
    return out;
}

void SharedPreferencesAgentPluginUpdatePrefs::setDismissed(const QString& userId, const QString& agentId, const QString& version)
{
    // The stored map is read again before writing so that the other agents' entries survive. An
    // ill-shaped value reads as empty and is replaced whole by the new object.
    DismissedPluginVersions all = load(userId);
    all.insert(agentId, version);
    Json j = Json::object();
    for (auto it = all.cbegin(); it != all.cend(); ++it) j[it.key().toStdString()] = it.value().toStdString();
    prefs_->setString(key(userId), QString::fromStdString(j.dump()));
}

AgentPluginUpdatePrefsNotifier::AgentPluginUpdatePrefsNotifier(std::shared_ptr<AgentPluginUpdatePrefs> store, QString userId)
    : StateNotifier<DismissedPluginVersions>({}), store_(std::move(store)), userId_(std::move(userId))
{
    if (!userId_.isEmpty()) setState(store_->load(userId_));
}

void AgentPluginUpdatePrefsNotifier::dismiss(const QString& agentId, const QString& version)
{
    // Versions are tested for equality only, not for order: with "1.2.0" recorded, dismissing
    // "1.1.0" replaces it.
    if (userId_.isEmpty() || version.isEmpty() || dismissedVersion(agentId) == version) return;
    DismissedPluginVersions next = state();
    next.insert(agentId, version);
    setState(next);
    store_->setDismissed(userId_, agentId, version);
}

const Provider<std::shared_ptr<AgentPluginUpdatePrefs>> agentPluginUpdatePrefsStoreProvider{
    "agentPluginUpdatePrefsStore", [](Ref& ref) -> std::shared_ptr<AgentPluginUpdatePrefs> {
        return std::make_shared<SharedPreferencesAgentPluginUpdatePrefs>(ref.watch(preferenceStoreProvider));
    }};

const NotifierProvider<AgentPluginUpdatePrefsNotifier> agentPluginUpdatePrefsProvider{
    "agentPluginUpdatePrefs", [](Ref& ref) {
        return std::make_shared<AgentPluginUpdatePrefsNotifier>(ref.watch(agentPluginUpdatePrefsStoreProvider),
                                                                ref.watch(authUserIdProvider));
    }};
