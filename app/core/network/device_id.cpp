/*
 * Returns the stored id, or creates one and stores it first; an empty stored value counts as none.
 */
#include "app/core/network/device_id.h"

#include "platform/ids/ids.h"
#include "platform/prefs/preference_store.h"

QString getDeviceId(PreferenceStore& prefs)
{
    if (auto stored = prefs.getString(QStringLiteral("device_id")); stored && !stored->isEmpty()) return *stored;
    QString id = newUuidV4();
    prefs.setString(QStringLiteral("device_id"), id);
    return id;
}
