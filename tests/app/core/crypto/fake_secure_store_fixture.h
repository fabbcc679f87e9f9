#pragma once
// An in-memory secure store for the crypto tests: entries by name, a write log, and a switch
// that makes writes fail.

#include "platform/secure_store/secure_store.h"

#include <QMap>
#include <QStringList>

class FakeSecureStore : public SecureStore {
public:
    Task<std::optional<QString>> read(QString key) override
    {
        if (!entries.contains(key)) co_return std::nullopt;
        co_return entries.value(key);
    }
    Task<void> write(QString key, QString value) override
    {
        if (failWrites) throw SecureStoreError("write refused");
        writes.append(key);
        entries.insert(key, value);
        co_return;
    }
    Task<void> remove(QString key) override
    {
        removes.append(key);
        entries.remove(key);
        co_return;
    }

    QMap<QString, QString> entries;
    QStringList writes;
    QStringList removes;
    bool failWrites = false;
};
