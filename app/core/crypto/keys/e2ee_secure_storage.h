#pragma once
// Where the device's encryption keys live: byte and JSON entries in the secure credential
// store. Every key-store job over one storage runs on its chain, one at a time, because the
// jobs read entries and write them back whole.

#include "platform/async/serial_chain.h"
#include "platform/async/task.h"
#include "platform/json/json.h"

#include <QByteArray>
#include <QString>

#include <optional>

class E2EESecureStorage {
public:
    virtual ~E2EESecureStorage() = default;

    virtual Task<std::optional<QByteArray>> getBytes(QString key) = 0;
    virtual Task<void> putBytes(QString key, QByteArray value) = 0;
    // A JSON object; an entry holding any other JSON value fails with json::JsonTypeError.
    virtual Task<std::optional<Json>> getJson(QString key) = 0;
    virtual Task<void> putJson(QString key, Json value) = 0;
    // Removing a missing entry is no error.
    virtual Task<void> remove(QString key) = 0;

    // The chain on which every key-store job over this storage runs.
    SerialChain& jobs() { return jobs_; }

private:
    SerialChain jobs_;
};
