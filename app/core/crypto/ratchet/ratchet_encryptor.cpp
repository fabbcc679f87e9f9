/*
 * Encrypts on a copy of the ratchet state and returns the advanced copy with the header and
 * ciphertext. The caller must carry that state into the next call: encrypting twice from the same
 * state with a live sending chain would reuse a message key and its nonce.
 */
#include "app/core/crypto/ratchet/ratchet_encryptor.h"

#include "app/core/crypto/primitives/aead.h"
#include "app/core/crypto/primitives/secret_bytes.h"
#include "app/core/crypto/primitives/x25519.h"
#include "app/core/crypto/ratchet/chains.h"

namespace RatchetEncryptor {

RatchetEncryptResult encrypt(const QByteArray& plaintext, const RatchetState& state)
{
    RatchetState s = state;
    // True before the first send and after the decryptor has cleared the sending chain on a new
    // peer key.
    if (s.ownRatchetPrivateKey.isEmpty() || s.sendingChainKey.isEmpty()) {
        const X25519KeyPair fresh = x25519::generateKeyPair();
        s.ownRatchetPrivateKey = fresh.privateKey;
        s.ownRatchetPublicKey = fresh.publicKey;
        QByteArray dh = x25519::sharedSecret(s.peerRatchetPublicKey, s.ownRatchetPrivateKey);
        RootChainStep root = RootChain::advance(dh, s.rootKey);
        secret::wipe(dh);
        s.rootKey = root.rootKey;
        s.sendingChainKey = root.chainKey;
        // Saved before the reset: after 7 messages in the old chain, the new one starts with pn 7
        // and n 0, which tells the peer how many old keys to derive.
        s.previousSendingCount = s.sendingCount;
        s.sendingCount = 0;
    }
    SendingChainStep step = SendingChain::step(s.sendingChainKey);
    s.sendingChainKey = step.nextChainKey;
    // Built before the count goes up, so n is this message's own zero-based index, and before
    // encryption, which authenticates its bytes.
    RatchetHeaderBytes header{s.ownRatchetPublicKey, s.previousSendingCount, s.sendingCount};
    QByteArray nonce = ratchetkeys::nonceFromMessageKey(step.messageKey);
    QByteArray ciphertext = aead::encrypt(plaintext, step.messageKey, nonce, s.associatedData + header.asBytes());
    secret::wipe(step.messageKey);
    s.sendingCount += 1;
    return {header, ciphertext, s};
}

} // namespace RatchetEncryptor
