/*
 * Encrypts and decrypts fragments per peer device and keeps the ratchet sessions on disk in step
 * with them. A send goes on from the state remembered in memory when it can and settles in the
 * background under a running number; otherwise encryptFor works in a full transaction. Deferred
 * decrypts leave their steps in pending until planSaveWithMessages, saveUnsaved or a send writes
 * them. Writers take turns through untilNoWriter and WriterTurn, and a busy count keeps decrypts
 * off the in-memory path meanwhile. Fences let a frame wait until its steps are committed and
 * flushed.
 */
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

#include "platform/async/fire_and_forget.h"
#include "platform/time/clock.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>

#include <algorithm>

namespace {

// A bundle that names its signing key must prove its signed prekey with it.
void checkSignedPrekey(const PrekeyBundle& bundle)
{
    // A bundle without a signing key passes here. If the device was pinned with one earlier,
    // checkPinnedKeys throws for the missing key.
    if (!bundle.signingKey) return;
    if (!ed25519::verify(bundle.signedPrekeyPublicKey, bundle.signedPrekeySignature, *bundle.signingKey))
        throw BundleSignatureInvalid("signed prekey signature does not verify for device " + bundle.deviceId);
}

QString jsonText(const Json& j) { return QString::fromStdString(j.dump()); }

// One row per peer device, written when the first session with it is begun. signing_key stays NULL
// for a device that published none, and checkPinnedKeys fills it in once the device names one.
const QString kCreatePins = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS peer_device_keys (peer_user_id TEXT NOT NULL, peer_device_id TEXT NOT NULL, "
    "identity_key BLOB NOT NULL, signing_key BLOB, first_seen_at INTEGER NOT NULL, "
    "PRIMARY KEY (peer_user_id, peer_device_id))");

} // namespace

// Registers stepsFlushedFor as a fence, so that code sending a frame can wait for the steps behind
// its fragments without knowing this class. writesBehind_ may be null; sendInBackground and
// openInMemory then give way to the full paths, because a remembered state could not be checked
// against foreign writes.
SessionManager::SessionManager(SqlExecutor& db, E2EESecureStorage& storage)
    : db_(db), storage_(storage), sealer_(storage), store_(db, sealer_), identity_(storage),
      writesBehind_(db.watchWrites(QStringLiteral("sessions"), store_.sessionWrites())),
      fence_(SendFences::add(
          [this](const std::vector<CiphertextFragmentWire>& fragments) { return stepsFlushedFor(fragments); }))
{
    // State outlives a single call and asks for its own flush in flushThenOpen, so it needs the
    // database itself.
    state_->db = &db;
}

namespace {

// The tail of a ciphertext identifies its step: sendInBackground cuts it from the raw bytes and
// wireTag from the base64 text, and both must take the same length for stepsFlushedFor to match
// them.
constexpr qsizetype kTagBytes = 16;
// Tags of steps that were not written are kept up to this number, the oldest leaving first, so
// that a fence asked for after the failure still fails.
constexpr size_t kRefusedKept = 64;

// The last bytes of a wire fragment's ciphertext: its last base64 groups decoded.
QByteArray wireTag(const QString& base64)
{
    // With 16 tag bytes this is 18 / 3 * 4 + 4 = 28 characters, or 7 groups. They decode to 19 to
    // 21 bytes depending on the padding, enough for the tag without decoding a long ciphertext as
    // a whole.
    constexpr qsizetype kChars = (kTagBytes + 2) / 3 * 4 + 4; // whole groups, padding included
    if (base64.size() < kChars) return b64::decode(base64).right(kTagBytes);
    return b64::decode(base64.right(kChars)).right(kTagBytes);
}

// Fails on a later turn of the event loop: a fence handed out complete must have succeeded.
Completer<void> failingSoon(std::exception_ptr error)
{
    Completer<void> done;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [done, error]() mutable { done.completeError(error); }, Qt::QueuedConnection);
    return done;
}

} // namespace

// Three kinds of answer: a plain database flush when nothing relevant is unsettled, an error when
// a fragment's step was refused, or a fence over the steps still in flight. An empty fragment list
// stands for all steps posted so far.
Completer<void> SessionManager::stepsFlushedFor(const std::vector<CiphertextFragmentWire>& fragments)
{
    State& s = *state_;
    if (s.inFlight.empty() && s.refused.empty()) return db_.flushed();
    if (fragments.empty()) {
        if (s.inFlight.empty()) return db_.flushed();
        return s.fence({});
    }
    std::vector<uint64_t> own;
    for (const CiphertextFragmentWire& f : fragments) {
        // A fragment is matched by its tag because the wire form carries no step number. One
        // refused fragment fails the whole answer: its state was never written, so the frame must
        // not go out.
        const QByteArray tag = wireTag(f.ciphertext);
        for (const auto& [refusedTag, error] : s.refused)
            if (refusedTag == tag) return failingSoon(error);
        for (const InFlight& i : s.inFlight)
            if (i.tag == tag) own.push_back(i.n);
    }
    if (own.empty()) return db_.flushed(); // its steps, if any, are committed
    return s.fence(std::move(own));
}

// Drops the remembered states once the write counter has moved. Any of them may differ from its
// row by then, and going on from an old state would use a message number a second time. Call it
// before relying on state_->sent.
void SessionManager::noticeWritesBehind()
{
    if (!writesBehind_) return;
    const uint64_t now = writesBehind_->load(std::memory_order_acquire);
    if (now == writesSeen_) return;
    writesSeen_ = now;
    state_->forgetAllSent();
}

// Sends plaintexts[from..] as one unit from the remembered state and returns before the write is
// confirmed. An empty result means that nothing was sent and the caller has to take another way.
// The caller holds the writer turn, so no other send steps the same state meanwhile.
Task<std::optional<std::vector<CiphertextFragment>>> SessionManager::sendInBackground(
    const std::vector<QByteArray>& plaintexts, size_t from, const SessionId& id, const QString& recipientDeviceId)
{
    const SessionId& key = sentKey(id);
    // Unsaved receive steps along the row's chain commute with the sends: the row takes the
    // sends with its own receive progress, and the steps take the sends' sending side.
    auto applies = [&] {
        // The conditions are asked again after each suspension below, since the remembered state
        // may be forgotten or unsaved steps may begin a new chain while this coroutine waits.
        if (!writesBehind_) return false;
        const auto last = state_->sent.constFind(key);
        if (last == state_->sent.constEnd()) return false;
        return state_->pending.empty() || state_->pending.unsavedCount(id) == 0
            || state_->pending.onlyReceivedSince(id, last->state);
    };
    if (from >= plaintexts.size() || !applies()) co_return std::nullopt;
    const BusyTurn busy(state_);
    // Limits the sends whose outcome is unknown. settle wakes all waiters at once, so the size is
    // looked at again after each wake.
    while (state_->inFlight.size() >= kUnsettledSends) {
        Completer<void> next;
        state_->settling.push_back(next);
        co_await next.future();
    }
    std::optional<Completer<ExecResult>> write;
    std::optional<Sent> written;
    auto body = [&](Tx& tx) -> Task<std::optional<std::vector<CiphertextFragment>>> {
        if (!applies()) co_return std::nullopt; // nothing ran: the transaction leaves no trace
        // A copy, not a reference: the map entry can go away while the state is sealed, and
        // last.sealed is still needed as the guard.
        const Sent last = state_->sent.value(key);
        std::vector<CiphertextFragment> fragments;
        fragments.reserve(plaintexts.size() - from);
        RatchetState at = last.state;
        // Each step starts from the state the one before it left. Three plaintexts give three
        // fragments but one row write, holding the state after the third, so the three are written
        // together or not at all.
        for (size_t i = from; i < plaintexts.size(); ++i) {
            RatchetState after;
            fragments.push_back(sendStep(plaintexts[i], at, std::nullopt, recipientDeviceId, after));
            at = std::move(after);
        }
        QByteArray sealed = co_await store_.in(tx).sealState(id, at.serialize());
        // Sealing suspended. If the state was forgotten meanwhile, writing this one would put back
        // a state that no longer counts.
        if (!applies()) co_return std::nullopt;
        // Guarded by the bytes this manager wrote last: a row changed behind it is left alone.
        write = store_.replaceSealedStateAtCommit(tx, id, sealed, last.sealed);
        written = Sent{std::move(at), std::move(sealed)};
        co_return std::move(fragments);
    };
    std::optional<std::vector<CiphertextFragment>> fragments = co_await db_.transaction(body, CommitFlush::background);
    if (!fragments) co_return std::nullopt;
    // The next send goes on from the last step; if it is not written, neither is that one.
    if (state_->pending.unsavedCount(id) > 0) state_->pending.tookSend(id, written->state);
    // Remembered before the write is confirmed, so the next send can start at once. Its guard is
    // the bytes sealed here, which ties its write to this one.
    state_->remember(id, std::move(*written));
    // The numbers of one call are contiguous, so settleInBackground can report them as a range:
    // with posted at 4, three fragments become 5, 6 and 7. Nothing suspends between the numbering
    // and the start of the settling.
    const uint64_t first = state_->posted + 1;
    for (const CiphertextFragment& f : *fragments)
        state_->inFlight.push_back(InFlight{++state_->posted, f.ciphertext.right(kTagBytes)});
    fireAndForget("e2ee.send_step", settleInBackground(state_, first, state_->posted, id, std::move(*write)));
    co_return fragments;
}

// Waits for the guarded write and passes its outcome to settle. It holds the state weakly, so a
// write still under way does not keep it alive; the destructor has failed the fences by then.
Task<void> SessionManager::settleInBackground(std::weak_ptr<State> weak, uint64_t first, uint64_t last, SessionId id,
                                              Completer<ExecResult> write)
{
    std::exception_ptr error;
    try {
        const auto written = co_await write.future(); // named: see platform/async/task.h
        // The update matches the row only while it holds the expected bytes. No changed row means
        // that the step is not on disk, even though the commit succeeded.
        if (written.changes != 1)
            throw StepNotWritten("the session row changed behind the session manager");
    } catch (...) {
        error = std::current_exception();
    }
    // Handled after the catch block, so success and failure take the same way. On failure the
    // remembered state goes, also when a later send has replaced it, since that one was built on
    // the step that is not on disk. The next send reads the row.
    const std::shared_ptr<State> state = weak.lock();
    if (!state) co_return;
    if (error) state->forgetSent(id);
    state->settle(first, last, error);
}

// With no steps given, the fence covers what is posted but not settled now. With posted at 7 and
// settled at 4 it gets through = 7 and after = 4, so an older failure does not concern it and
// later sends do not hold it up.
Completer<void> SessionManager::State::fence(std::vector<uint64_t> steps)
{
    Fence f;
    f.through = steps.empty() ? posted : *std::max_element(steps.begin(), steps.end());
    f.after = settled;
    f.steps = std::move(steps);
    fences.push_back(f);
    return f.done;
}

// Takes steps first to last out of flight, then answers the fences that no longer wait for
// anything. A fence that covers a failed step gets its error; the others still need a flush before
// they open.
void SessionManager::State::settle(uint64_t first, uint64_t last, std::exception_ptr error)
{
    // Mostly in order; one whose commit was done before its caller left comes first.
    const auto inRange = [first, last](const InFlight& i) { return i.n >= first && i.n <= last; };
    if (error) {
        // A failure is noted twice: by number for the fences that exist now, and by tag for a
        // fence asked for later with the fragment itself.
        for (InFlight& i : inFlight) {
            if (!inRange(i)) continue;
            failed.emplace_back(i.n, error);
            refused.emplace_back(std::move(i.tag), error);
        }
        while (refused.size() > kRefusedKept) refused.pop_front();
    }
    std::erase_if(inFlight, inRange);
    // inFlight is in ascending order, so what lies below its front is settled. With 5, 6 and 7 in
    // flight, settling 6 leaves settled at 4; settling 5 next moves it to 6, as 7 is then the
    // front.
    settled = inFlight.empty() ? posted : inFlight.front().n - 1;
    std::vector<Completer<void>> written;
    std::vector<std::pair<Completer<void>, std::exception_ptr>> notWritten;
    for (auto it = fences.begin(); it != fences.end();) {
        if (it->waits(settled, inFlight)) {
            ++it;
            continue;
        }
        // Looked up only once the fence has stopped waiting, so a failure that settled earlier
        // than the fence's other steps must still be in failed here.
        const auto hit = std::find_if(failed.begin(), failed.end(), [&](const auto& x) { return it->covers(x.first); });
        if (hit != failed.end()) {
            notWritten.emplace_back(it->done, hit->second);
        } else {
            written.push_back(it->done);
        }
        it = fences.erase(it);
    }
    // A failure matters while a fence may cover it.
    uint64_t lowest = last + 1;
    for (const Fence& f : fences)
        lowest = std::min(lowest, f.steps.empty() ? f.after + 1 : *std::min_element(f.steps.begin(), f.steps.end()));
    // With no fence left, last = 6 gives lowest = 7 and the failures up to 6 go. A fence over
    // steps 5 and 9 keeps a failure of 5 until 9 has settled too.
    std::erase_if(failed, [lowest](const auto& x) { return x.first < lowest; });
    // Completed last: what they resume may send again.
    if (!written.empty()) flushThenOpen(std::move(written));
    for (auto& [done, why] : notWritten) done.completeError(why);
    // The list is emptied before anyone is woken: a resumed send may find the limit reached again
    // and add itself anew.
    for (Completer<void>& w : std::exchange(settling, {})) w.complete();
}

// A commit alone may not have reached the disk. The fences open after the flush, and if it fails
// they all get its error, since none of their steps is known to be durable.
void SessionManager::State::flushThenOpen(std::vector<Completer<void>> written)
{
    // Committed, so the flush asked for now covers them.
    Completer<void> flush = db->flushed();
    // The completers are passed as parameters, not captured. The closure is gone at the end of
    // this statement, while the coroutine frame keeps its parameters until it finishes.
    fireAndForget("e2ee.send_fence", [](Completer<void> flush, std::vector<Completer<void>> fences) -> Task<void> {
        std::exception_ptr error;
        try {
            co_await flush.future();
        } catch (...) {
            error = std::current_exception();
        }
        for (Completer<void>& f : fences) {
            if (error) {
                f.completeError(error);
            } else {
                f.complete();
            }
        }
    }(std::move(flush), std::move(written)));
}

// Runs the initiator's half of X3DH and fills bootstrap with what the peer needs to reach the same
// secret. The peer's signed prekey serves as its first ratchet key; bootstrapResponderState sets
// up the matching key pair on the other side.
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
    // Named only if the bundle had one. The responder looks this id up and refuses the bootstrap
    // if it cannot find the key.
    if (bundle.oneTimePrekey) bootstrap.usedOpkId = bundle.oneTimePrekey->keyId;

    RatchetState s;
    s.peerRatchetPublicKey = bundle.signedPrekeyPublicKey;
    s.rootKey = x3dh.sharedSecret;
    s.associatedData = x3dh.associatedData;
    // Kept in the session so that sendStep can repeat the bootstrap on later sends, in case the
    // first fragment is lost or arrives late.
    s.cachedX3dh = jsonText(bootstrap.toJson());
    secret::wipe(x3dh.sharedSecret);
    return s;
}

// Makes one ratchet step without writing anything: the caller must save `after` before the
// fragment leaves, or the same message key could be used again. The state passed in is not
// changed.
CiphertextFragment SessionManager::sendStep(const QByteArray& plaintext, const RatchetState& state,
                                            std::optional<X3DHBootstrap> bootstrap, const QString& recipientDeviceId,
                                            RatchetState& after)
{
    // The bootstrap goes out again while fewer than kPrekeySends sends have been made. The count
    // in the old state decides, so the first send (count 0) is covered and leaves the count at 1.
    if (!bootstrap && state.cachedX3dh && state.sentSincePrekey < kPrekeySends)
        bootstrap = X3DHBootstrap::fromJson(json::parse(state.cachedX3dh->toStdString()));
    RatchetEncryptResult result = RatchetEncryptor::encrypt(plaintext, state);
    result.state.sentSincePrekey = state.sentSincePrekey + 1;
    after = std::move(result.state);
    CiphertextFragment fragment;
    fragment.deviceId = recipientDeviceId;
    fragment.type = bootstrap ? CiphertextFragment::kPrekey : CiphertextFragment::kMsg;
    fragment.x3dh = std::move(bootstrap);
    fragment.header = {result.header.ratchetKey, result.header.pn, result.header.n};
    fragment.ciphertext = std::move(result.ciphertext);
    return fragment;
}

// Tries the background send first. Failing that, it takes the newest state it can find, in this
// order: unsaved receive steps, the remembered state, the row, a new session from the bundle. The
// order matters, as each source may be behind the one before it.
Task<CiphertextFragment> SessionManager::encryptFor(QByteArray plaintext, PrekeyBundle bundle, QString recipientDeviceId,
                                                    QString recipientUserId)
{
    // A plan being written holds the session's saved state: a newer one must not land first.
    co_await untilNoWriter();
    // Taken right after the wait with no suspension in between, so two senders cannot both find
    // the turn free.
    const WriterTurn turn(state_);
    const BusyTurn busy(state_);
    const SessionId id{recipientUserId, recipientDeviceId};
    noticeWritesBehind();
    {
        const std::vector<QByteArray> one{plaintext};
        std::optional<std::vector<CiphertextFragment>> sent = co_await sendInBackground(one, 0, id, recipientDeviceId);
        if (sent) co_return std::move(sent->front());
    }
    const SessionId& key = sentKey(id);
    std::vector<Step> parked;
    std::optional<Sent> written;
    std::optional<Completer<ExecResult>> guarded; // the remembered state's write, done at commit
    // May run a second time if the guarded write finds the row changed, so what it leaves in the
    // outer variables is set again or reset before that.
    auto body = [&](Tx& tx) -> Task<CiphertextFragment> {
        SessionStore store = store_.in(tx);
        std::optional<RatchetState> unsaved = state_->pending.newestState(id);
        RatchetState after;
        std::optional<CiphertextFragment> fragment;
        if (!unsaved) {
            const auto last = state_->sent.constFind(key);
            if (last != state_->sent.constEnd()) {
                const Sent from = *last; // the map may change while the row is written
                CiphertextFragment f = sendStep(plaintext, from.state, std::nullopt, recipientDeviceId, after);
                QByteArray sealed = co_await store.sealState(id, after.serialize());
                // There can be unsaved steps although newestState had none: a step opened with a
                // kept key carries no state. Those steps need their statements too, so the
                // commit-time shortcut is for the case without any.
                if (state_->pending.unsavedCount(id) == 0) {
                    // Nothing else to write: the guarded write goes with the commit (one trip).
                    guarded = store.replaceSealedStateAtCommit(tx, id, sealed, from.sealed);
                    written = Sent{after, std::move(sealed)};
                    co_return std::move(f);
                }
                // The answer is needed inside the transaction here. If the row no longer holds the
                // expected bytes, this step is dropped and the code below goes on from the row
                // itself.
                const bool replaced = co_await store.replaceSealedState(id, sealed, from.sealed); // named: see platform/async/task.h
                if (replaced) {
                    written = Sent{after, std::move(sealed)};
                    fragment = std::move(f);
                } else {
                    state_->forgetSent(id);
                }
            }
        }
        if (!fragment) {
            std::optional<QByteArray> stored;
            if (!unsaved) stored = co_await store.loadSessionState(id);
            RatchetState state;
            std::optional<X3DHBootstrap> bootstrap;
            if (unsaved) {
                state = std::move(*unsaved);
            } else if (!stored) {
                // The bundle is checked and used only when there is no session yet; otherwise it
                // plays no part. The pins are read and written in this transaction, so a first pin
                // is rolled back if the send fails.
                checkSignedPrekey(bundle);
                co_await checkPinnedKeys(tx, id, bundle);
                X25519KeyPair identity = co_await identity_.getOrGenerate();
                secret::Wiper wipeIdentity(identity.privateKey);
                X3DHBootstrap fresh;
                state = initiatorState(identity, bundle, fresh);
                bootstrap = fresh;
            } else {
                state = RatchetState::deserialize(*stored);
            }
            fragment = sendStep(plaintext, state, std::move(bootstrap), recipientDeviceId, after);
            QByteArray sealed = co_await store.sealState(id, after.serialize());
            // No answer needed from here on: the row and the kept keys go with the commit.
            SqlStatement save = store.saveSealedStatement(id, sealed);
            tx.executeAtCommit(std::move(save.sql), std::move(save.args));
            written = Sent{after, std::move(sealed)};
        }
        // The state written holds every unsaved receive step: their messages keep their keys.
        parked = state_->pending.unsavedOf(id);
        if (!parked.empty()) {
            // No state among these statements, as the one saved above is newer than all of these
            // steps. Only their message keys are still to be kept.
            std::vector<SqlStatement> keep = co_await parkStatements(parked, false);
            for (SqlStatement& k : keep) tx.executeAtCommit(std::move(k.sql), std::move(k.args));
        }
        co_return std::move(*fragment);
    };
    // Deferred: the frame waits for the flush instead (stepsFlushed), shared by a burst's sends.
    std::optional<CiphertextFragment> fragment;
    try {
        Task<CiphertextFragment> run = db_.transaction(body, CommitFlush::deferred);
        fragment = co_await run;
        if (guarded) {
            // The outcome of the guarded write is known only after the commit, hence the check out
            // here rather than in the body.
            const ExecResult replaced = co_await guarded->future();
            if (replaced.changes != 1) {
                // The row was changed behind this manager: that step was never written and its
                // ciphertext is dropped; step again from the row.
                state_->forgetSent(id);
                guarded.reset();
                // Cleared because it describes the state that was not written. The second run
                // finds nothing remembered and starts from the row.
                written.reset();
                Task<CiphertextFragment> again = db_.transaction(body, CommitFlush::deferred);
                fragment = co_await again;
            }
        }
    } catch (...) {
        state_->forgetSent(id); // the row holds what it held before; read it next time
        throw;
    }
    db_.flushed(); // started now, while the caller goes on
    state_->remember(id, std::move(*written));
    if (!parked.empty()) {
        std::vector<int> prekeys;
        // The private one-time prekeys may go now that the sessions they opened are on disk.
        // Before the commit, a crash would have lost both the session and the means to open it
        // again.
        for (const Step& step : parked)
            if (step.oneTimePrekeyId) prekeys.push_back(*step.oneTimePrekeyId);
        state_->pending.parked(id, parked);
        consumePrekeys(std::move(prekeys));
    }
    co_return std::move(*fragment);
}

// Sends the plaintexts in order, with as few row writes as possible. Five plaintexts and no
// remembered state: the first goes through encryptFor, which remembers its state, and the other
// four can then go as one background send.
Task<std::vector<CiphertextFragment>> SessionManager::encryptManyFor(std::vector<QByteArray> plaintexts,
                                                                    PrekeyBundle bundle, QString recipientDeviceId,
                                                                    QString recipientUserId)
{
    std::vector<CiphertextFragment> out;
    out.reserve(plaintexts.size());
    const SessionId id{recipientUserId, recipientDeviceId};
    size_t at = 0;
    while (at < plaintexts.size()) {
        std::optional<std::vector<CiphertextFragment>> many;
        {
            // The turn lasts only for this block. encryptFor waits for a turn of its own, so
            // calling it while holding this one would never finish.
            co_await untilNoWriter();
            const WriterTurn turn(state_);
            noticeWritesBehind();
            many = co_await sendInBackground(plaintexts, at, id, recipientDeviceId);
        }
        if (many) {
            for (CiphertextFragment& f : *many) out.push_back(std::move(f));
            break;
        }
        // No state of this manager's to go on from (or receive steps to keep with it): one send
        // the whole way, and the rest from the state it wrote.
        CiphertextFragment f = co_await encryptFor(plaintexts[at], bundle, recipientDeviceId, recipientUserId);
        out.push_back(std::move(f));
        ++at;
    }
    co_return out;
}

// Returns with no writer active. The caller must create its WriterTurn before it suspends again,
// otherwise another waiter can get in first.
Task<void> SessionManager::untilNoWriter()
{
    // A loop, because release wakes all waiters: the first to run takes the turn and the others
    // find it taken and queue again.
    while (state_->writers > 0) {
        Completer<void> released;
        state_->waiting.push_back(released);
        co_await released.future();
    }
}

SessionManager::State::~State()
{
    forgetAllSent();
    // Their steps' outcomes will not be known here: what waits on them must not go ahead.
    for (Fence& f : fences) f.done.completeError(std::make_exception_ptr(StepNotWritten("the session manager is gone")));
}

void SessionManager::State::forgetAllSent()
{
    // Wiped before the map lets go of them, so that the ratchet secrets do not stay behind in
    // freed memory.
    for (auto it = sent.begin(); it != sent.end(); ++it) it->state.wipeSecrets();
    sent.clear();
}

void SessionManager::State::forgetSent(const SessionId& id)
{
    const auto it = sent.find(sentKey(id));
    if (it == sent.end()) return;
    it->state.wipeSecrets();
    sent.erase(it);
}

void SessionManager::State::remember(const SessionId& id, Sent written)
{
    // Goes through forgetSent so that the secrets of the state being replaced are wiped rather
    // than just overwritten.
    forgetSent(id);
    sent.insert(sentKey(id), std::move(written));
}

// If the row still holds the bytes this manager wrote last, the state is already known and need
// not be opened and parsed. Otherwise the row wins over the remembered state.
Task<RatchetState> SessionManager::rowState(SessionStore& store, const SessionId& id, QByteArray stored)
{
    const auto known = state_->sent.constFind(sentKey(id));
    if (known != state_->sent.constEnd() && known->sealed == stored) co_return known->state;
    co_return RatchetState::deserialize(co_await store.openState(id, std::move(stored)));
}

void SessionManager::State::release()
{
    writers -= 1;
    // Moved out before waking, since a resumed waiter may queue itself in `waiting` again while
    // this loop runs.
    std::vector<Completer<void>> woken = std::exchange(waiting, {});
    for (Completer<void>& w : woken) w.complete();
}

// Builds the statements that put unsaved steps on disk. The steps must belong to one session and
// be in order, oldest first. `written` is set only if a state was asked for and a step carries
// one; callers then remember it, and otherwise forget theirs.
Task<std::vector<SqlStatement>> SessionManager::parkStatements(const std::vector<Step>& unsaved, bool withState,
                                                               std::optional<Sent>* written)
{
    std::vector<SqlStatement> out;
    if (unsaved.empty()) co_return out;
    const SessionId id = unsaved.front().session;
    if (withState) {
        // Backwards to the newest step with a state, as steps opened with kept keys have none. The
        // older states are not written, since the newest contains their progress.
        for (auto it = unsaved.rbegin(); it != unsaved.rend(); ++it) {
            if (!it->stateAfter) continue;
            QByteArray sealed = co_await store_.sealState(id, it->stateAfter->serialize());
            if (written) *written = Sent{*it->stateAfter, sealed};
            out.push_back(store_.saveSealedStatement(id, std::move(sealed)));
            break;
        }
    }
    bool kept = false;
    for (const Step& step : unsaved) {
        // What the saved state can no longer derive goes to disk as keys: those skipped for
        // messages still to come, and the step's own. The caller resets ownKey for a message
        // stored together with it.
        for (const PendingRatchetSteps::KeptKey& k : step.derived) {
            SqlStatement keep = co_await store_.keepKeyStatement(k.chainKeyId, id, k.messageIndex, k.key);
            out.push_back(std::move(keep));
            kept = true;
        }
        if (step.ownKey) {
            SqlStatement keep = co_await store_.keepKeyStatement(step.chainKeyId, id, step.messageIndex, *step.ownKey);
            out.push_back(std::move(keep));
            kept = true;
        }
    }
    // Once per batch and after the keys, so that the trimming counts the ones just added.
    if (kept) out.push_back(SessionStore::trimKeysStatement(id));
    co_return out;
}

// Writes the unsaved steps of a session without their messages, when decryptFromFragment finds
// more than the limit. It waits for the writer turn, so it must not be called by a holder of one.
Task<void> SessionManager::saveUnsaved(SessionId id)
{
    co_await untilNoWriter();
    const WriterTurn turn(state_);
    const BusyTurn busy(state_);
    // Read after the wait, since the writer before may have saved these steps already. The copy
    // also fixes which steps are parked below: one added during the batch stays unsaved.
    const std::vector<Step> unsaved = state_->pending.unsavedOf(id);
    if (unsaved.empty()) co_return;
    std::optional<Sent> written;
    std::vector<SqlStatement> statements = co_await parkStatements(unsaved, true, &written);
    co_await db_.batch(std::move(statements));
    if (written)
        state_->remember(id, std::move(*written));
    else
        state_->forgetSent(id);
    std::vector<int> prekeys;
    for (const Step& step : unsaved)
        if (step.oneTimePrekeyId) prekeys.push_back(*step.oneTimePrekeyId);
    state_->pending.parked(id, unsaved);
    consumePrekeys(std::move(prekeys));
}

// Runs on its own, so callers are not held up by the key storage. Call it only after the sessions
// that used these keys are committed.
void SessionManager::consumePrekeys(std::vector<int> keyIds)
{
    if (keyIds.empty()) return;
    fireAndForget("e2ee.opk.consume", [](E2EESecureStorage* storage, std::vector<int> ids) -> Task<void> {
        OneTimePrekey pool(*storage);
        for (int keyId : ids) co_await pool.consume(keyId);
    }(&storage_, std::move(keyIds)));
}

// Gives the caller statements to run in the transaction that stores the messages, plus a callback
// for its outcome. So a message and its ratchet step reach the disk together or not at all.
Task<SqlWritePlan> SessionManager::planSaveWithMessages(std::vector<RatchetStepRef> steps)
{
    if (steps.empty() || state_->pending.empty()) co_return SqlWritePlan();
    co_await untilNoWriter();
    // Held from here until the plan settles.
    auto turn = std::make_shared<WriterTurn>(state_);
    // Worked out after the wait: the writer before may have parked or removed some of these steps.
    std::vector<PendingRatchetSteps::Share> shares = state_->pending.shareFor(steps);
    if (shares.empty()) co_return SqlWritePlan();
    std::vector<SqlStatement> statements;
    std::vector<int> prekeys;
    std::vector<std::optional<Sent>> rows; // by share
    for (const PendingRatchetSteps::Share& share : shares) {
        std::vector<Step> unstored;
        // With unsaved steps 4, 5 and 6 and the messages of 4 and 6 stored now, the state after 6
        // is written and the own key of 5 is kept, while those of 4 and 6 are not.
        for (const Step& step : share.unsaved) {
            if (step.oneTimePrekeyId) prekeys.push_back(*step.oneTimePrekeyId);
            Step kept = step;
            if (share.isStored(step.id)) kept.ownKey.reset(); // stored now: its key is not needed again
            unstored.push_back(std::move(kept));
        }
        std::optional<Sent> written;
        std::vector<SqlStatement> park = co_await parkStatements(unstored, true, &written);
        rows.push_back(std::move(written));
        // The keeps go in before the drops below. A key that one step derived and a stored step
        // used could otherwise be written after its removal and stay on disk.
        statements.insert(statements.end(), std::make_move_iterator(park.begin()), std::make_move_iterator(park.end()));
        // A stored message's kept key goes: the one it was opened with, or its own parked one.
        for (const Step& step : share.stored)
            if (step.usedKeptKey || step.parked)
                statements.push_back(SessionStore::dropKeyStatement(step.chainKeyId, share.session, step.messageIndex));
    }
    std::weak_ptr<State> weak = state_;
    auto settled = [this, weak, turn, shares = std::move(shares), prekeys = std::move(prekeys),
                    rows = std::move(rows)](bool committed) mutable {
        const std::shared_ptr<State> state = weak.lock();
        // If the transaction did not commit, nothing here changes: the steps stay unsaved for a
        // later save, their prekeys are kept, and only the turn is given back.
        if (state && committed) {
            for (size_t i = 0; i < shares.size(); ++i) {
                if (rows[i])
                    state->remember(shares[i].session, std::move(*rows[i]));
                else
                    state->forgetSent(shares[i].session);
            }
            state->pending.saved(shares);
            consumePrekeys(std::move(prekeys));
        }
        turn.reset(); // the next writer may go
    };
    co_return SqlWritePlan(std::move(statements), std::move(settled));
}

// Trust on first use: the first bundle seen for a device sets its keys, and later ones must agree.
// Throws PeerKeyChanged on a mismatch, which aborts the transaction of the send.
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
    // The identity key must be equal. A pinned signing key may be neither dropped nor changed, and
    // the check for dropping comes first because the next line reads the bundle's key.
    if (identity != bundle.identityKey) throw PeerKeyChanged(id.peerUserId, id.peerDeviceId, "identity key changed");
    if (signing && !bundle.signingKey) throw PeerKeyChanged(id.peerUserId, id.peerDeviceId, "signing key dropped");
    if (signing && *signing != *bundle.signingKey) throw PeerKeyChanged(id.peerUserId, id.peerDeviceId, "signing key changed");
    if (!signing && bundle.signingKey) {
        // A device that first published without a signing key has added one: hold it to that.
        std::vector<SqlValue> update{*bundle.signingKey};
        // The new value is bound first, then user and device, in the order of the placeholders
        // below.
        update.insert(update.end(), key.begin(), key.end());
        co_await tx.execute(
            QStringLiteral("UPDATE peer_device_keys SET signing_key = ? WHERE peer_user_id = ? AND peer_device_id = ?"),
            std::move(update));
    }
}

// A decrypt saved at once removes the key in its own transaction. A deferred one leaves it on
// disk, as its message is not stored yet and must still open after a crash.
Task<std::optional<QByteArray>> SessionManager::takeKeptKey(SessionStore& store, const SessionId& id,
                                                            const QString& chainKeyId, int64_t n, bool deferred)
{
    if (!deferred) co_return co_await store.popSkippedKey(chainKeyId, id, n);
    if (std::optional<QByteArray> derived = state_->pending.derivedKey(id, chainKeyId, n)) co_return derived;
    // The key is still on disk although an unsaved step has used it. Without this check a
    // duplicate of that message would open a second time.
    if (state_->pending.usedStoredKey(id, chainKeyId, n)) co_return std::nullopt;
    co_return co_await store.peekSkippedKey(chainKeyId, id, n);
}

// Opens one fragment, either saving the step at once or leaving it in pending to be saved with its
// message. The in-memory path is tried first for a deferred step, and the transaction handles the
// rest: kept keys, new sessions and states that must be read.
Task<QByteArray> SessionManager::decryptFromFragment(CiphertextFragment fragment, QString senderDeviceId,
                                                     QString senderUserId, PlaintextCheck accept, StepSave save)
{
    const bool deferred = save == StepSave::withMessage;
    const SessionId id{senderUserId, senderDeviceId};
    std::optional<int> usedOpkId;
    std::optional<Step> step; // deferred: what the decrypt did, kept once it succeeded
    std::optional<Sent> written; // not deferred: the state the step wrote, with its row's bytes
    // accept refuses a plaintext by throwing. That happens before the step is kept or committed,
    // so a refused message does not advance the session.
    auto opened = [&accept](QByteArray plaintext) {
        if (accept) accept(plaintext);
        return plaintext;
    };
    auto live = [&](SessionStore& store, const RatchetState& state) -> Task<QByteArray> {
        if (deferred) co_return liveDecryptDeferred(id, fragment, state, step);
        co_return co_await liveDecryptAndPersist(store, id, fragment, state, written);
    };
    // A kept key leaves the session's state untouched, so the step has no stateAfter. It still
    // records the position, which marks the key as used.
    auto keptKeyStep = [&](const QString& chainKeyId, int64_t n) {
        Step s;
        s.session = id;
        s.chainKeyId = chainKeyId;
        s.messageIndex = n;
        s.usedKeptKey = true;
        step = std::move(s);
    };
    auto body = [&](Tx& tx) -> Task<QByteArray> {
        SessionStore store = store_.in(tx);
        const bool canBootstrap = fragment.isPrekey() && fragment.x3dh.has_value();
        // Unsaved steps are newer than the row, so a deferred decrypt must go on from them to see
        // the chain where the last message left it.
        std::optional<RatchetState> unsaved = deferred ? state_->pending.newestState(id) : std::nullopt;
        if (!unsaved) {
            std::optional<QByteArray> stored = co_await store.loadSealedState(id);
            if (stored) unsaved = co_await rowState(store, id, std::move(*stored));
        }
        if (!unsaved) {
            if (!canBootstrap) throw DecryptFailed("msg-type fragment with no local session");
            RatchetState fresh = co_await bootstrapResponderState(*fragment.x3dh, usedOpkId);
            co_return opened(co_await live(store, fresh));
        }
        const RatchetState state = std::move(*unsaved);
        const RatchetHeaderBytes header = fragment.header.bytes();
        const QString chainKeyId = b64::encode(header.ratchetKey);
        const bool currentChain = header.ratchetKey == state.peerRatchetPublicKey && !state.peerRatchetPublicKey.isEmpty();

        // The chain has moved past this number. With receivingCount at 6, message 4 needs its kept
        // key while 6 and up are derived live. Without a kept key the message is a duplicate or
        // its key is gone, and the chain cannot go back.
        if (currentChain && header.n < state.receivingCount) {
            std::optional<QByteArray> key = co_await takeKeptKey(store, id, chainKeyId, header.n, deferred);
            if (!key) throw DecryptFailed("skipped-key cache miss");
            secret::Wiper wipeKey(*key);
            QByteArray plaintext =
                opened(RatchetDecryptor::decryptUsingSkippedKey(fragment.ciphertext, header, *key, state).plaintext);
            keptKeyStep(chainKeyId, header.n);
            co_return plaintext;
        }
        // A late message of an older chain has a kept key; the first message of a new chain has
        // none. So a miss is no error here and the live decrypt below takes the ratchet step.
        if (!currentChain) {
            std::optional<QByteArray> key = co_await takeKeptKey(store, id, chainKeyId, header.n, deferred);
            if (key) {
                secret::Wiper wipeKey(*key);
                QByteArray plaintext =
                    opened(RatchetDecryptor::decryptUsingSkippedKey(fragment.ciphertext, header, *key, state).plaintext);
                keptKeyStep(chainKeyId, header.n);
                co_return plaintext;
            }
        }
        try {
            co_return opened(co_await live(store, state));
        } catch (const AeadTagMismatch&) {
            // The peer may have started over; a re-sent copy of the bootstrap that began this
            // session is only a duplicate and must not replace it.
            const bool sameBootstrap = canBootstrap && state.bootstrapEphemeralKey
                                    && *state.bootstrapEphemeralKey == fragment.x3dh->senderEphemeralKey;
            if (!canBootstrap || sameBootstrap) throw;
        }
        // Outside the catch block, because a handler may not suspend. The peer's new session
        // replaces the old state only if the message opens with it.
        RatchetState fresh = co_await bootstrapResponderState(*fragment.x3dh, usedOpkId);
        co_return opened(co_await live(store, fresh));
    };
    if (deferred) {
        std::optional<QByteArray> quick = openInMemory(fragment, id, accept, step);
        if (quick) {
            // No suspension since openInMemory read the state, so no other step can have come in
            // between. The step that makes the count 6001 causes the save.
            state_->pending.add(std::move(*step));
            if (state_->pending.unsavedCount(id) > PendingRatchetSteps::kMaxUnsavedPerSession) co_await saveUnsaved(id);
            co_return std::move(*quick);
        }
    }
    const BusyTurn busy(state_);
    std::optional<QByteArray> result;
    try {
        result = co_await db_.transaction(body);
    } catch (...) {
        // The remembered state may not match the row after a failed transaction, so the next use
        // reads the row.
        if (!deferred) state_->forgetSent(id);
        throw;
    }
    QByteArray plaintext = std::move(*result);
    // A kept key leaves the row as it was; a live step wrote it.
    if (written) state_->remember(id, std::move(*written));
    if (deferred && step) {
        // The one-time prekey goes once the session it opened is on disk.
        step->oneTimePrekeyId = usedOpkId;
        state_->pending.add(std::move(*step));
        if (state_->pending.unsavedCount(id) > PendingRatchetSteps::kMaxUnsavedPerSession) co_await saveUnsaved(id);
        co_return plaintext;
    }
    // Reached by a step saved at once; its session is committed by now.
    if (usedOpkId) {
        // After the commit: a step that was refused or rolled back still needs its key next time.
        OneTimePrekey pool(storage_);
        co_await pool.consume(*usedOpkId);
    }
    co_return plaintext;
}

// Builds the responder's side of a new session from the peer's bootstrap. It reads the one-time
// prekey but leaves it in place and reports its id, since the message may still fail to open or be
// refused.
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
        // Going on without the key would give a different shared secret, and the message could not
        // be opened.
        if (!opk) throw DecryptFailed("referenced OPK missing locally");
        opkPrivate = opk->privateKey;
        usedOpkId = opk->keyId;
    }
    X3DHResponderResult x3dh = X3DHResponder::respond(identity.privateKey, identity.publicKey, opkPrivate,
                                                      bootstrap.senderEphemeralKey, bootstrap.senderIdentityKey,
                                                      spk->privateKey);
    if (opkPrivate) secret::wipe(*opkPrivate);
    RatchetState s;
    // The initiator started from this signed prekey as the peer's ratchet key, so both sides
    // agree. peerRatchetPublicKey stays empty, which makes the first header count as a new chain.
    s.ownRatchetPrivateKey = spk->privateKey;
    s.ownRatchetPublicKey = spk->publicKey;
    s.rootKey = x3dh.sharedSecret;
    s.associatedData = x3dh.associatedData;
    // Lets a re-sent bootstrap of this same session be recognised later, so that it does not reset
    // the session.
    s.bootstrapEphemeralKey = bootstrap.senderEphemeralKey;
    co_return s;
}

// A failed decrypt throws before anything is written. The state and the skipped keys go through
// the same store, so within a transaction they are committed together. The caller remembers
// `written` only after that commit.
Task<QByteArray> SessionManager::liveDecryptAndPersist(SessionStore& store, const SessionId& id,
                                                       const CiphertextFragment& f, const RatchetState& state,
                                                       std::optional<Sent>& written)
{
    RatchetDecryptResult result = RatchetDecryptor::decrypt(f.ciphertext, f.header.bytes(), state);
    secret::wipe(result.messageKey);
    QByteArray sealed = co_await store.sealState(id, result.state.serialize());
    co_await store.saveSealedState(id, sealed);
    written = Sent{result.state, std::move(sealed)};
    for (SkippedKeyEntry& entry : result.skipped) {
        co_await store.saveSkippedKey(b64::encode(entry.chainKeyId), id, entry.messageIndex, entry.messageKey);
        secret::wipe(entry.messageKey);
    }
    co_await store.touch(id);
    co_return result.plaintext;
}

// The short way for the next messages of the current chain, without a database trip. An empty
// result means the full path has to decide. It does not suspend, so the state it reads cannot
// change under it.
std::optional<QByteArray> SessionManager::openInMemory(const CiphertextFragment& fragment, const SessionId& id,
                                                       const PlaintextCheck& accept, std::optional<Step>& step)
{
    // A send, a save or another decrypt is under way and may be about to change the session; its
    // result is not visible in memory yet.
    if (state_->busy > 0) return std::nullopt;
    std::optional<RatchetState> from = state_->pending.newestState(id);
    if (!from) {
        if (!writesBehind_) return std::nullopt;
        noticeWritesBehind();
        const auto known = state_->sent.constFind(sentKey(id));
        if (known == state_->sent.constEnd()) return std::nullopt;
        from = known->state;
    }
    const RatchetHeaderBytes header = fragment.header.bytes();
    // Another chain may have a kept key on disk, an earlier message needs one.
    if (from->peerRatchetPublicKey.isEmpty() || header.ratchetKey != from->peerRatchetPublicKey
        || header.n < from->receivingCount)
        return std::nullopt;
    QByteArray plaintext;
    try {
        plaintext = liveDecryptDeferred(id, fragment, *from, step);
    } catch (const AeadTagMismatch&) {
        step.reset();
        // The failed attempt has changed nothing, so the full path may try the fragment again from
        // the start.
        if (fragment.isPrekey() && fragment.x3dh) return std::nullopt; // maybe a new session: the full path decides
        throw;
    }
    if (accept) {
        try {
            accept(plaintext);
        } catch (...) {
            step.reset();
            throw;
        }
    }
    return plaintext;
}

// Decrypts from the given state and records the outcome in `step` instead of on disk. A failure
// throws before `step` is set.
QByteArray SessionManager::liveDecryptDeferred(const SessionId& id, const CiphertextFragment& f,
                                               const RatchetState& state, std::optional<Step>& step)
{
    const RatchetHeaderBytes header = f.header.bytes();
    RatchetDecryptResult result = RatchetDecryptor::decrypt(f.ciphertext, header, state);
    Step s;
    s.session = id;
    s.chainKeyId = b64::encode(header.ratchetKey);
    s.messageIndex = header.n;
    s.stateAfter = std::move(result.state);
    // With receivingCount at 3, a message numbered 5 leaves the keys of 3 and 4 here, to be found
    // by derivedKey when those messages arrive.
    for (SkippedKeyEntry& entry : result.skipped) {
        s.derived.push_back({b64::encode(entry.chainKeyId), entry.messageIndex, entry.messageKey});
        secret::wipe(entry.messageKey);
    }
    // Kept although the message is open: should a later state be saved before this message is
    // stored, this key is the one way to open it again after a crash.
    s.ownKey = std::move(result.messageKey);
    step = std::move(s);
    return result.plaintext;
}
