#pragma once
// The device's X25519 identity key, created on first use and kept in the secure store.

#include "app/core/crypto/keys/e2ee_secure_storage.h"
#include "app/core/crypto/primitives/x25519.h"

class IdentityKey {
public:
    explicit IdentityKey(E2EESecureStorage& storage) : storage_(storage) {}

    // The stored pair; a missing or half-present pair is replaced whole by a new one.
    Task<X25519KeyPair> getOrGenerate();

    E2EESecureStorage& storage() const { return storage_; }

private:
    friend class SignedPrekey;
    Task<X25519KeyPair> getOrGenerateOnChain(); // caller holds the storage's chain

    E2EESecureStorage& storage_;
};
