#include "app/core/crypto/session/session_manager.h"

#include "app/core/crypto/base64.h"
#include "app/core/crypto/crypto_errors.h"
#include "app/core/crypto/keys/one_time_prekey.h"
#include "app/core/crypto/keys/signed_prekey.h"
#include "app/core/crypto/primitives/ed25519.h"
#include "app/core/crypto/primitives/secret_bytes.h"
#include "app/core/crypto/ratchet/ratchet_decryptor.h"
#include "app/core/crypto/ratchet/ratchet_encryptor.h"
#include "app/core/crypto/x3dh/x3dh.h"

#include "platform/time/clock.h"

#include <QString>

namespace {

// A bundle that names its signing key must prove its signed prekey with it.
void checkSignedPrekey(const PrekeyBundle& bundle)
{
    if (!bundle.signingKey) return;
    if (!ed25519::verify(bundle.signedPrekeyPublicKey, bundle.signedPrekeySignature, *bundle.signingKey))
        throw BundleSignatureInvalid("signed prekey signature does not verify for device " + bundle.deviceId);
}

QString jsonText(const Json& j) { return QString::fromStdString(j.dump()); }

const QString kCreatePins = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS peer_device_keys (peer_user_id TEXT NOT NULL, peer_device_id TEXT NOT NULL, "
    "identity_key BLOB NOT NULL, signing_key BLOB, first_seen_at INTEGER NOT NULL, "
    "PRIMARY KEY (peer_user_id, peer_device_id))");

} // namespace

SessionManager::SessionManager(SqlExecutor& db, E2EESecureStorage& storage)
    : db_(db), storage_(storage), sealer_(storage), store_(db, sealer_), identity_(storage)
{
}

RatchetState SessionManager::initiatorState(const X25519KeyPair& identity, const PrekeyBundle& bundle,
                                            X3DHBootstrap& bootstrap)
{
    std::optional<QByteArray> opk;
    if (bundle.oneTimePrekey) opk = bundle.oneTimePrekey->publicKey;
    X3DHInitiatorResult x3dh = X3DHInitiator::initiate(identity.privateKey, identity.publicKey, bundle.identityKey, opk,
                                                       bundle.signedPrekeyPublicKey);
    bootstrap.senderIdentityKey = identity.publicKey;
    bootstrap.senderEphemeralKey = x3dh.ephemeralPublicKey;
    bootstrap.usedSpkId = bundle.signedPrekeyId;
    if (bundle.oneTimePrekey) bootstrap.usedOpkId = bundle.oneTimePrekey->keyId;

    RatchetState s;
    s.peerRatchetPublicKey = bundle.signedPrekeyPublicKey;
    s.rootKey = x3dh.sharedSecret;
    s.associatedData = x3dh.associatedData;
    s.cachedX3dh = jsonText(bootstrap.toJson());
    secret::wipe(x3dh.sharedSecret);
    return s;
}

Task<CiphertextFragment> SessionManager::encryptFor(QByteArray plaintext, PrekeyBundle bundle, QString recipientDeviceId,
                                                    QString recipientUserId)
{
    auto body = [&](Tx& tx) -> Task<CiphertextFragment> {
        SessionStore store = store_.in(tx);
        const SessionId id{recipientUserId, recipientDeviceId};
        std::optional<QByteArray> stored = co_await store.loadSessionState(id);
        RatchetState state;
        std::optional<X3DHBootstrap> bootstrap;
        if (!stored) {
            checkSignedPrekey(bundle);
            co_await checkPinnedKeys(tx, id, bundle);
            X25519KeyPair identity = co_await identity_.getOrGenerate();
            secret::Wiper wipeIdentity(identity.privateKey);
            X3DHBootstrap fresh;
            state = initiatorState(identity, bundle, fresh);
            bootstrap = fresh;
        } else {
            state = RatchetState::deserialize(*stored);
            if (state.cachedX3dh && state.sentSincePrekey < kPrekeySends)
                bootstrap = X3DHBootstrap::fromJson(json::parse(state.cachedX3dh->toStdString()));
        }
        RatchetEncryptResult result = RatchetEncryptor::encrypt(plaintext, state);
        result.state.sentSincePrekey = state.sentSincePrekey + 1;
        co_await store.saveSessionState(id, result.state.serialize());

        CiphertextFragment fragment;
        fragment.deviceId = recipientDeviceId;
        fragment.type = bootstrap ? CiphertextFragment::kPrekey : CiphertextFragment::kMsg;
        fragment.x3dh = bootstrap;
        fragment.header = {result.header.ratchetKey, result.header.pn, result.header.n};
        fragment.ciphertext = result.ciphertext;
        co_return fragment;
    };
    co_return co_await db_.transaction(body);
}

Task<void> SessionManager::checkPinnedKeys(SqlExecutor& tx, const SessionId& id, const PrekeyBundle& bundle)
{
    co_await tx.execute(kCreatePins);
    std::vector<SqlValue> key{id.peerUserId, id.peerDeviceId};
    const std::vector<SqlRow> rows = co_await tx.select(
        QStringLiteral("SELECT identity_key, signing_key FROM peer_device_keys WHERE peer_user_id = ? AND peer_device_id = ?"),
        key);
    if (rows.empty()) {
        std::vector<SqlValue> pin = key;
        pin.emplace_back(bundle.identityKey);
        pin.push_back(bundle.signingKey ? SqlValue(*bundle.signingKey) : SqlValue());
        pin.emplace_back(Clock::current().nowMs());
        co_await tx.execute(QStringLiteral("INSERT INTO peer_device_keys (peer_user_id, peer_device_id, identity_key, "
                                           "signing_key, first_seen_at) VALUES (?, ?, ?, ?, ?)"),
                            std::move(pin));
        co_return;
    }
    const QByteArray identity = rows.front().read<QByteArray>(QStringLiteral("identity_key"));
    const std::optional<QByteArray> signing = rows.front().readNullable<QByteArray>(QStringLiteral("signing_key"));
    if (identity != bundle.identityKey) throw PeerKeyChanged(id.peerUserId, id.peerDeviceId, "identity key changed");
    if (signing && !bundle.signingKey) throw PeerKeyChanged(id.peerUserId, id.peerDeviceId, "signing key dropped");
    if (signing && *signing != *bundle.signingKey) throw PeerKeyChanged(id.peerUserId, id.peerDeviceId, "signing key changed");
    if (!signing && bundle.signingKey) {
        // A device that first published without a signing key has added one: hold it to that.
        std::vector<SqlValue> update{*bundle.signingKey};
        update.insert(update.end(), key.begin(), key.end());
        co_await tx.execute(
            QStringLiteral("UPDATE peer_device_keys SET signing_key = ? WHERE peer_user_id = ? AND peer_device_id = ?"),
            std::move(update));
    }
}

Task<QByteArray> SessionManager::decryptFromFragment(CiphertextFragment fragment, QString senderDeviceId,
                                                     QString senderUserId, PlaintextCheck accept)
{
    std::optional<int> usedOpkId;
    auto opened = [&accept](QByteArray plaintext) {
        if (accept) accept(plaintext);
        return plaintext;
    };
    auto body = [&](Tx& tx) -> Task<QByteArray> {
        SessionStore store = store_.in(tx);
        const SessionId id{senderUserId, senderDeviceId};
        const bool canBootstrap = fragment.isPrekey() && fragment.x3dh.has_value();
        std::optional<QByteArray> stored = co_await store.loadSessionState(id);
        if (!stored) {
            if (!canBootstrap) throw DecryptFailed("msg-type fragment with no local session");
            RatchetState fresh = co_await bootstrapResponderState(*fragment.x3dh, usedOpkId);
            co_return opened(co_await liveDecryptAndPersist(store, id, fragment, fresh));
        }
        const RatchetState state = RatchetState::deserialize(*stored);
        const RatchetHeaderBytes header = fragment.header.bytes();
        const QString chainKeyId = b64::encode(header.ratchetKey);
        const bool currentChain = header.ratchetKey == state.peerRatchetPublicKey && !state.peerRatchetPublicKey.isEmpty();

        if (currentChain && header.n < state.receivingCount) {
            std::optional<QByteArray> key = co_await store.popSkippedKey(chainKeyId, id, header.n);
            if (!key) throw DecryptFailed("skipped-key cache miss");
            secret::Wiper wipeKey(*key);
            co_return opened(RatchetDecryptor::decryptUsingSkippedKey(fragment.ciphertext, header, *key, state).plaintext);
        }
        if (!currentChain) {
            std::optional<QByteArray> key = co_await store.popSkippedKey(chainKeyId, id, header.n);
            if (key) {
                secret::Wiper wipeKey(*key);
                co_return opened(RatchetDecryptor::decryptUsingSkippedKey(fragment.ciphertext, header, *key, state).plaintext);
            }
        }
        try {
            co_return opened(co_await liveDecryptAndPersist(store, id, fragment, state));
        } catch (const AeadTagMismatch&) {
            // The peer may have started over; a re-sent copy of the bootstrap that began this
            // session is only a duplicate and must not replace it.
            const bool sameBootstrap = canBootstrap && state.bootstrapEphemeralKey
                                    && *state.bootstrapEphemeralKey == fragment.x3dh->senderEphemeralKey;
            if (!canBootstrap || sameBootstrap) throw;
        }
        RatchetState fresh = co_await bootstrapResponderState(*fragment.x3dh, usedOpkId);
        co_return opened(co_await liveDecryptAndPersist(store, id, fragment, fresh));
    };
    QByteArray plaintext = co_await db_.transaction(body);
    if (usedOpkId) {
        // After the commit: a step that was refused or rolled back still needs its key next time.
        OneTimePrekey pool(storage_);
        co_await pool.consume(*usedOpkId);
    }
    co_return plaintext;
}

Task<RatchetState> SessionManager::bootstrapResponderState(const X3DHBootstrap& bootstrap, std::optional<int>& usedOpkId)
{
    X25519KeyPair identity = co_await identity_.getOrGenerate();
    secret::Wiper wipeIdentity(identity.privateKey);
    SignedPrekey signedPrekey(storage_, identity_);
    std::optional<SignedPrekeyRecord> spk = co_await signedPrekey.load();
    if (!spk) throw DecryptFailed("local SPK missing — Beta toggle off?");
    std::optional<QByteArray> opkPrivate;
    if (bootstrap.usedOpkId) {
        OneTimePrekey pool(storage_);
        std::optional<OneTimePrekeyRecord> opk = co_await pool.find(*bootstrap.usedOpkId);
        if (!opk) throw DecryptFailed("referenced OPK missing locally");
        opkPrivate = opk->privateKey;
        usedOpkId = opk->keyId;
    }
    X3DHResponderResult x3dh = X3DHResponder::respond(identity.privateKey, identity.publicKey, opkPrivate,
                                                      bootstrap.senderEphemeralKey, bootstrap.senderIdentityKey,
                                                      spk->privateKey);
    if (opkPrivate) secret::wipe(*opkPrivate);
    RatchetState s;
    s.ownRatchetPrivateKey = spk->privateKey;
    s.ownRatchetPublicKey = spk->publicKey;
    s.rootKey = x3dh.sharedSecret;
    s.associatedData = x3dh.associatedData;
    s.bootstrapEphemeralKey = bootstrap.senderEphemeralKey;
    co_return s;
}

Task<QByteArray> SessionManager::liveDecryptAndPersist(SessionStore& store, const SessionId& id,
                                                       const CiphertextFragment& f, const RatchetState& state)
{
    RatchetDecryptResult result = RatchetDecryptor::decrypt(f.ciphertext, f.header.bytes(), state);
    co_await store.saveSessionState(id, result.state.serialize());
    for (SkippedKeyEntry& entry : result.skipped) {
        co_await store.saveSkippedKey(b64::encode(entry.chainKeyId), id, entry.messageIndex, entry.messageKey);
        secret::wipe(entry.messageKey);
    }
    co_await store.touch(id);
    co_return result.plaintext;
}
