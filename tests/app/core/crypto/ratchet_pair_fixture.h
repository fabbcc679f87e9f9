#pragma once
// Two ratchet states for one pair of devices, set up as the session manager does after X3DH:
// the initiator aims at the responder's signed prekey, the responder starts from it.

#include "app/core/crypto/primitives/x25519.h"
#include "app/core/crypto/ratchet/ratchet_state.h"
#include "app/core/crypto/x3dh/x3dh.h"

struct RatchetPair {
    X25519KeyPair aliceIdentity = x25519::generateKeyPair();
    X25519KeyPair bobIdentity = x25519::generateKeyPair();
    X25519KeyPair bobSignedPrekey = x25519::generateKeyPair();
    RatchetState alice;
    RatchetState bob;

    RatchetPair()
    {
        const auto sent = X3DHInitiator::initiate(aliceIdentity.privateKey, aliceIdentity.publicKey,
                                                  bobIdentity.publicKey, std::nullopt, bobSignedPrekey.publicKey);
        const auto got = X3DHResponder::respond(bobIdentity.privateKey, bobIdentity.publicKey, std::nullopt,
                                                sent.ephemeralPublicKey, aliceIdentity.publicKey,
                                                bobSignedPrekey.privateKey);
        alice.peerRatchetPublicKey = bobSignedPrekey.publicKey;
        alice.rootKey = sent.sharedSecret;
        alice.associatedData = sent.associatedData;
        bob.ownRatchetPrivateKey = bobSignedPrekey.privateKey;
        bob.ownRatchetPublicKey = bobSignedPrekey.publicKey;
        bob.rootKey = got.sharedSecret;
        bob.associatedData = got.associatedData;
    }
};
