#pragma once
// Ed25519 key pairs, pure signing and verification (RFC 8032).

#include <QByteArray>

struct Ed25519KeyPair {
    QByteArray privateKey; // the 32-byte seed
    QByteArray publicKey;  // 32 bytes
};

namespace ed25519 {

Ed25519KeyPair generateKeyPair();

// 64-byte signature of `message` under the key derived from `privateKeySeed`.
QByteArray sign(const QByteArray& message, const QByteArray& privateKeySeed);

// True when `signature` is a valid signature of `message` by `publicKey`; malformed keys or
// signatures verify as false.
bool verify(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKey);

QByteArray publicKeyOf(const QByteArray& privateKeySeed);

} // namespace ed25519
