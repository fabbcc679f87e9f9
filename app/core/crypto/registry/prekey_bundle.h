#pragma once
// One device's published keys, as a peer's bundle lists them.

#include <QByteArray>
#include <QString>

#include <optional>

struct OneTimePrekeyView {
    int keyId = 0;
    QByteArray publicKey;
};

struct PrekeyBundle {
    QString deviceId;
    QByteArray identityKey; // X25519 public key
    int signedPrekeyId = 0;
    QByteArray signedPrekeyPublicKey;
    std::optional<OneTimePrekeyView> oneTimePrekey;
    // The device's Ed25519 signing public key and the signed prekey's signature, when the
    // bundle carries them; with a signing key the signature must verify before use.
    std::optional<QByteArray> signingKey;
    QByteArray signedPrekeySignature;
};
