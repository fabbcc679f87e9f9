/*
 * Derives the same 32-byte secret on two devices from X25519 exchanges, each side using its own
 * private keys and the other's public ones. The initiator makes a fresh ephemeral key and returns
 * its public half, which the responder needs to repeat the exchanges. Both sides feed
 * deriveSecret() in the same order.
 */
#include "app/core/crypto/x3dh/x3dh.h"

#include "app/core/crypto/primitives/hkdf.h"
#include "app/core/crypto/primitives/secret_bytes.h"
#include "app/core/crypto/primitives/x25519.h"

namespace {

// Both devices must use the same text, or their secrets differ.
constexpr char kInfo[] = "halv.e2ee.x3dh.v1";

// 32 bytes of 0xFF, then the Diffie-Hellman outputs; the material is wiped after use.
QByteArray deriveSecret(QByteArray dh1, QByteArray dh2, QByteArray dh3, QByteArray dh4)
{
    // The order is part of the agreement. An absent one-time prekey leaves dh4 empty, giving 128
    // bytes of material instead of 160.
    QByteArray material = QByteArray(32, '\xff') + dh1 + dh2 + dh3 + dh4;
    for (QByteArray* dh : {&dh1, &dh2, &dh3, &dh4}) secret::wipe(*dh);
    QByteArray out = hkdf::deriveKey(material, QByteArray(kInfo), 32, QByteArray(32, '\0'));
    secret::wipe(material);
    return out;
}

} // namespace

namespace X3DHInitiator {

X3DHInitiatorResult initiate(const QByteArray& ownIdentityPrivateKey, const QByteArray& ownIdentityPublicKey,
                             const QByteArray& peerIdentityPublicKey,
                             const std::optional<QByteArray>& peerOneTimePrekeyPublicKey,
                             const QByteArray& peerSignedPrekeyPublicKey)
{
    X25519KeyPair ephemeral = x25519::generateKeyPair();
    secret::Wiper wipeEphemeral(ephemeral.privateKey);
    // The responder computes each numbered output from the opposite halves of the same two key
    // pairs, so the numbering must match in both functions.
    QByteArray dh1 = x25519::sharedSecret(peerSignedPrekeyPublicKey, ownIdentityPrivateKey);
    QByteArray dh2 = x25519::sharedSecret(peerIdentityPublicKey, ephemeral.privateKey);
    QByteArray dh3 = x25519::sharedSecret(peerSignedPrekeyPublicKey, ephemeral.privateKey);
    QByteArray dh4 = peerOneTimePrekeyPublicKey ? x25519::sharedSecret(*peerOneTimePrekeyPublicKey, ephemeral.privateKey)
                                                : QByteArray();
    // The outputs are moved so that deriveSecret() wipes the buffers themselves and no second
    // owner keeps them.
    return {deriveSecret(std::move(dh1), std::move(dh2), std::move(dh3), std::move(dh4)), ownIdentityPublicKey + peerIdentityPublicKey, ephemeral.publicKey};
}

} // namespace X3DHInitiator

namespace X3DHResponder {

X3DHResponderResult respond(const QByteArray& ownIdentityPrivateKey, const QByteArray& ownIdentityPublicKey,
                            const std::optional<QByteArray>& ownOneTimePrekeyPrivateKey,
                            const QByteArray& senderEphemeralPublicKey, const QByteArray& senderIdentityPublicKey,
                            const QByteArray& ownSignedPrekeyPrivateKey)
{
    QByteArray dh1 = x25519::sharedSecret(senderIdentityPublicKey, ownSignedPrekeyPrivateKey);
    QByteArray dh2 = x25519::sharedSecret(senderEphemeralPublicKey, ownIdentityPrivateKey);
    QByteArray dh3 = x25519::sharedSecret(senderEphemeralPublicKey, ownSignedPrekeyPrivateKey);
    // If only one side uses the one-time prekey, the secrets differ and no error is raised here.
    QByteArray dh4 = ownOneTimePrekeyPrivateKey ? x25519::sharedSecret(senderEphemeralPublicKey, *ownOneTimePrekeyPrivateKey)
                                                : QByteArray();
    // The sender's key goes first, matching the initiator, which puts its own first.
    return {deriveSecret(std::move(dh1), std::move(dh2), std::move(dh3), std::move(dh4)), senderIdentityPublicKey + ownIdentityPublicKey};
}

} // namespace X3DHResponder
