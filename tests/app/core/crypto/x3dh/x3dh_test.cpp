// Both sides of X3DH agree on the secret and the associated data.

#include "app/core/crypto/primitives/x25519.h"
#include "app/core/crypto/x3dh/x3dh.h"

#include <gtest/gtest.h>

namespace {

// Fresh random keys for each device. A test hands over only the public halves to the other side.
struct Device {
    X25519KeyPair identity = x25519::generateKeyPair();
    X25519KeyPair signedPrekey = x25519::generateKeyPair();
    X25519KeyPair oneTimePrekey = x25519::generateKeyPair();
};

TEST(X3DH, InitiatorAndResponderAgreeWithAndWithoutOneTimePrekey)
{
    Device a, b;
    for (bool withOpk : {true, false}) {
        SCOPED_TRACE(withOpk);
        // One flag drives both sides: the initiator gets the public half and the responder the
        // private half of the same prekey, or neither gets one.
        const auto opkPub = withOpk ? std::optional(b.oneTimePrekey.publicKey) : std::nullopt;
        const auto opkPriv = withOpk ? std::optional(b.oneTimePrekey.privateKey) : std::nullopt;
        const X3DHInitiatorResult sent = X3DHInitiator::initiate(a.identity.privateKey, a.identity.publicKey,
                                                                 b.identity.publicKey, opkPub, b.signedPrekey.publicKey);
        const X3DHResponderResult got = X3DHResponder::respond(b.identity.privateKey, b.identity.publicKey, opkPriv,
                                                               sent.ephemeralPublicKey, a.identity.publicKey,
                                                               b.signedPrekey.privateKey);
        EXPECT_EQ(sent.sharedSecret.size(), 32);
        EXPECT_EQ(got.sharedSecret, sent.sharedSecret);
        // The initiator's identity key comes first on both sides. The responder passes its own key
        // first but must still put it last, or the associated data would differ.
        EXPECT_EQ(sent.associatedData, a.identity.publicKey + b.identity.publicKey);
        EXPECT_EQ(got.associatedData, sent.associatedData);
        EXPECT_NE(sent.ephemeralPublicKey, a.identity.publicKey);
    }
}

TEST(X3DH, OneTimePrekeyOnOneSideOnlyGivesDifferentSecrets)
{
    Device a, b;
    const auto sent = X3DHInitiator::initiate(a.identity.privateKey, a.identity.publicKey, b.identity.publicKey,
                                              b.oneTimePrekey.publicKey, b.signedPrekey.publicKey);
    const auto got = X3DHResponder::respond(b.identity.privateKey, b.identity.publicKey, std::nullopt,
                                            sent.ephemeralPublicKey, a.identity.publicKey, b.signedPrekey.privateKey);
    // Leaving the prekey out on one side is not an error: respond still returns a secret, just
    // another one, so the mismatch shows only when the secrets are compared or used.
    EXPECT_NE(got.sharedSecret, sent.sharedSecret);
}

} // namespace
