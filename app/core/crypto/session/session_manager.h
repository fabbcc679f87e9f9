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
// for two messages that someone could see. A send that goes on from the state this manager
// wrote last does not even wait for its commit: stepsFlushed() then also waits for it, and
// fails when that write found the row changed behind the manager (the step was not written).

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

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class SessionManager {
public:
    // Sends from a session this device started carry the X3DH block this many times.
    static constexpr int64_t kPrekeySends = 5;
    // Sends whose commit may be unsettled at once; the next one waits for the oldest outcome
    // (which also lets a caller that never yields see its frames leave).
    static constexpr uint64_t kUnsettledSends = 16;

    SessionManager(SqlExecutor& db, E2EESecureStorage& storage);

    Task<CiphertextFragment> encryptFor(QByteArray plaintext, PrekeyBundle bundle, QString recipientDeviceId,
                                        QString recipientUserId);
    // The same for a run of messages to one device, in order: the steps after the first known
    // state are taken in memory and written once, in one transaction (one seal of the state).
    Task<std::vector<CiphertextFragment>> encryptManyFor(std::vector<QByteArray> plaintexts, PrekeyBundle bundle,
                                                         QString recipientDeviceId, QString recipientUserId);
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
    // Completes once the steps of every encrypt so far are on disk; fails when one of those
    // still being written then was not written.
    Completer<void> stepsFlushed() { return stepsFlushedFor({}); }
    // The same for the steps of a frame carrying these fragments (its fence, SendFences): fails
    // when one of them was not written; the other encrypts' steps count only as the flush does.
    Completer<void> stepsFlushedFor(const std::vector<CiphertextFragmentWire>& fragments);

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
    // A send whose commit went to the background, not settled yet, and the end of its
    // ciphertext (the AEAD tag, unique per message key) by which its frame is known.
    struct InFlight {
        uint64_t n = 0;
        QByteArray tag;
    };
    // What stepsFlushed() handed out while background sends were unsettled: it waits for
    // `steps`, or with none for every one numbered (after, through].
    struct Fence {
        std::vector<uint64_t> steps;
        uint64_t after = 0;
        uint64_t through = 0;
        Completer<void> done;
        bool covers(uint64_t n) const
        {
            if (steps.empty()) return n > after && n <= through;
            return std::find(steps.begin(), steps.end(), n) != steps.end();
        }
        // Whether a send it waits for is still unsettled (all up to `settled` are settled).
        bool waits(uint64_t settled, const std::deque<InFlight>& inFlight) const
        {
            if (steps.empty()) return through > settled;
            return std::any_of(inFlight.begin(), inFlight.end(), [this](const InFlight& i) { return covers(i.n); });
        }
    };
    struct State {
        PendingRatchetSteps pending;
        QHash<SessionId, Sent> sent;
        int writers = 0;
        std::vector<Completer<void>> waiting;
        // Sends whose commit went to the background, numbered from 1, and up to which all their
        // outcomes came back.
        uint64_t posted = 0;
        uint64_t settled = 0;
        std::deque<InFlight> inFlight;
        std::vector<std::pair<uint64_t, std::exception_ptr>> failed; // settled, unwritten, maybe fenced
        // The last unwritten steps, for a frame that asks for its fence only after they settled.
        std::deque<std::pair<QByteArray, std::exception_ptr>> refused;
        std::vector<Fence> fences;
        std::vector<Completer<void>> settling; // woken by the next outcome
        // Decrypts, sends and saves under way that read or write a session through the
        // database; while one is, a decrypt does not take its step in memory alone.
        int busy = 0;
        SqlExecutor* db = nullptr;
        State() = default;
        State(const State&) = delete;
        State& operator=(const State&) = delete;
        ~State();
        void release();
        void forgetSent(const SessionId& id);
        void forgetAllSent();
        void remember(const SessionId& id, Sent written);
        Completer<void> fence(std::vector<uint64_t> steps);
        // The outcome of background sends first..last (one write): null when their steps were written.
        void settle(uint64_t first, uint64_t last, std::exception_ptr error);
        // Opens fences of written steps once the flush that covers them is done.
        void flushThenOpen(std::vector<Completer<void>> written);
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
    struct BusyTurn {
        explicit BusyTurn(std::shared_ptr<State> s) : state(std::move(s)) { state->busy += 1; }
        ~BusyTurn() { state->busy -= 1; }
        BusyTurn(const BusyTurn&) = delete;
        BusyTurn& operator=(const BusyTurn&) = delete;
        std::shared_ptr<State> state;
    };
    using Step = PendingRatchetSteps::Step;
    static const SessionId& sentKey(const SessionId& id) { return id; }
    // One send's step from `state`; `bootstrap` is the block the fragment carries, if any.
    static CiphertextFragment sendStep(const QByteArray& plaintext, const RatchetState& state,
                                       std::optional<X3DHBootstrap> bootstrap, const QString& recipientDeviceId,
                                       RatchetState& after);

    // A send from the state this manager wrote last whose commit goes to the background;
    // nothing when that does not apply (nothing remembered, unsaved receive steps that left the
    // row's receiving chain, a database that cannot watch its rows).
    // The sends of plaintexts[from…] in one step each and one write of the last state.
    Task<std::optional<std::vector<CiphertextFragment>>> sendInBackground(const std::vector<QByteArray>& plaintexts,
                                                                          size_t from, const SessionId& id,
                                                                          const QString& recipientDeviceId);
    // Background sends first..last share one write.
    static Task<void> settleInBackground(std::weak_ptr<State> state, uint64_t first, uint64_t last, SessionId id,
                                         Completer<ExecResult> write);
    // Rows written behind this manager since the last look: every remembered state is stale.
    void noticeWritesBehind();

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
    // A deferred decrypt that needs nothing from the database: the next message of the chain
    // the newest known state (unsaved steps, or the state this manager wrote last) receives on.
    // Nothing when the decrypt must go through a transaction instead.
    std::optional<QByteArray> openInMemory(const CiphertextFragment& fragment, const SessionId& id,
                                           const PlaintextCheck& accept, std::optional<Step>& step);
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
    SqlExecutor::WriteCount writesBehind_; // of the sessions rows, by others than this manager
    uint64_t writesSeen_ = 0;
    SendFences::Registration fence_;
};
