/*
 * Opens a message by moving a copy of the ratchet state forward to the index its header names,
 * then decrypting with the key found there. A new peer ratchet key first finishes the old
 * receiving chain and then starts another from the root key. Any failure throws before a result
 * exists, so the caller keeps its old state. Messages passed over leave their keys in the skipped
 * list, and decryptUsingSkippedKey() later opens such a message without touching the chains.
 */
#include "app/core/crypto/ratchet/ratchet_decryptor.h"

#include "app/core/crypto/crypto_errors.h"
#include "app/core/crypto/primitives/aead.h"
#include "app/core/crypto/primitives/secret_bytes.h"
#include "app/core/crypto/primitives/x25519.h"
#include "app/core/crypto/ratchet/chains.h"

namespace RatchetDecryptor {
namespace {

QByteArray open(const QByteArray& ciphertext, const RatchetHeaderBytes& header, const QByteArray& messageKey,
                const RatchetState& state)
{
    const QByteArray nonce = ratchetkeys::nonceFromMessageKey(messageKey);
    // The header is authenticated together with the associated data, so a changed pn, n or ratchet
    // key makes decryption fail.
    return aead::decrypt(ciphertext, messageKey, nonce, state.associatedData + header.asBytes());
}

void checkGap(int64_t from, int64_t to)
{
    // From index 5, a header at 2005 is still accepted and 2006 throws.
    if (to - from > kMaxSkipPerChain) throw DecryptFailed("header skips too many messages");
}

// Derives the keys of messages from..to-1 of the receiving chain into `skipped`.
void skipUntil(RatchetState& s, int64_t until, QList<SkippedKeyEntry>& skipped)
{
    while (s.receivingCount < until) {
        ReceivingChainStep step = ReceivingChain::step(s.receivingChainKey);
        skipped.append({s.peerRatchetPublicKey, s.receivingCount, step.messageKey});
        s.receivingChainKey = step.nextChainKey;
        s.receivingCount += 1;
    }
}

} // namespace

RatchetDecryptResult decrypt(const QByteArray& ciphertext, const RatchetHeaderBytes& header, const RatchetState& state)
{
    RatchetState s = state;
    QList<SkippedKeyEntry> skipped;
    // Two empty keys compare equal, so the second test is what makes a state without a peer key
    // start a chain.
    const bool newChain = !secret::equal(header.ratchetKey, s.peerRatchetPublicKey) || s.peerRatchetPublicKey.isEmpty();
    if (header.pn < 0 || header.n < 0) throw DecryptFailed("negative message index in header");
    if (newChain) {
        // Both gaps are checked before any key is derived, so an excessive header costs no chain
        // steps.
        checkGap(s.receivingCount, header.pn);
        checkGap(0, header.n);
        // pn is the length of the peer's previous chain: with receivingCount 3 and pn 5, the keys
        // of messages 3 and 4 are kept. This must precede the lines below, which replace the chain
        // key and the peer key that labels the entries.
        skipUntil(s, header.pn, skipped);
        QByteArray dh = x25519::sharedSecret(header.ratchetKey, s.ownRatchetPrivateKey);
        RootChainStep root = RootChain::advance(dh, s.rootKey);
        secret::wipe(dh);
        s.rootKey = root.rootKey;
        s.receivingChainKey = root.chainKey;
        s.peerRatchetPublicKey = header.ratchetKey;
        s.receivingCount = 0;
        // An empty sending chain makes the next encrypt() generate a new ratchet key pair against
        // this peer key.
        s.sendingChainKey.clear();
    } else {
        checkGap(s.receivingCount, header.n);
    }
    skipUntil(s, header.n, skipped);
    // With receivingCount 3 and n 5, keys 3 and 4 were skipped above, this step gives key 5, and
    // the count becomes 6.
    ReceivingChainStep step = ReceivingChain::step(s.receivingChainKey);
    s.receivingChainKey = step.nextChainKey;
    s.receivingCount = header.n + 1;
    QByteArray plaintext = open(ciphertext, header, step.messageKey, state);
    return {plaintext, s, skipped, step.messageKey};
}

RatchetDecryptResult decryptUsingSkippedKey(const QByteArray& ciphertext, const RatchetHeaderBytes& header,
                                            const QByteArray& messageKey, const RatchetState& state)
{
    // The state goes back unchanged and the result's messageKey stays empty, since the caller
    // already has that key.
    return {open(ciphertext, header, messageKey, state), state, {}};
}

} // namespace RatchetDecryptor
