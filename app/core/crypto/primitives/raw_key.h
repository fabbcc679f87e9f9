/*
 * Converts raw 32-byte keys to OpenSSL key objects and back, for the key type the caller names.
 * Imports check the length first; OpenSSL failures then become std::runtime_error through fail(),
 * and each returned Pkey owns its object.
 */
#pragma once
// Raw 32-byte keys of the Curve25519 family through EVP_PKEY; internal to the primitives.

#include "app/core/crypto/primitives/openssl_util.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace cryptoimpl {

using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;

// The imports below tell OpenSSL 32 whatever the array holds, so they depend on this check to stay
// within it.
inline void requireKeyLength(const QByteArray& key, const char* what)
{
    if (key.size() != 32) throw std::invalid_argument(std::string(what) + " must be 32 bytes");
}

inline Pkey privateKey(int type, const QByteArray& raw)
{
    requireKeyLength(raw, "private key");
    Pkey key(EVP_PKEY_new_raw_private_key(type, nullptr, u8(raw), 32));
    if (!key) fail("raw private key");
    return key;
}

inline Pkey publicKey(int type, const QByteArray& raw)
{
    requireKeyLength(raw, "public key");
    Pkey key(EVP_PKEY_new_raw_public_key(type, nullptr, u8(raw), 32));
    if (!key) fail("raw public key");
    return key;
}

inline Pkey generate(int type)
{
    PkeyCtx ctx(EVP_PKEY_CTX_new_id(type, nullptr));
    // Null makes EVP_PKEY_keygen allocate the key, which the returned Pkey then owns.
    EVP_PKEY* out = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &out) != 1) fail("keygen");
    return Pkey(out);
}

inline QByteArray rawPrivate(EVP_PKEY* key)
{
    QByteArray out(32, Qt::Uninitialized);
    // Goes in as the buffer's size and comes back as the number of bytes written, hence the second
    // check.
    size_t len = 32;
    if (EVP_PKEY_get_raw_private_key(key, u8(out), &len) != 1 || len != 32) fail("raw private key export");
    return out;
}

inline QByteArray rawPublic(EVP_PKEY* key)
{
    QByteArray out(32, Qt::Uninitialized);
    size_t len = 32;
    if (EVP_PKEY_get_raw_public_key(key, u8(out), &len) != 1 || len != 32) fail("raw public key export");
    return out;
}

} // namespace cryptoimpl
