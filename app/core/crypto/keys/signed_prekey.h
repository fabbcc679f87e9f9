#pragma once
// The device's one signed prekey (key id 1) and the Ed25519 key that signs it.

#include "app/core/crypto/keys/identity_key.h"
#include "app/core/crypto/primitives/ed25519.h"

#include <optional>

struct SignedPrekeyRecord {
    int keyId = 1;
    QByteArray publicKey;
    QByteArray privateKey;
    QByteArray signature; // Ed25519 over the 32-byte public key
};

class SignedPrekey {
public:
    SignedPrekey(E2EESecureStorage& storage, IdentityKey& identity) : storage_(storage), identity_(identity) {}

    // Creates, stores and returns a new signed prekey (only called when load() finds none).
    Task<SignedPrekeyRecord> generate();
    // The stored record, or none when any of its entries or the signer's public key is missing.
    Task<std::optional<SignedPrekeyRecord>> load();
    // The signer's Ed25519 public key, created with its seed when missing.
    Task<QByteArray> signingPublicKey();

private:
    Task<Ed25519KeyPair> getOrGenerateSigner(); // caller holds the storage's chain

    E2EESecureStorage& storage_;
    IdentityKey& identity_;
};
