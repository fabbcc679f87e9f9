#pragma once
// One device's published keys, as a peer's bundle lists them.

#include "platform/json/json.h"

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

    // One element of a bundle list: BundleSchemaInvalid when a required member is missing,
    // json::JsonTypeError for a wrong type, b64::Base64Error for malformed key text.
    // "identity_key"."signing_public_key" and "signed_prekey"."signature" are optional.
    static PrekeyBundle parse(const Json& j);
};
