#pragma once
// The publisher's detached Ed25519 signature over a downloaded update, checked before the file
// is unpacked or handed to the system.

#include <QByteArray>
#include <QString>

#include <optional>

// The reason the check failed, or none when the signature is valid for the key. The key is
// 32 raw bytes, or 64 hex digits; the signature 64 raw bytes.
std::optional<QString> verifyUpdateSignature(const QString& filePath, const QByteArray& signature,
                                             const QByteArray& publicKey);

// The key as 32 raw bytes; empty when it is neither 32 bytes nor 64 hex digits.
QByteArray decodeUpdatePublicKey(const QByteArray& key);
