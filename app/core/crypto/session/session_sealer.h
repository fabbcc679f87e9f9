#pragma once
// Protection at rest of the stored ratchet states and skipped message keys: AES-256-GCM under a
// storage key kept in the secure store ("session.storage_key"), bound to the row it belongs to.
// Sealed bytes: "hse1", a 12-byte random nonce, ciphertext and tag. Rows written unsealed
// (a state as JSON text, a key as 32 raw bytes) are read as they are.

#include "app/core/crypto/keys/e2ee_secure_storage.h"

#include <QByteArray>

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
    Task<QByteArray> storageKey();
    Task<QByteArray> open(QByteArray stored, QByteArray context);

    E2EESecureStorage& storage_;
    QByteArray key_;
};
