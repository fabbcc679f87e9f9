#pragma once
// The pool of one-time prekeys: key pairs by id in "opk.kps", the live ids in "opk.ids".

#include "app/core/crypto/keys/e2ee_secure_storage.h"
#include "app/core/crypto/primitives/x25519.h"

#include <functional>
#include <optional>

struct OneTimePrekeyRecord {
    int keyId = 0;
    QByteArray publicKey;
    QByteArray privateKey;
};

using KeyPairBatchGenerator = std::function<Task<QList<X25519KeyPair>>(int count)>;

// The default batch generator: x25519::generateKeyPairs on a background worker.
Task<QList<X25519KeyPair>> isolateKeyGen(int count);

class OneTimePrekey {
public:
    explicit OneTimePrekey(E2EESecureStorage& storage, KeyPairBatchGenerator generator = isolateKeyGen)
        : storage_(storage), generator_(std::move(generator))
    {
    }

    // The live ids, oldest first.
    Task<QList<int>> liveIds();
    // `count` new keys from `startingId` (or after the highest live id, or from 1); the whole
    // pool is written once.
    Task<QList<OneTimePrekeyRecord>> generateBatch(int count, std::optional<int> startingId = std::nullopt);
    // The key of `keyId`, left in place; none when it is in neither stored form.
    Task<std::optional<OneTimePrekeyRecord>> find(int keyId);
    // Removes and returns the key of `keyId`; none when it is in neither stored form.
    Task<std::optional<OneTimePrekeyRecord>> consume(int keyId);

private:
    Task<std::optional<OneTimePrekeyRecord>> readKey(const Json& pool, int keyId);
    Task<QList<int>> readLiveIds();

    E2EESecureStorage& storage_;
    KeyPairBatchGenerator generator_;
};
