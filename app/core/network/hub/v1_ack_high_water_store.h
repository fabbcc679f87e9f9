#pragma once
// The last acknowledged seq per user and device, in the preference store, so that a new
// connection's tracker starts from it. The stored value never decreases.

#include "platform/async/task.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class PreferenceStore;

class V1AckHighWaterStore {
public:
    explicit V1AckHighWaterStore(std::shared_ptr<PreferenceStore> prefs) : prefs_(std::move(prefs)) {}

    // "v1_ack_hw:<user>:<device>"
    static QString keyFor(const QString& userId, const QString& deviceId);

    // Only for non-empty ids and h above 0, and only when h is above the stored value.
    Task<void> recordIfHigher(QString userId, QString deviceId, int64_t highWater);
    // The same at once; PreferenceStoreError when the write fails.
    void writeIfHigher(const QString& userId, const QString& deviceId, int64_t highWater);
    std::optional<int64_t> read(const QString& userId, const QString& deviceId) const;

private:
    std::shared_ptr<PreferenceStore> prefs_;
};
