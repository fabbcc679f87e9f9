#pragma once
// Protection at rest of the stored ratchet states and skipped message keys: AES-256-GCM under a
// storage key kept in the secure store ("session.storage_key"), bound to the row it belongs to.
// Sealed bytes: "hse1", a 12-byte random nonce, ciphertext and tag. Rows written unsealed
// (a state as JSON text, a key as 32 raw bytes) are read as they are.

#include "app/core/crypto/keys/e2ee_secure_storage.h"
#include "app/core/crypto/primitives/aead.h"

#include <QByteArray>

#include <memory>

class SessionSealer {
public:
    static constexpr const char* kStorageKeyEntry = "session.storage_key";

    explicit SessionSealer(E2EESecureStorage& storage) : storage_(storage) {}
    ~SessionSealer();
    SessionSealer(const SessionSealer&) = delete;
    SessionSealer& operator=(const SessionSealer&) = delete;

    // `context` names the row (kind, peer device, chain and index) and is authenticated.
    Task<QByteArray> seal(QByteArray plain, QByteArray context);
    Task<QByteArray> openState(QByteArray stored, QByteArray context);
    Task<QByteArray> openMessageKey(QByteArray stored, QByteArray context);

    static bool isSealed(const QByteArray& stored);

private:
    // The cipher under the storage key, read (or made) on first use.
    Task<void> loadKey();
    Task<QByteArray> open(QByteArray stored, QByteArray context);
    QByteArray nextNonce();

    E2EESecureStorage& storage_;
    std::unique_ptr<aead::KeyedCipher> cipher_;
    // Random nonces drawn in batches: each draw from the generator costs more than a seal.
    QByteArray nonces_;
    qsizetype nonceAt_ = 0;
};
