#include "app/core/crypto/primitives/aead.h"

#include "app/core/crypto/crypto_errors.h"
#include "app/core/crypto/primitives/openssl_util.h"

#include <openssl/evp.h>

#include <stdexcept>

using namespace cryptoimpl;

namespace aead {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using Cipher = std::unique_ptr<EVP_CIPHER, Deleter<EVP_CIPHER, EVP_CIPHER_free>>;

// Looked up once: EVP_aes_256_gcm() makes every init look the implementation up again.
const EVP_CIPHER* aes256Gcm()
{
    static const Cipher cipher(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
    if (!cipher) fail("AES-256-GCM fetch");
    return cipher.get();
}

void checkKeyAndNonce(const QByteArray& key, const QByteArray& nonce)
{
    if (key.size() != kKeyLength) throw std::invalid_argument("AES-256-GCM key must be 32 bytes");
    if (nonce.size() != kNonceLength) throw std::invalid_argument("AES-GCM nonce must be 12 bytes");
}

CipherCtx newContext(const QByteArray& key, const QByteArray& nonce, bool encrypting)
{
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) fail("EVP_CIPHER_CTX_new");
    auto init = encrypting ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
    if (init(ctx.get(), aes256Gcm(), nullptr, nullptr, nullptr) != 1) fail("GCM init");
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLength, nullptr) != 1) fail("GCM nonce length");
    if (init(ctx.get(), nullptr, nullptr, u8(key), u8(nonce)) != 1) fail("GCM key");
    return ctx;
}

} // namespace

QByteArray encrypt(const QByteArray& plaintext, const QByteArray& key, const QByteArray& nonce,
                   const QByteArray& associatedData)
{
    checkKeyAndNonce(key, nonce);
    CipherCtx ctx = newContext(key, nonce, true);
    int len = 0;
    if (!associatedData.isEmpty()
        && EVP_EncryptUpdate(ctx.get(), nullptr, &len, u8(associatedData), int(associatedData.size())) != 1)
        fail("GCM associated data");
    QByteArray out(plaintext.size() + kTagLength, Qt::Uninitialized);
    int written = 0;
    if (!plaintext.isEmpty()) {
        if (EVP_EncryptUpdate(ctx.get(), u8(out), &len, u8(plaintext), int(plaintext.size())) != 1)
            fail("GCM encrypt");
        written = len;
    }
    if (EVP_EncryptFinal_ex(ctx.get(), u8(out) + written, &len) != 1) fail("GCM final");
    written += len;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLength, u8(out) + written) != 1) fail("GCM tag");
    return out;
}

QByteArray decrypt(const QByteArray& ciphertextWithTag, const QByteArray& key, const QByteArray& nonce,
                   const QByteArray& associatedData)
{
    if (ciphertextWithTag.size() < kTagLength) throw AeadTagMismatch("ciphertext shorter than 16-byte GCM tag");
    checkKeyAndNonce(key, nonce);
    const int cipherLength = int(ciphertextWithTag.size()) - kTagLength;
    CipherCtx ctx = newContext(key, nonce, false);
    int len = 0;
    if (!associatedData.isEmpty()
        && EVP_DecryptUpdate(ctx.get(), nullptr, &len, u8(associatedData), int(associatedData.size())) != 1)
        fail("GCM associated data");
    QByteArray out(cipherLength, Qt::Uninitialized);
    int written = 0;
    if (cipherLength > 0) {
        if (EVP_DecryptUpdate(ctx.get(), u8(out), &len, u8(ciphertextWithTag), cipherLength) != 1)
            fail("GCM decrypt");
        written = len;
    }
    QByteArray tag = ciphertextWithTag.right(kTagLength);
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLength, u8(tag)) != 1) fail("GCM set tag");
    if (EVP_DecryptFinal_ex(ctx.get(), u8(out) + written, &len) != 1) {
        // Unverified plaintext never leaves this function.
        OPENSSL_cleanse(out.data(), size_t(out.size()));
        throw AeadTagMismatch(QString::fromStdString(lastError("authentication tag verification failed")));
    }
    return out;
}

} // namespace aead
