/*
 * Checks a file on disk against a detached Ed25519 signature. The key is first normalised to raw
 * bytes, then the file is mapped and passed to OpenSSL in a single call. Each failing step returns
 * its own reason, so only a completed match gives none.
 */
#include "app/features/app_update/logic/update_signature.h"

#include <QFile>

#include <openssl/evp.h>

#include <memory>

QByteArray decodeUpdatePublicKey(const QByteArray& key)
{
    // Tested before trimming, since a raw key may begin or end with a byte that looks like
    // whitespace.
    if (key.size() == 32) return key;
    const QByteArray trimmed = key.trimmed();
    if (trimmed.size() != 64) return {};
    // QByteArray::fromHex skips characters that are not hex, so without this test a damaged key
    // would decode to a shorter one.
    for (char c : trimmed)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
    return QByteArray::fromHex(trimmed);
}

std::optional<QString> verifyUpdateSignature(const QString& filePath, const QByteArray& signature,
                                             const QByteArray& publicKey)
{
    const QByteArray raw = decodeUpdatePublicKey(publicKey);
    if (raw.isEmpty()) return QStringLiteral("no publisher key");
    if (signature.size() != 64) return QStringLiteral("signature is not 64 bytes");
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("cannot read the download: ") + file.errorString();
    const qint64 size = file.size();
    // Ed25519 signs the whole message at once; a mapping keeps large files out of the heap.
    const uchar* data = size > 0 ? file.map(0, size) : nullptr;
    if (size > 0 && !data) return QStringLiteral("cannot map the download: ") + file.errorString();
    static const unsigned char emptyMessage = 0;

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(raw.constData()),
                                    static_cast<size_t>(raw.size())),
        &EVP_PKEY_free);
    if (!key) return QStringLiteral("invalid publisher key");
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The digest argument stays null because Ed25519 does its own hashing.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return QStringLiteral("verifier unavailable");
    const int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                                    static_cast<size_t>(signature.size()), data ? data : &emptyMessage,
                                    static_cast<size_t>(size));
    // Only 1 means a match; 0 and negative results are both refused.
    if (ok != 1) return QStringLiteral("signature does not match");
    return std::nullopt;
}
