/*
 * Creates, stores and loads the signed prekey, and keeps the Ed25519 pair that signs it. Each
 * public method is one job on the storage's chain, so inside it only helpers that start no job are
 * called. generate() signs the new public key with the signer's seed and stores the record as
 * separate entries, which load() puts together again.
 */
#include "app/core/crypto/keys/signed_prekey.h"

#include "app/core/crypto/primitives/secret_bytes.h"
#include "platform/time/clock.h"

Task<Ed25519KeyPair> SignedPrekey::getOrGenerateSigner()
{
    std::optional<QByteArray> priv = co_await storage_.getBytes("ik.ed.priv");
    std::optional<QByteArray> pub = co_await storage_.getBytes("ik.ed.pub");
    // One half alone counts as missing; both are then overwritten, so that they belong together.
    if (priv && pub) co_return Ed25519KeyPair{*priv, *pub};
    Ed25519KeyPair pair = ed25519::generateKeyPair();
    co_await storage_.putBytes("ik.ed.priv", pair.privateKey);
    co_await storage_.putBytes("ik.ed.pub", pair.publicKey);
    co_return pair;
}

Task<SignedPrekeyRecord> SignedPrekey::generate()
{
    co_return co_await storage_.jobs().run([this]() -> Task<SignedPrekeyRecord> {
        // The result is dropped: the call only makes sure that an identity key is stored before
        // the prekey is made.
        co_await identity_.getOrGenerateOnChain();
        Ed25519KeyPair signer = co_await getOrGenerateSigner();
        // Declared after signer, so it goes out of scope first, while the seed it was given still
        // exists.
        secret::Wiper wipeSeed(signer.privateKey);
        X25519KeyPair pair = x25519::generateKeyPair();
        SignedPrekeyRecord record{1, pair.publicKey, pair.privateKey, ed25519::sign(pair.publicKey, signer.privateKey)};
        const int64_t createdAt = Clock::current().nowMs();
        co_await storage_.putBytes("spk.1.priv", record.privateKey);
        co_await storage_.putBytes("spk.1.pub", record.publicKey);
        co_await storage_.putBytes("spk.1.sig", record.signature);
        Json created;
        created["created_at"] = createdAt;
        // Written last. load() needs this entry too, so a first generation cut short by a failed
        // write loads as none.
        co_await storage_.putJson("spk.1.created_at", created);
        co_return record;
    });
}

Task<std::optional<SignedPrekeyRecord>> SignedPrekey::load()
{
    co_return co_await storage_.jobs().run([this]() -> Task<std::optional<SignedPrekeyRecord>> {
        std::optional<QByteArray> priv = co_await storage_.getBytes("spk.1.priv");
        std::optional<QByteArray> pub = co_await storage_.getBytes("spk.1.pub");
        std::optional<QByteArray> sig = co_await storage_.getBytes("spk.1.sig");
        std::optional<Json> created = co_await storage_.getJson("spk.1.created_at");
        std::optional<QByteArray> signerPub = co_await storage_.getBytes("ik.ed.pub");
        if (!priv || !pub || !sig || !created || !signerPub) co_return std::nullopt;
        // The time is only checked, not returned. An object without an integer here throws instead
        // of counting as no prekey.
        const auto it = created->find("created_at");
        if (it == created->end() || !it->is_number_integer())
            throw json::JsonTypeError("created_at", "integer", it == created->end() ? "null" : it->type_name());
        co_return SignedPrekeyRecord{1, *pub, *priv, *sig};
    });
}

Task<QByteArray> SignedPrekey::signingPublicKey()
{
    co_return co_await storage_.jobs().run([this]() -> Task<QByteArray> {
        Ed25519KeyPair signer = co_await getOrGenerateSigner();
        secret::wipe(signer.privateKey);
        co_return signer.publicKey;
    });
}
