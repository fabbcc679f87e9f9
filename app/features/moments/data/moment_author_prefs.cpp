/*
 * Keeps both id sets of a user, the hidden authors and the owed un-hidings, through one pair of
 * functions that tell them apart only by the key prefix.
 */
#include "app/features/moments/data/moment_author_prefs.h"

#include "app/core/providers/user_block_prefs_provider.h"
#include "platform/prefs/preference_store.h"

QSet<QString> SharedPreferencesMomentAuthorPrefs::loadSet(const char* prefix, const QString& userId)
{
    return loadPrefsIdSet(*prefs_, PreferenceStore::userKey(QString::fromLatin1(prefix), userId), "[moment_prefs] ");
}

void SharedPreferencesMomentAuthorPrefs::saveSet(const char* prefix, const QString& userId, const QSet<QString>& ids)
{
    savePrefsIdSet(*prefs_, PreferenceStore::userKey(QString::fromLatin1(prefix), userId), ids, "[moment_prefs] ");
}
