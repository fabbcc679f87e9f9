#pragma once
// Decrypts one message with the double ratchet; the given state is never changed. Message
// keys derived ahead of missing messages come back as skipped entries for the caller to keep.

#include "app/core/crypto/ratchet/ratchet_header_bytes.h"
#include "app/core/crypto/ratchet/ratchet_state.h"

#include <QList>

struct SkippedKeyEntry {
    QByteArray chainKeyId; // the peer ratchet public key of the chain
    int64_t messageIndex = 0;
    QByteArray messageKey;
};

struct RatchetDecryptResult {
    QByteArray plaintext;
    RatchetState state;
    QList<SkippedKeyEntry> skipped; // in derivation order
    // The key that opened this message (live decrypts only); the caller wipes it once done.
    QByteArray messageKey;
};

namespace RatchetDecryptor {

// Most message keys one header may make us derive in one chain; more is DecryptFailed, so a
// peer cannot stall the client or flood the skipped-key store.
inline constexpr int64_t kMaxSkipPerChain = 2000;

// AeadTagMismatch when the message does not authenticate, DecryptFailed when the header asks
// to skip too far; nothing of the new state survives either.
RatchetDecryptResult decrypt(const QByteArray& ciphertext, const RatchetHeaderBytes& header, const RatchetState& state);

RatchetDecryptResult decryptUsingSkippedKey(const QByteArray& ciphertext, const RatchetHeaderBytes& header,
                                            const QByteArray& messageKey, const RatchetState& state);

} // namespace RatchetDecryptor
