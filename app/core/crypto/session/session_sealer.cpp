/*
 * Encrypts and decrypts the stored session bytes with one cipher, built on first use from a key in
 * secure storage. seal() and open() load that key when the cipher is missing, and both need the
 * same context for a row. The two public openers recognise unsealed values by their shape and pass
 * the rest to open().
 */
#include "app/core/crypto/session/session_sealer.h"

#include "app/core/crypto/crypto_errors.h"
#include "app/core/crypto/primitives/secret_bytes.h"

namespace {
const QByteArray kMagic = QByteArrayLiteral("hse1");
constexpr int kRawMessageKeyLength = 32;
constexpr int kNoncesPerDraw = 64;
} // namespace

SessionSealer::~SessionSealer() = default;

bool SessionSealer::isSealed(const QByteArray& stored)
{
    return stored.size() >= kMagic.size() + aead::kNonceLength + aead::kTagLength && stored.startsWith(kMagic);
}

Task<void> SessionSealer::loadKey()
{
    // A stored key of the wrong length throws instead of being replaced, because rows sealed under
    // the earlier key would not open with a new one. A fresh key is saved before it is returned,
    // so a failed save leaves nothing sealed under it.
    QByteArray key = co_await storage_.jobs().run([this]() -> Task<QByteArray> {
        std::optional<QByteArray> stored = co_await storage_.getBytes(kStorageKeyEntry);
        if (stored && stored->size() == aead::kKeyLength) co_return *stored;
        if (stored) throw std::runtime_error("session storage key has the wrong length");
        QByteArray fresh = secret::randomBytes(aead::kKeyLength);
        co_await storage_.putBytes(kStorageKeyEntry, fresh);
        co_return fresh;
    });
    secret::Wiper wipeKey(key);
    // Two calls can both find no cipher and load the key; the later one keeps the cipher already
    // set.
    if (!cipher_) cipher_ = std::make_unique<aead::KeyedCipher>(key);
}

QByteArray SessionSealer::nextNonce()
{
    // A draw holds 64 nonces, so the 65th call finds too few bytes left and draws again.
    if (nonceAt_ + aead::kNonceLength > nonces_.size()) {
        nonces_ = secret::randomBytes(aead::kNonceLength * kNoncesPerDraw);
        nonceAt_ = 0;
    }
    QByteArray nonce = nonces_.mid(nonceAt_, aead::kNonceLength);
    nonceAt_ += aead::kNonceLength;
    return nonce;
}

Task<QByteArray> SessionSealer::seal(QByteArray plain, QByteArray context)
{
    if (!cipher_) co_await loadKey();
    const QByteArray nonce = nextNonce();
    const QByteArray sealed = cipher_->encrypt(plain, nonce, context);
    QByteArray out;
    out.reserve(kMagic.size() + nonce.size() + sealed.size());
    out.append(kMagic).append(nonce).append(sealed);
    co_return out;
}

Task<QByteArray> SessionSealer::open(QByteArray stored, QByteArray context)
{
    if (!isSealed(stored)) throw DecryptFailed("stored session data is damaged");
    if (!cipher_) co_await loadKey();
    const QByteArray nonce = stored.mid(kMagic.size(), aead::kNonceLength);
    co_return cipher_->decrypt(stored.mid(kMagic.size() + aead::kNonceLength), nonce, context);
}

Task<QByteArray> SessionSealer::openState(QByteArray stored, QByteArray context)
{
    // Sealed bytes begin with the 'h' of the magic, so they never match here.
    if (stored.startsWith('{')) co_return stored; // written before sealing
    co_return co_await open(std::move(stored), std::move(context));
}

Task<QByteArray> SessionSealer::openMessageKey(QByteArray stored, QByteArray context)
{
    // A sealed 32-byte key also carries magic, nonce and tag, so its length cannot be 32.
    if (stored.size() == kRawMessageKeyLength) co_return stored; // written before sealing
    co_return co_await open(std::move(stored), std::move(context));
}
