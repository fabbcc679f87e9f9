#include "app/features/moments/data/moment_author_prefs.h"

#include "platform/log/logger.h"
#include "platform/prefs/preference_store.h"

#include <QStringList>

QSet<QString> SharedPreferencesMomentAuthorPrefs::loadSet(const char* prefix, const QString& userId)
{
    const QString key = PreferenceStore::userKey(QString::fromLatin1(prefix), userId);
    try {
        const QStringList ids = prefs_->getStringList(key).value_or(QStringList());
        return QSet<QString>(ids.cbegin(), ids.cend());
    } catch (...) {
        debugPrint("[moment_prefs] load failed for " + key.toStdString() + ": " + errorText(std::current_exception()));
    }
    return {};
}

void SharedPreferencesMomentAuthorPrefs::saveSet(const char* prefix, const QString& userId, const QSet<QString>& ids)
{
    const QString key = PreferenceStore::userKey(QString::fromLatin1(prefix), userId);
    try {
        QStringList list(ids.cbegin(), ids.cend());
        list.sort();
        prefs_->setStringList(key, list);
    } catch (...) {
        debugPrint("[moment_prefs] save failed for " + key.toStdString() + ": " + errorText(std::current_exception()));
    }
}
