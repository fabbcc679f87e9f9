#include "app/core/crypto/session/session_sealer.h"

#include "app/core/crypto/crypto_errors.h"
#include "app/core/crypto/primitives/aead.h"
#include "app/core/crypto/primitives/secret_bytes.h"

namespace {
const QByteArray kMagic = QByteArrayLiteral("hse1");
constexpr int kRawMessageKeyLength = 32;
} // namespace

SessionSealer::~SessionSealer() { secret::wipe(key_); }

bool SessionSealer::isSealed(const QByteArray& stored)
{
    return stored.size() >= kMagic.size() + aead::kNonceLength + aead::kTagLength && stored.startsWith(kMagic);
}

Task<QByteArray> SessionSealer::storageKey()
{
    if (!key_.isEmpty()) co_return QByteArray(key_);
    QByteArray key = co_await storage_.jobs().run([this]() -> Task<QByteArray> {
        std::optional<QByteArray> stored = co_await storage_.getBytes(kStorageKeyEntry);
        if (stored && stored->size() == aead::kKeyLength) co_return *stored;
        if (stored) throw std::runtime_error("session storage key has the wrong length");
        QByteArray fresh = secret::randomBytes(aead::kKeyLength);
        co_await storage_.putBytes(kStorageKeyEntry, fresh);
        co_return fresh;
    });
    key_ = key;
    co_return key;
}

Task<QByteArray> SessionSealer::seal(QByteArray plain, QByteArray context)
{
    const QByteArray key = co_await storageKey();
    const QByteArray nonce = secret::randomBytes(aead::kNonceLength);
    co_return kMagic + nonce + aead::encrypt(plain, key, nonce, context);
}

Task<QByteArray> SessionSealer::open(QByteArray stored, QByteArray context)
{
    if (!isSealed(stored)) throw DecryptFailed("stored session data is damaged");
    const QByteArray key = co_await storageKey();
    const QByteArray nonce = stored.mid(kMagic.size(), aead::kNonceLength);
    co_return aead::decrypt(stored.mid(kMagic.size() + aead::kNonceLength), key, nonce, context);
}

Task<QByteArray> SessionSealer::openState(QByteArray stored, QByteArray context)
{
    if (stored.startsWith('{')) co_return stored; // written before sealing
    co_return co_await open(std::move(stored), std::move(context));
}

Task<QByteArray> SessionSealer::openMessageKey(QByteArray stored, QByteArray context)
{
    if (stored.size() == kRawMessageKeyLength) co_return stored; // written before sealing
    co_return co_await open(std::move(stored), std::move(context));
}
