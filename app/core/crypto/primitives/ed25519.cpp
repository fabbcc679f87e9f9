/*
 * Makes Ed25519 keys, signs and verifies through OpenSSL, building a key object from the raw bytes
 * for each call. sign() and publicKeyOf() throw on a seed of the wrong length, while verify()
 * returns false for malformed input and throws only when its context cannot be set up.
 */
#include "app/core/crypto/primitives/ed25519.h"

#include "app/core/crypto/primitives/raw_key.h"

using namespace cryptoimpl;

namespace ed25519 {
namespace {
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
// Gives an empty message a valid address; it is passed with length 0, so the byte is not read.
const unsigned char kEmpty[1] = {0};
const unsigned char* msgPtr(const QByteArray& m) { return m.isEmpty() ? kEmpty : u8(m); }
} // namespace

Ed25519KeyPair generateKeyPair()
{
    Pkey key = generate(EVP_PKEY_ED25519);
    return {rawPrivate(key.get()), rawPublic(key.get())};
}

QByteArray sign(const QByteArray& message, const QByteArray& privateKeySeed)
{
    Pkey key = privateKey(EVP_PKEY_ED25519, privateKeySeed);
    MdCtx ctx(EVP_MD_CTX_new());
    // The digest argument is null because Ed25519 does its own hashing and OpenSSL accepts no
    // separate digest for it.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) fail("Ed25519 sign init");
    QByteArray sig(64, Qt::Uninitialized);
    size_t len = 64;
    if (EVP_DigestSign(ctx.get(), u8(sig), &len, msgPtr(message), size_t(message.size())) != 1 || len != 64)
        fail("Ed25519 sign");
    return sig;
}

bool verify(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKeyBytes)
{
    if (signature.size() != 64 || publicKeyBytes.size() != 32) return false;
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, u8(publicKeyBytes), 32));
    if (!key) {
        ERR_clear_error();
        return false;
    }
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) fail("Ed25519 verify init");
    // The call can also return a negative value on error, so only exactly 1 counts as valid.
    const bool ok = EVP_DigestVerify(ctx.get(), u8(signature), 64, msgPtr(message), size_t(message.size())) == 1;
    ERR_clear_error();
    return ok;
}

QByteArray publicKeyOf(const QByteArray& privateKeySeed)
{
    Pkey key = privateKey(EVP_PKEY_ED25519, privateKeySeed);
    return rawPublic(key.get());
}

} // namespace ed25519
