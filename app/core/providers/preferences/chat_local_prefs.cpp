/*
 * Keeps each user's conversation sets in the preference store, one string list per set and user.
 * The public calls only build a key; loadKey() and saveKey() do the reading and writing and turn
 * store exceptions into a debug line. Pending removals use the same path under a key of their own
 * beside each set's key.
 */
#include "app/core/providers/preferences/chat_local_prefs.h"

#include "app/core/providers/platform_providers.h"
#include "platform/log/logger.h"

QString SharedPreferencesChatLocalPrefs::unsyncedKey(const QString& prefix, const QString& userId)
{
    QString base = prefix;
    // The suffix brings its own colon, so the prefix must lose its one first: "chat_pinned_ids:"
    // becomes "chat_pinned_ids_unsynced_removals:", not a name with a colon in the middle.
    if (base.endsWith(QLatin1Char(':'))) base.chop(1);
    return PreferenceStore::userKey(base + QLatin1String(kUnsyncedSuffix), userId);
}

Task<ChatIdSet> SharedPreferencesChatLocalPrefs::load(QString prefix, QString userId)
{
    return loadKey(PreferenceStore::userKey(prefix, userId));
}

Task<void> SharedPreferencesChatLocalPrefs::save(QString prefix, QString userId, ChatIdSet ids)
{
    return saveKey(PreferenceStore::userKey(prefix, userId), std::move(ids));
}

Task<ChatIdSet> SharedPreferencesChatLocalPrefs::loadUnsyncedRemovals(QString prefix, QString userId)
{
    return loadKey(unsyncedKey(prefix, userId));
}

Task<void> SharedPreferencesChatLocalPrefs::setUnsyncedRemovals(QString prefix, QString userId, ChatIdSet ids)
{
    const QString key = unsyncedKey(prefix, userId);
    // An empty set of removals drops the key instead of storing an empty list, unlike save(),
    // which writes empty sets too.
    if (!ids.isEmpty()) {
        co_await saveKey(key, std::move(ids));
        co_return;
    }
    try {
        store_->remove(key);
    } catch (const std::exception& e) {
        debugPrint("[chat_prefs] save failed for " + key.toStdString() + ": " + errorText(e));
    }
}

Task<ChatIdSet> SharedPreferencesChatLocalPrefs::loadKey(QString key)
{
    ChatIdSet out;
    try {
        // Repeated ids in the stored list are dropped at their later places, so [a, b, a] loads as
        // [a, b].
        for (const QString& id : store_->getStringList(key).value_or(QStringList{}))
            if (!out.contains(id)) out.push_back(id);
    } catch (const std::exception& e) {
        debugPrint("[chat_prefs] load failed for " + key.toStdString() + ": " + errorText(e));
        // A failure part way must give an empty set, not the ids gathered so far.
        out.clear();
    }
    co_return out;
}

Task<void> SharedPreferencesChatLocalPrefs::saveKey(QString key, ChatIdSet ids)
{
    try {
        store_->setStringList(key, ids);
    } catch (const std::exception& e) {
        debugPrint("[chat_prefs] save failed for " + key.toStdString() + ": " + errorText(e));
    }
    co_return;
}

const Provider<std::shared_ptr<ChatLocalPrefs>> chatLocalPrefsProvider{
    "chatLocalPrefs", [](Ref& ref) -> std::shared_ptr<ChatLocalPrefs> {
        return std::make_shared<SharedPreferencesChatLocalPrefs>(ref.read(preferenceStoreProvider));
    }};
