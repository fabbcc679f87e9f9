/*
 * Loads the identity pair or makes and stores a new one, within one storage job so that the reads
 * and both writes stay together.
 */
#include "app/core/crypto/keys/identity_key.h"

Task<X25519KeyPair> IdentityKey::getOrGenerate()
{
    co_return co_await storage_.jobs().run([this]() -> Task<X25519KeyPair> { co_return co_await getOrGenerateOnChain(); });
}

// Starts no job itself, so SignedPrekey can call it from inside one.
Task<X25519KeyPair> IdentityKey::getOrGenerateOnChain()
{
    std::optional<QByteArray> priv = co_await storage_.getBytes("ik.priv");
    std::optional<QByteArray> pub = co_await storage_.getBytes("ik.pub");
    if (priv && pub) co_return X25519KeyPair{*priv, *pub};
    X25519KeyPair pair = x25519::generateKeyPair();
    co_await storage_.putBytes("ik.priv", pair.privateKey);
    co_await storage_.putBytes("ik.pub", pair.publicKey);
    co_return pair;
}
