#pragma once
// AES-256-GCM with a 12-byte nonce and a 16-byte tag appended to the ciphertext.

#include <QByteArray>

namespace aead {

inline constexpr int kKeyLength = 32;
inline constexpr int kNonceLength = 12;
inline constexpr int kTagLength = 16;

// Ciphertext (same length as the plaintext) followed by the tag.
QByteArray encrypt(const QByteArray& plaintext, const QByteArray& key, const QByteArray& nonce,
                   const QByteArray& associatedData);

// Plaintext; AeadTagMismatch when the input is shorter than a tag or the tag does not verify.
// Other failures (a key that is not 32 bytes, for instance) raise std::invalid_argument or
// std::runtime_error.
QByteArray decrypt(const QByteArray& ciphertextWithTag, const QByteArray& key, const QByteArray& nonce,
                   const QByteArray& associatedData);

} // namespace aead
