#pragma once
// The per-device ratchet sessions of the signed-in user: encrypts for one device of a peer
// (starting a session by X3DH on first contact) and decrypts a fragment from one device
// (starting a responder session from its X3DH block). Each call is one database transaction.

#include "app/core/crypto/keys/identity_key.h"
#include "app/core/crypto/ratchet/ratchet_state.h"
#include "app/core/crypto/registry/prekey_bundle.h"
#include "app/core/crypto/session/ciphertext_fragment.h"
#include "app/core/crypto/session/session_sealer.h"
#include "app/core/crypto/session/session_store.h"

#include <functional>
#include <optional>

class SessionManager {
public:
    // Sends from a session this device started carry the X3DH block this many times.
    static constexpr int64_t kPrekeySends = 5;

    SessionManager(SqlExecutor& db, E2EESecureStorage& storage);

    Task<CiphertextFragment> encryptFor(QByteArray plaintext, PrekeyBundle bundle, QString recipientDeviceId,
                                        QString recipientUserId);
    // Checks an opened plaintext before its step is kept; throwing refuses it.
    using PlaintextCheck = std::function<void(const QByteArray& plaintext)>;

    // DecryptFailed, AeadTagMismatch or another error when the fragment cannot be opened.
    // `accept` runs inside the step's transaction: a refused plaintext leaves the session and
    // the one-time prekey as they were, so the same fragment opens again when it comes back.
    Task<QByteArray> decryptFromFragment(CiphertextFragment fragment, QString senderDeviceId, QString senderUserId,
                                         PlaintextCheck accept = {});

    IdentityKey& identityKey() { return identity_; }

private:
    // `usedOpkId` is set when the bootstrap took a one-time prekey, removed only once the step commits.
    Task<RatchetState> bootstrapResponderState(const X3DHBootstrap& bootstrap, std::optional<int>& usedOpkId);
    // The keys first seen for a peer device, kept from then on; PeerKeyChanged when a bundle
    // names another identity key or drops or replaces the signing key.
    static Task<void> checkPinnedKeys(SqlExecutor& tx, const SessionId& id, const PrekeyBundle& bundle);
    static Task<QByteArray> liveDecryptAndPersist(SessionStore& store, const SessionId& id, const CiphertextFragment& f,
                                                  const RatchetState& state);
    static RatchetState initiatorState(const X25519KeyPair& identity, const PrekeyBundle& bundle, X3DHBootstrap& bootstrap);

    SqlExecutor& db_;
    E2EESecureStorage& storage_;
    SessionSealer sealer_;
    SessionStore store_;
    IdentityKey identity_;
};
