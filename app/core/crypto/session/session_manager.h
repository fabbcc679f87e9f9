#pragma once
// The per-device ratchet sessions of the signed-in user: encrypts for one device of a peer
// (starting a session by X3DH on first contact) and decrypts a fragment from one device
// (starting a responder session from its X3DH block). Each call is one database transaction.
// A decrypt may leave its step unsaved, to be saved with the message it opened
// (planSaveWithMessages); later calls see every unsaved step.
//
// An encrypt's commit does not wait for the disk: the ciphertext it returns must not leave the
// process before stepsFlushed() (registered with SendFences, which the realtime client awaits
// for every encrypted frame). A crash of the application loses no committed step; a power cut
// may lose the last ones, but none of their ciphertexts left, so no message key is ever used
// for two messages that someone could see.

#include "app/core/crypto/keys/identity_key.h"
#include "app/core/crypto/ratchet/ratchet_state.h"
#include "app/core/crypto/registry/prekey_bundle.h"
#include "app/core/crypto/session/ciphertext_fragment.h"
#include "app/core/crypto/session/pending_ratchet_steps.h"
#include "app/core/crypto/session/session_sealer.h"
#include "app/core/crypto/session/session_store.h"

#include "app/core/network/hub/ratchet_step_ref.h"
#include "app/core/network/ws/send_fence.h"
#include "platform/async/completer.h"
#include "platform/sqlite/sql_write_plan.h"

#include <QHash>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class SessionManager {
public:
    // Sends from a session this device started carry the X3DH block this many times.
    static constexpr int64_t kPrekeySends = 5;

    SessionManager(SqlExecutor& db, E2EESecureStorage& storage);

    Task<CiphertextFragment> encryptFor(QByteArray plaintext, PrekeyBundle bundle, QString recipientDeviceId,
                                        QString recipientUserId);
    // Checks an opened plaintext before its step is kept; throwing refuses it.
    using PlaintextCheck = std::function<void(const QByteArray& plaintext)>;
    // When a decrypt's step reaches the disk: in its own transaction, or with its message.
    enum class StepSave { now, withMessage };

    // DecryptFailed, AeadTagMismatch or another error when the fragment cannot be opened.
    // `accept` runs inside the step's transaction: a refused plaintext leaves the session and
    // the one-time prekey as they were, so the same fragment opens again when it comes back.
    // With StepSave::withMessage nothing is written: the step waits for planSaveWithMessages.
    Task<QByteArray> decryptFromFragment(CiphertextFragment fragment, QString senderDeviceId, QString senderUserId,
                                         PlaintextCheck accept = {}, StepSave save = StepSave::now);

    // Statements that save the unsaved steps of these messages, to run in the transaction that
    // stores the messages; an earlier unsaved step of the same session is saved with them and its
    // message key kept on disk until its own message is stored. One plan is open at a time, and
    // encrypts wait for it to settle (and it for them).
    Task<SqlWritePlan> planSaveWithMessages(std::vector<RatchetStepRef> steps);
    size_t unsavedSteps(const SessionId& id) const { return state_->pending.unsavedCount(id); }

    IdentityKey& identityKey() { return identity_; }
    // Completes once the steps of every encrypt so far are on disk.
    Completer<void> stepsFlushed() { return db_.flushed(); }

private:
    // Writers of a session's saved state take turns: an open plan (until it settles), an
    // encrypt and a save of unsaved steps. A state planned from memory must not land after a
    // newer one written meanwhile.
    // A session's state as this manager last wrote it (a send, a saved receive step), with the
    // row's bytes as written: the next send starts from it instead of reading the row, and
    // writes only while the row still holds those bytes; a decrypt that reads those bytes takes
    // it instead of opening and decoding them (a row changed or removed behind the manager, by
    // any path, sends both back to the row).
    struct Sent {
        RatchetState state;
        QByteArray sealed;
    };
    struct State {
        PendingRatchetSteps pending;
        QHash<QString, Sent> sent; // by sentKey
        int writers = 0;
        std::vector<Completer<void>> waiting;
        State() = default;
        State(const State&) = delete;
        State& operator=(const State&) = delete;
        ~State();
        void release();
        void forgetSent(const SessionId& id);
        void remember(const SessionId& id, Sent written);
    };
    // Weak: a plan outliving its manager releases nothing.
    struct WriterTurn {
        explicit WriterTurn(const std::shared_ptr<State>& s) : state(s) { s->writers += 1; }
        ~WriterTurn()
        {
            if (const auto s = state.lock()) s->release();
        }
        WriterTurn(const WriterTurn&) = delete;
        WriterTurn& operator=(const WriterTurn&) = delete;
        std::weak_ptr<State> state;
    };
    using Step = PendingRatchetSteps::Step;
    static QString sentKey(const SessionId& id) { return id.peerUserId + QChar(0) + id.peerDeviceId; }
    // One send's step from `state`; `bootstrap` is the block the fragment carries, if any.
    static CiphertextFragment sendStep(const QByteArray& plaintext, const RatchetState& state,
                                       std::optional<X3DHBootstrap> bootstrap, const QString& recipientDeviceId,
                                       RatchetState& after);

    // The state of a row read as `stored`.
    Task<RatchetState> rowState(SessionStore& store, const SessionId& id, QByteArray stored);
    // Waits until no other writer holds a turn.
    Task<void> untilNoWriter();
    // Keeps every unsaved step of the session: their derived keys and their own message keys,
    // and with `withState` the newest of their states (set in `written` with its row's bytes).
    Task<std::vector<SqlStatement>> parkStatements(const std::vector<Step>& unsaved, bool withState,
                                                   std::optional<Sent>* written = nullptr);
    // Saves every unsaved step of the session in a transaction of its own, all parked.
    Task<void> saveUnsaved(SessionId id);
    void consumePrekeys(std::vector<int> keyIds);
    // A kept key for a message: taken out now, or with `deferred` only looked up (through the
    // unsaved steps first).
    Task<std::optional<QByteArray>> takeKeptKey(SessionStore& store, const SessionId& id, const QString& chainKeyId,
                                                int64_t n, bool deferred);
    // `usedOpkId` is set when the bootstrap took a one-time prekey, removed only once the step commits.
    Task<RatchetState> bootstrapResponderState(const X3DHBootstrap& bootstrap, std::optional<int>& usedOpkId);
    // The keys first seen for a peer device, kept from then on; PeerKeyChanged when a bundle
    // names another identity key or drops or replaces the signing key.
    static Task<void> checkPinnedKeys(SqlExecutor& tx, const SessionId& id, const PrekeyBundle& bundle);
    static Task<QByteArray> liveDecryptAndPersist(SessionStore& store, const SessionId& id, const CiphertextFragment& f,
                                                  const RatchetState& state, std::optional<Sent>& written);
    // The same step, recorded in `step` instead of written.
    static QByteArray liveDecryptDeferred(const SessionId& id, const CiphertextFragment& f, const RatchetState& state,
                                          std::optional<Step>& step);
    static RatchetState initiatorState(const X25519KeyPair& identity, const PrekeyBundle& bundle, X3DHBootstrap& bootstrap);

    SqlExecutor& db_;
    E2EESecureStorage& storage_;
    SessionSealer sealer_;
    SessionStore store_;
    IdentityKey identity_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    SendFences::Registration fence_;
};
