/*
 * Encrypts and decrypts with AES-256-GCM through OpenSSL in two ways. The free functions borrow a
 * context kept per thread and direction, key it for one call and overwrite the key afterwards;
 * KeyedCipher owns two contexts, keys them once and sets only the nonce per call. Either way sizes
 * are checked before start(), and seal() or open() then needs a context that has both key and
 * nonce. Callers supply the nonce and must never repeat one for encryption under the same key.
 */
#include "app/core/crypto/primitives/aead.h"

#include "app/core/crypto/crypto_errors.h"
#include "app/core/crypto/primitives/openssl_util.h"

#include <openssl/evp.h>

#include <cstring>
#include <stdexcept>

using namespace cryptoimpl;

namespace aead {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using Cipher = std::unique_ptr<EVP_CIPHER, Deleter<EVP_CIPHER, EVP_CIPHER_free>>;

const unsigned char kZeroKey[kKeyLength] = {};

// Looked up once: EVP_aes_256_gcm() makes every init look the implementation up again.
const EVP_CIPHER* aes256Gcm()
{
    // A local static is initialised once even when threads race to it. A failed fetch stays null,
    // so later calls throw too.
    static const Cipher cipher(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
    if (!cipher) fail("AES-256-GCM fetch");
    return cipher.get();
}

// OpenSSL gets the key as a bare pointer without a length, so a shorter array would be read past
// its end.
void checkKey(const QByteArray& key)
{
    if (key.size() != kKeyLength) throw std::invalid_argument("AES-256-GCM key must be 32 bytes");
}

void checkNonce(const QByteArray& nonce)
{
    if (nonce.size() != kNonceLength) throw std::invalid_argument("AES-GCM nonce must be 12 bytes");
}

// The caller takes ownership and must free the context.
EVP_CIPHER_CTX* newContext()
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) fail("EVP_CIPHER_CTX_new");
    return ctx;
}

// Sets the cipher up with `key` (none: the one set before) and `nonce`; GCM's default nonce
// length is the 12 bytes used here.
void start(EVP_CIPHER_CTX* ctx, bool encrypting, const unsigned char* key, const unsigned char* nonce)
{
    // A null cipher keeps the one the context already has, so only the first setup of a context
    // names it.
    const EVP_CIPHER* cipher = EVP_CIPHER_CTX_get0_cipher(ctx) ? nullptr : aes256Gcm();
    auto init = encrypting ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
    if (init(ctx, cipher, nullptr, key, nonce) != 1) fail("GCM init");
}

QByteArray seal(EVP_CIPHER_CTX* ctx, const QByteArray& plaintext, const QByteArray& associatedData)
{
    int len = 0;
    // A null output buffer marks these bytes as authenticated but not encrypted; they must go in
    // before the message itself.
    if (!associatedData.isEmpty()
        && EVP_EncryptUpdate(ctx, nullptr, &len, u8(associatedData), int(associatedData.size())) != 1)
        fail("GCM associated data");
    // A 5-byte plaintext needs 21 bytes: 5 of ciphertext, then the 16-byte tag.
    QByteArray out(plaintext.size() + kTagLength, Qt::Uninitialized);
    int written = 0;
    if (!plaintext.isEmpty()) {
        if (EVP_EncryptUpdate(ctx, u8(out), &len, u8(plaintext), int(plaintext.size())) != 1) fail("GCM encrypt");
        written = len;
    }
    // GCM has no padding, so this adds no bytes, but the tag can be read only after it.
    if (EVP_EncryptFinal_ex(ctx, u8(out) + written, &len) != 1) fail("GCM final");
    written += len;
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagLength, u8(out) + written) != 1) fail("GCM tag");
    return out;
}

QByteArray open(EVP_CIPHER_CTX* ctx, const QByteArray& ciphertextWithTag, const QByteArray& associatedData)
{
    // Both callers reject input shorter than a tag, so this is never negative: 21 bytes leave 5 of
    // ciphertext, and 16 bytes leave an empty message.
    const int cipherLength = int(ciphertextWithTag.size()) - kTagLength;
    int len = 0;
    if (!associatedData.isEmpty()
        && EVP_DecryptUpdate(ctx, nullptr, &len, u8(associatedData), int(associatedData.size())) != 1)
        fail("GCM associated data");
    QByteArray out(cipherLength, Qt::Uninitialized);
    int written = 0;
    if (cipherLength > 0) {
        if (EVP_DecryptUpdate(ctx, u8(out), &len, u8(ciphertextWithTag), cipherLength) != 1) fail("GCM decrypt");
        written = len;
    }
    // The control call takes a non-const pointer, so the tag is copied out of the const input.
    unsigned char tag[kTagLength];
    std::memcpy(tag, ciphertextWithTag.constData() + cipherLength, kTagLength);
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagLength, tag) != 1) fail("GCM set tag");
    // This call compares the tags, so the expected one has to be set before it.
    if (EVP_DecryptFinal_ex(ctx, u8(out) + written, &len) != 1) {
        // Unverified plaintext never leaves this function.
        OPENSSL_cleanse(out.data(), size_t(out.size()));
        throw AeadTagMismatch(QString::fromStdString(lastError("authentication tag verification failed")));
    }
    return out;
}

// One context per thread and direction, set up again for each one-off key: making a context
// costs more than sealing a message. It is keyed with zeros once done, so that no expanded key
// stays behind.
class OneOff {
public:
    OneOff(bool encrypting, const QByteArray& key, const QByteArray& nonce) : encrypting_(encrypting)
    {
        // A thread's first use makes both contexts, whichever direction it needs, and they last
        // until the thread ends. Two live OneOff objects of one direction on a thread would share
        // a context, the second replacing the first one's key and nonce.
        thread_local const CipherCtx forEncrypting(newContext());
        thread_local const CipherCtx forDecrypting(newContext());
        ctx_ = encrypting ? forEncrypting.get() : forDecrypting.get();
        start(ctx_, encrypting_, u8(key), u8(nonce));
    }
    ~OneOff()
    {
        auto init = encrypting_ ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
        // A destructor must not throw, so a failure only empties the error queue, which keeps it
        // out of a later lastError().
        if (init(ctx_, nullptr, nullptr, kZeroKey, nullptr) != 1) ERR_clear_error();
    }
    OneOff(const OneOff&) = delete;
    OneOff& operator=(const OneOff&) = delete;
    EVP_CIPHER_CTX* get() const { return ctx_; }

private:
    bool encrypting_;
    EVP_CIPHER_CTX* ctx_ = nullptr;
};

} // namespace

QByteArray encrypt(const QByteArray& plaintext, const QByteArray& key, const QByteArray& nonce,
                   const QByteArray& associatedData)
{
    checkKey(key);
    checkNonce(nonce);
    const OneOff ctx(true, key, nonce);
    return seal(ctx.get(), plaintext, associatedData);
}

QByteArray decrypt(const QByteArray& ciphertextWithTag, const QByteArray& key, const QByteArray& nonce,
                   const QByteArray& associatedData)
{
    // Comes before the key check: a 10-byte input throws AeadTagMismatch even when the key has a
    // wrong length too.
    if (ciphertextWithTag.size() < kTagLength) throw AeadTagMismatch("ciphertext shorter than 16-byte GCM tag");
    checkKey(key);
    checkNonce(nonce);
    const OneOff ctx(false, key, nonce);
    return open(ctx.get(), ciphertextWithTag, associatedData);
}

void KeyedCipher::Free::operator()(evp_cipher_ctx_st* ctx) const { EVP_CIPHER_CTX_free(ctx); }

KeyedCipher::KeyedCipher(const QByteArray& key) : encrypting_(newContext()), decrypting_(newContext())
{
    checkKey(key);
    // No nonce yet: each call sets its own before it passes any data.
    start(encrypting_.get(), true, u8(key), nullptr);
    start(decrypting_.get(), false, u8(key), nullptr);
}

KeyedCipher::~KeyedCipher() = default;

// The nonce and running state live in the shared context, so calls in the same direction on one
// object must not overlap.
QByteArray KeyedCipher::encrypt(const QByteArray& plaintext, const QByteArray& nonce, const QByteArray& associatedData)
{
    checkNonce(nonce);
    start(encrypting_.get(), true, nullptr, u8(nonce));
    return seal(encrypting_.get(), plaintext, associatedData);
}

QByteArray KeyedCipher::decrypt(const QByteArray& ciphertextWithTag, const QByteArray& nonce,
                                const QByteArray& associatedData)
{
    if (ciphertextWithTag.size() < kTagLength) throw AeadTagMismatch("ciphertext shorter than 16-byte GCM tag");
    checkNonce(nonce);
    start(decrypting_.get(), false, nullptr, u8(nonce));
    return open(decrypting_.get(), ciphertextWithTag, associatedData);
}

} // namespace aead
