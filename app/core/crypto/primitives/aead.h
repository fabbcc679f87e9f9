#pragma once
// AES-256-GCM with a 12-byte nonce and a 16-byte tag appended to the ciphertext.

#include <QByteArray>

#include <memory>

struct evp_cipher_ctx_st;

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

// The same two under one key that stays set up for every call: for a long-lived key that
// seals many small records, where setting the key up each time costs more than the cipher.
class KeyedCipher {
public:
    explicit KeyedCipher(const QByteArray& key);
    ~KeyedCipher();
    KeyedCipher(const KeyedCipher&) = delete;
    KeyedCipher& operator=(const KeyedCipher&) = delete;

    QByteArray encrypt(const QByteArray& plaintext, const QByteArray& nonce, const QByteArray& associatedData);
    QByteArray decrypt(const QByteArray& ciphertextWithTag, const QByteArray& nonce, const QByteArray& associatedData);

private:
    struct Free {
        void operator()(evp_cipher_ctx_st* ctx) const;
    };
    std::unique_ptr<evp_cipher_ctx_st, Free> encrypting_;
    std::unique_ptr<evp_cipher_ctx_st, Free> decrypting_;
};

} // namespace aead
