#include "app/core/crypto/primitives/x25519.h"

#include "app/core/crypto/primitives/raw_key.h"

using namespace cryptoimpl;

namespace x25519 {

X25519KeyPair generateKeyPair()
{
    Pkey key = generate(EVP_PKEY_X25519);
    return {rawPrivate(key.get()), rawPublic(key.get())};
}

QByteArray sharedSecret(const QByteArray& remotePublicKey, const QByteArray& ownPrivateKey)
{
    Pkey own = privateKey(EVP_PKEY_X25519, ownPrivateKey);
    Pkey peer = publicKey(EVP_PKEY_X25519, remotePublicKey);
    PkeyCtx ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1) fail("X25519 derive init");
    // The raw output is what the protocol hashes; a peer key of low order gives all zeros,
    // which OpenSSL refuses. The peer's key is used as given, so that refusal is an error.
    if (EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1) fail("X25519 peer key");
    QByteArray out(32, Qt::Uninitialized);
    size_t len = 32;
    if (EVP_PKEY_derive(ctx.get(), u8(out), &len) != 1 || len != 32) fail("X25519 derive");
    return out;
}

QList<X25519KeyPair> generateKeyPairs(int count)
{
    QList<X25519KeyPair> pairs;
    pairs.reserve(count > 0 ? count : 0);
    for (int i = 0; i < count; ++i) pairs.append(generateKeyPair());
    return pairs;
}

QByteArray publicKeyOf(const QByteArray& privateKeyBytes)
{
    Pkey key = privateKey(EVP_PKEY_X25519, privateKeyBytes);
    return rawPublic(key.get());
}

} // namespace x25519
