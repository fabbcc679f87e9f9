#pragma once
// X3DH over X25519 with HKDF-SHA256: the first message between two devices agrees a 32-byte
// secret (the first root key) and 64 bytes of associated data (initiator's identity key first).

#include <QByteArray>

#include <optional>

struct X3DHInitiatorResult {
    QByteArray sharedSecret;     // 32 bytes
    QByteArray associatedData;   // 64 bytes: IK_A public, IK_B public
    QByteArray ephemeralPublicKey;
};

struct X3DHResponderResult {
    QByteArray sharedSecret;
    QByteArray associatedData;
};

namespace X3DHInitiator {
X3DHInitiatorResult initiate(const QByteArray& ownIdentityPrivateKey, const QByteArray& ownIdentityPublicKey,
                             const QByteArray& peerIdentityPublicKey,
                             const std::optional<QByteArray>& peerOneTimePrekeyPublicKey,
                             const QByteArray& peerSignedPrekeyPublicKey);
}

namespace X3DHResponder {
X3DHResponderResult respond(const QByteArray& ownIdentityPrivateKey, const QByteArray& ownIdentityPublicKey,
                            const std::optional<QByteArray>& ownOneTimePrekeyPrivateKey,
                            const QByteArray& senderEphemeralPublicKey, const QByteArray& senderIdentityPublicKey,
                            const QByteArray& ownSignedPrekeyPrivateKey);
}
