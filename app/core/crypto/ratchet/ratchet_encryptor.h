#pragma once
// Encrypts one message with the double ratchet; the given state is never changed.

#include "app/core/crypto/ratchet/ratchet_header_bytes.h"
#include "app/core/crypto/ratchet/ratchet_state.h"

struct RatchetEncryptResult {
    RatchetHeaderBytes header;
    QByteArray ciphertext; // GCM tag appended
    RatchetState state;
};

namespace RatchetEncryptor {
RatchetEncryptResult encrypt(const QByteArray& plaintext, const RatchetState& state);
}
