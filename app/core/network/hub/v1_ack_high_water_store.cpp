/*
 * Keeps a rising mark per user and device in the preference store by comparing with the stored
 * value before each write; an incomplete key is neither written nor read.
 */
#include "app/core/network/hub/v1_ack_high_water_store.h"

#include "platform/prefs/preference_store.h"

QString V1AckHighWaterStore::keyFor(const QString& userId, const QString& deviceId)
{
    return "v1_ack_hw:" + userId + ":" + deviceId;
}

Task<void> V1AckHighWaterStore::recordIfHigher(QString userId, QString deviceId, int64_t highWater)
{
    writeIfHigher(userId, deviceId, highWater);
    co_return;
}

void V1AckHighWaterStore::writeIfHigher(const QString& userId, const QString& deviceId, int64_t highWater)
{
    if (userId.isEmpty() || deviceId.isEmpty() || highWater <= 0) return;
    const QString key = keyFor(userId, deviceId);
    // An absent value counts as 0. With 40 stored, 41 is written, while 40 and 39 leave the store
    // untouched.
    if (prefs_->getInt(key).value_or(0) < highWater) prefs_->setInt(key, highWater);
}

std::optional<int64_t> V1AckHighWaterStore::read(const QString& userId, const QString& deviceId) const
{
    if (userId.isEmpty() || deviceId.isEmpty()) return std::nullopt;
    return prefs_->getInt(keyFor(userId, deviceId));
}
