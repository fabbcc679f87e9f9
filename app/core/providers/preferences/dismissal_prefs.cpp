/*
 * Remembers what a user has dismissed, as one JSON object per user and kind, from group id to
 * revision or from agent id to version. A notifier loads the user's map when it is built and
 * serves reads from its state. A dismissal first replaces that state and then goes to the store
 * class, which reads the stored object again, adds the one entry and writes the whole object back.
 * The store classes catch and log their own failures, so the notifiers have no error handling.
 */
#include "app/core/providers/preferences/dismissal_prefs.h"

#include "app/core/models/wire_json.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "platform/json/json.h"
#include "platform/log/logger.h"
#include "platform/prefs/preference_store.h"

#include <type_traits>

namespace {

// Callers pass std::current_exception(), which is only set while an exception is being handled, so
// this belongs inside a catch block.
void logFailure(const char* tag, const QString& what, const std::exception_ptr& error)
{
    debugPrint(std::string(tag) + what.toStdString() + ": " + errorText(error));
}

// The stored object, or none when the entry is absent, empty or holds another JSON value;
// text that is no JSON throws.
std::optional<Json> storedObject(const PreferenceStore& prefs, const QString& key)
{
    const std::optional<QString> text = prefs.getString(key);
    if (!text || text->isEmpty()) return std::nullopt;
    Json j = json::parse(text->toStdString());
    // Text such as "[]" or "3" parses but is no object, so it counts as nothing stored; broken
    // text such as "{" has already thrown and reaches the caller's catch.
    if (!j.is_object()) return std::nullopt;
    return j;
}

// Replaces the whole entry under the key, so the map passed in must already hold each entry that
// is to be kept.
template <typename Map> void writeObject(PreferenceStore& prefs, const QString& key, const Map& map)
{
    Json j = Json::object();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // The branch is chosen at compile time: QString values are converted to standard strings
        // first, while revisions go in as JSON numbers.
        if constexpr (std::is_same_v<typename Map::mapped_type, QString>) j[it.key().toStdString()] = json::toStd(it.value());
        else j[it.key().toStdString()] = it.value();
    }
    prefs.setString(key, QString::fromStdString(j.dump()));
}

} // namespace

QString blockedChatIdsPrefsKey(const QString& userId)
{
    return PreferenceStore::userKey(QStringLiteral("blocked_chat_ids:"), userId);
}

QString SharedPreferencesGroupAnnouncementPrefs::key(const QString& userId)
{
    return PreferenceStore::userKey(QString::fromLatin1(kKeyPrefix), userId);
}

DismissedRevisions SharedPreferencesGroupAnnouncementPrefs::loadDismissed(const QString& userId)
{
    try {
        DismissedRevisions out;
        const std::optional<Json> j = storedObject(*prefs_, key(userId));
        if (!j) return out;
        // A null revision loads as 0, the same as no dismissal. If a value makes the conversion
        // throw, the entries gathered so far are lost with the local map and the result is empty.
        for (const auto& [groupId, revision] : j->items())
            out.insert(QString::fromStdString(groupId), revision.is_null() ? 0 : wire::truncatedInt64(revision, groupId));
        return out;
    } catch (...) {
        logFailure("[ann_prefs] load failed for ", userId, std::current_exception());
    }
    return {};
}

void SharedPreferencesGroupAnnouncementPrefs::setDismissed(const QString& userId, const QString& groupId, int64_t revision)
{
    try {
        // Starts from the stored map, not from a notifier's state, because writeObject() replaces
        // all entries at once.
        DismissedRevisions all = loadDismissed(userId);
        all.insert(groupId, revision);
        writeObject(*prefs_, key(userId), all);
    } catch (...) {
        logFailure("[ann_prefs] save failed for ", userId, std::current_exception());
    }
}

GroupAnnouncementPrefsNotifier::GroupAnnouncementPrefsNotifier(std::shared_ptr<GroupAnnouncementPrefs> store, QString userId)
    : StateNotifier<DismissedRevisions>({}), store_(std::move(store)), userId_(std::move(userId))
{
    // Without a signed-in user there is no key to read, so the state stays empty and dismiss()
    // does nothing.
    if (!userId_.isEmpty()) setState(store_->loadDismissed(userId_));
}

void GroupAnnouncementPrefsNotifier::dismiss(const QString& groupId, int64_t revision)
{
    // Revisions only move up: with 5 kept, 4 and 5 are ignored and 6 is recorded. A group without
    // an entry counts as 0, so revision 0 is not recorded either.
    if (userId_.isEmpty() || revision <= dismissedRevision(groupId)) return;
    DismissedRevisions next = state();
    next.insert(groupId, revision);
    // The state changes before the store is written, so the dismissal holds for this notifier even
    // when the save is dropped.
    setState(next);
    store_->setDismissed(userId_, groupId, revision);
}

QString SharedPreferencesAgentPluginUpdatePrefs::key(const QString& userId)
{
    return PreferenceStore::userKey(QString::fromLatin1(kKeyPrefix), userId);
}

DismissedVersions SharedPreferencesAgentPluginUpdatePrefs::load(const QString& userId)
{
    try {
        DismissedVersions out;
        const std::optional<Json> j = storedObject(*prefs_, key(userId));
        if (!j) return out;
        // A value of another type costs only its own entry here, whereas one bad revision empties
        // the whole announcement map.
        for (const auto& [agentId, version] : j->items())
            if (version.is_string()) out.insert(QString::fromStdString(agentId), json::toQString(version.get<std::string>()));
        return out;
    } catch (...) {
        logFailure("[plugin_update_prefs] load failed for ", userId, std::current_exception());
    }
    return {};
}

void SharedPreferencesAgentPluginUpdatePrefs::setDismissed(const QString& userId, const QString& agentId, const QString& version)
{
    try {
        // Adds to what is stored now, so versions dismissed for other agents are written back with
        // the new one.
        DismissedVersions all = load(userId);
        all.insert(agentId, version);
        writeObject(*prefs_, key(userId), all);
    } catch (...) {
        logFailure("[plugin_update_prefs] save failed for ", userId, std::current_exception());
    }
}

AgentPluginUpdatePrefsNotifier::AgentPluginUpdatePrefsNotifier(std::shared_ptr<AgentPluginUpdatePrefs> store, QString userId)
    : StateNotifier<DismissedVersions>({}), store_(std::move(store)), userId_(std::move(userId))
{
    if (userId_.isEmpty()) return;
    DismissedVersions loaded = store_->load(userId_);
    for (auto it = state().cbegin(); it != state().cend(); ++it) loaded.insert(it.key(), it.value());
    setState(loaded);
}

Task<void> AgentPluginUpdatePrefsNotifier::dismiss(QString agentId, QString version)
{
    // Versions are compared for equality, not order: after "1.2.0", dismissing "1.1.0" replaces
    // it. An agent without an entry gives an empty string, which cannot equal the version because
    // empty versions were ruled out just before.
    if (userId_.isEmpty() || version.isEmpty() || state().value(agentId) == version) co_return;
    DismissedVersions next = state();
    next.insert(agentId, version);
    setState(next);
    store_->setDismissed(userId_, agentId, version);
}

const Provider<std::shared_ptr<GroupAnnouncementPrefs>> groupAnnouncementPrefsStoreProvider{
    "groupAnnouncementPrefsStore", [](Ref& ref) -> std::shared_ptr<GroupAnnouncementPrefs> {
        return std::make_shared<SharedPreferencesGroupAnnouncementPrefs>(ref.watch(preferenceStoreProvider));
    }};

const Provider<std::shared_ptr<AgentPluginUpdatePrefs>> agentPluginUpdatePrefsStoreProvider{
    "agentPluginUpdatePrefsStore", [](Ref& ref) -> std::shared_ptr<AgentPluginUpdatePrefs> {
        return std::make_shared<SharedPreferencesAgentPluginUpdatePrefs>(ref.watch(preferenceStoreProvider));
    }};

// The notifier keeps its user id for life, so a change of user needs a new notifier; watching
// authUserIdProvider brings that about.
const NotifierProvider<GroupAnnouncementPrefsNotifier> groupAnnouncementPrefsProvider{
    "groupAnnouncementPrefs", [](Ref& ref) {
        return std::make_shared<GroupAnnouncementPrefsNotifier>(ref.watch(groupAnnouncementPrefsStoreProvider),
                                                                ref.watch(authUserIdProvider));
    }};

const NotifierProvider<AgentPluginUpdatePrefsNotifier> agentPluginUpdatePrefsProvider{
    "agentPluginUpdatePrefs", [](Ref& ref) {
        return std::make_shared<AgentPluginUpdatePrefsNotifier>(ref.watch(agentPluginUpdatePrefsStoreProvider),
                                                                ref.watch(authUserIdProvider));
    }};

// Gives 0 for a group without an entry, in line with dismissedRevision().
const ProviderFamily<int64_t, QString> groupAnnouncementDismissedRevisionProvider{
    "groupAnnouncementDismissedRevision",
    [](Ref& ref, const QString& groupId) { return ref.watch(groupAnnouncementPrefsProvider).value(groupId, 0); },
    Lifetime::autoDispose};
