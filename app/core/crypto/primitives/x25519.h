#pragma once
// X25519 key pairs and key agreement (RFC 7748).

#include <QByteArray>
#include <QList>

struct X25519KeyPair {
    QByteArray privateKey; // 32-byte scalar as generated; clamping happens in the agreement
    QByteArray publicKey;  // 32 bytes
};

namespace x25519 {

X25519KeyPair generateKeyPair();

// The 32-byte X25519 output of our private key with the remote public key.
QByteArray sharedSecret(const QByteArray& remotePublicKey, const QByteArray& ownPrivateKey);

// `count` new pairs in generation order.
QList<X25519KeyPair> generateKeyPairs(int count);

// The public key that belongs to a private scalar.
QByteArray publicKeyOf(const QByteArray& privateKey);

} // namespace x25519
