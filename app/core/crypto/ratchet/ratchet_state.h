#pragma once
// The double-ratchet state of one pair of devices, and its stored form: compact JSON with
// padded base64 byte fields, "state_version" 1.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

struct RatchetState {
    QByteArray ownRatchetPrivateKey;  // may be empty
    QByteArray ownRatchetPublicKey;   // sent as the header's "dh"; may be empty
    QByteArray peerRatchetPublicKey;  // may be empty
    QByteArray rootKey;               // 32 bytes
    QByteArray sendingChainKey;       // empty: the next send starts a new sending chain
    int64_t sendingCount = 0;
    QByteArray receivingChainKey;
    int64_t receivingCount = 0;       // index of the next expected message
    int64_t previousSendingCount = 0;
    QByteArray associatedData;        // 64 bytes from X3DH
    int64_t sentSincePrekey = 0;
    std::optional<QString> cachedX3dh; // JSON text of the bootstrap, while it is still sent
    // The sender's ephemeral key of the bootstrap that started a responder session, so that a
    // re-sent copy of that bootstrap is recognised and never replaces the session.
    std::optional<QByteArray> bootstrapEphemeralKey;

    bool operator==(const RatchetState&) const = default;
    // Overwrites the private key, the root and both chain keys, and empties them.
    void wipeSecrets();

    QByteArray serialize() const;
    // Fails with RatchetStateError on another "state_version", with json::JsonParseError on
    // text that is not JSON, and with json::JsonTypeError on JSON that is not an object or on a
    // missing or mistyped member.
    static RatchetState deserialize(const QByteArray& bytes);
};
