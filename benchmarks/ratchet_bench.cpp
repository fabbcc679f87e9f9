// The double ratchet against the bare cipher work, each as a ratio in one run:
// - encrypt + decrypt of a 200-byte text between two in-memory ratchet states (alternating
//   senders every 10 messages), against AES-256-GCM seal + open of the same bytes with the
//   four HMAC-SHA256 chain steps the ratchet also does;
// - SessionManager::encryptFor with its transaction on a real database file.
#include "app/core/crypto/keys/secure_store_e2ee_secure_storage.h"
#include "app/core/crypto/keys/signed_prekey.h"
#include "app/core/crypto/primitives/aead.h"
#include "app/core/crypto/primitives/hmac.h"
#include "app/core/crypto/primitives/x25519.h"
#include "app/core/crypto/ratchet/ratchet_decryptor.h"
#include "app/core/crypto/ratchet/ratchet_encryptor.h"
#include "app/core/crypto/session/session_manager.h"
#include "app/core/crypto/x3dh/x3dh.h"
#include "app/core/db/app_database.h"
#include "platform/secure_store/memory_secure_store.h"
#include "benchmarks/support/bench_loop.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using RatchetClock = std::chrono::steady_clock;

using benchsupport::ensureApp;
using benchsupport::wait;

// Two ratchet states that share one X3DH secret, held in memory with no store behind them. They
// start out uneven: alice knows bob's ratchet public key but has no ratchet key pair of her own,
// while bob has a pair but no peer key. The first message therefore has to come from alice.
struct Pair {
    RatchetState alice, bob;
    Pair()
    {
        const X25519KeyPair ikA = x25519::generateKeyPair(), ikB = x25519::generateKeyPair(),
                            spkB = x25519::generateKeyPair();
        // The initiator runs first because the responder needs its ephemeral public key. The
        // optional input is nullopt on both sides; giving it to one side alone would make the two
        // secrets differ.
        const auto sent = X3DHInitiator::initiate(ikA.privateKey, ikA.publicKey, ikB.publicKey, std::nullopt, spkB.publicKey);
        const auto got = X3DHResponder::respond(ikB.privateKey, ikB.publicKey, std::nullopt, sent.ephemeralPublicKey,
                                                ikA.publicKey, spkB.privateKey);
        // The signed prekey doubles as bob's first ratchet key: alice gets the public half, bob
        // the whole pair. The associated data goes into both states because decryption
        // authenticates it.
        alice.peerRatchetPublicKey = spkB.publicKey;
        alice.rootKey = sent.sharedSecret;
        alice.associatedData = sent.associatedData;
        bob.ownRatchetPrivateKey = spkB.privateKey;
        bob.ownRatchetPublicKey = spkB.publicKey;
        bob.rootKey = got.sharedSecret;
        bob.associatedData = got.associatedData;
    }
};

// Each iteration times two batches of 100 messages with its own clock readings, first through the
// ratchet, then with the bare primitives. The time the library reports covers both batches
// together, so the counters carry the comparison.
void BM_RatchetRoundTripVsBareCipher(benchmark::State& state)
{
    const QByteArray text(200, 'x');
    Pair pair;
    const QByteArray key(32, 'k'), nonce(12, 'n'), ad(64, 'a');
    QByteArray chain(32, 'c');
    constexpr int kBatch = 100;
    double ratchetSeconds = 0, bareSeconds = 0;
    int64_t messages = 0;
    for (auto _ : state) {
        auto t0 = RatchetClock::now();
        for (int i = 0; i < kBatch; ++i) {
            // Counting from the running total gives messages 0 to 9 to alice, 10 to 19 to bob, 20
            // to 29 to alice again. A batch of 100 is five such rounds, so each batch opens with
            // alice, as the fresh pair requires.
            const bool fromAlice = (messages + i) / 10 % 2 == 0;
            RatchetState& from = fromAlice ? pair.alice : pair.bob;
            RatchetState& to = fromAlice ? pair.bob : pair.alice;
            RatchetEncryptResult sealed = RatchetEncryptor::encrypt(text, from);
            // Encrypt and decrypt hand back the advanced state. Writing it through the reference
            // updates the pair, and without it the next message would start from the old state.
            from = sealed.state;
            RatchetDecryptResult opened = RatchetDecryptor::decrypt(sealed.ciphertext, sealed.header, to);
            to = opened.state;
            benchmark::DoNotOptimize(opened.plaintext.data());
        }
        auto t1 = RatchetClock::now();
        for (int i = 0; i < kBatch; ++i) {
            // Two HMACs for each side of a message: one derives a message key, the other moves the
            // chain on. The cipher below keeps its fixed key, so these results only need to be
            // computed, not used.
            const QByteArray mk = hmac::computeSha256(QByteArray(1, '\x01'), chain);
            chain = hmac::computeSha256(QByteArray(1, '\x02'), chain);
            const QByteArray rk = hmac::computeSha256(QByteArray(1, '\x01'), chain);
            benchmark::DoNotOptimize(hmac::computeSha256(QByteArray(1, '\x02'), rk).data());
            const QByteArray sealed = aead::encrypt(text, key, nonce, ad);
            benchmark::DoNotOptimize(aead::decrypt(sealed, key, nonce, ad).data());
            benchmark::DoNotOptimize(mk.data());
        }
        auto t2 = RatchetClock::now();
        ratchetSeconds += std::chrono::duration<double>(t1 - t0).count();
        bareSeconds += std::chrono::duration<double>(t2 - t1).count();
        messages += kBatch;
    }
    state.counters["ratchet_msgs_per_s"] = double(messages) / ratchetSeconds;
    state.counters["bare_msgs_per_s"] = double(messages) / bareSeconds;
    // Both sides handle the same number of messages, so the ratio of seconds is also the ratio of
    // rates: 3 s against 1 s gives 3, the ratchet being three times slower.
    state.counters["ratio_bare_over_ratchet"] = ratchetSeconds / bareSeconds;
}
BENCHMARK(BM_RatchetRoundTripVsBareCipher)->Unit(benchmark::kMillisecond);

void BM_EncryptForWithTransaction(benchmark::State& state)
{
    ensureApp();
    QTemporaryDir dir;
    // Declared before the storages built over them, so they are destroyed after them.
    MemorySecureStore aliceStore, bobStore;
    SecureStoreE2EESecureStorage aliceKeys(aliceStore), bobKeys(bobStore);
    IdentityKey bobIdentity(bobKeys);
    SignedPrekey bobSpk(bobKeys, bobIdentity);
    PrekeyBundle bundle;
    bundle.deviceId = "d-bob";
    bundle.identityKey = wait(bobIdentity.getOrGenerate()).publicKey;
    const SignedPrekeyRecord spk = wait(bobSpk.generate());
    bundle.signedPrekeyId = spk.keyId;
    bundle.signedPrekeyPublicKey = spk.publicKey;
    auto db = AppDatabase::inDirectory([path = dir.path()]() -> Task<QString> { co_return QString(path); });
    SessionManager manager(*db, aliceKeys);
    const QByteArray text(200, 'x');
    for (auto _ : state) benchmark::DoNotOptimize(wait(manager.encryptFor(text, bundle, "d-bob", "u-bob")).ciphertext.data());
    state.counters["msgs_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    // The coroutine reaches db through this closure, so the lambda has a name and lives until the
    // wait below returns. Closing here also comes before the temporary directory is removed.
    auto closeDb = [&]() -> Task<bool> {
        co_await db->close();
        co_return true;
    };
    wait(closeDb());
}
BENCHMARK(BM_EncryptForWithTransaction)->Unit(benchmark::kMicrosecond);

} // namespace
