// The in-app update's two costs on loopback, each against its baseline in the same run: a
// 64 MiB file fetched in four ranges at once against one plain GET of the same file, and the
// publisher's Ed25519 check of the downloaded bytes against OpenSSL's bare SHA-512 of them.
// Counters: segmented_mibps, plain_mibps, verify_mibps, digest_mibps.

#include "app/core/network/download/segmented_download.h"
#include "app/features/app_update/logic/update_signature.h"
#include "benchmarks/support/bench_loop.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/fake_service/fake_update_files.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <openssl/evp.h>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// 64 MiB; a smoke run takes 16 MiB, still split in four.
const int64_t kFileBytes = int64_t(qEnvironmentVariableIsSet("HALVORN_BENCH_SMOKE") ? 16 : 64) * 1024 * 1024;

QByteArray benchBytes()
{
    QByteArray out(kFileBytes, '\0');
    // Keeps the low eight bits of the product after the shift: i = 0 gives 0x00, i = 1 gives 0x9E
    // and i = 2 gives 0x3C. The index is 64-bit, so the product does not overflow at these sizes,
    // and the bytes are the same in each run.
    for (qsizetype i = 0; i < kFileBytes; ++i) out[i] = static_cast<char>((i * 2654435761u) >> 24);
    return out;
}

double mibps(int64_t bytes, qint64 ns)
{
    // 64 MiB in 500,000,000 ns gives 128. A zero time returns 0 instead of dividing by it.
    return ns > 0 ? (double(bytes) / (1024.0 * 1024.0)) / (double(ns) / 1e9) : 0;
}

void BM_SegmentedVsPlainDownload(benchmark::State& state)
{
    benchsupport::ensureApp();
    testsupport::FakeChatService fake;
    fake.setRecording(false);
    auto file = std::make_shared<testsupport::FakeServedFile>();
    file->bytes = benchBytes();
    testsupport::serveFile(fake, "/dl/build.zip", file);
    QTemporaryDir dir;
    const QString url = fake.origin() + "/dl/build.zip";
    const QString path = dir.filePath("halvorn-update-1.zip");
    // Times add up over all passes and are divided into the total bytes at the end, so the rates
    // are overall means and not the last pass.
    qint64 segmentedNs = 0;
    qint64 plainNs = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const bool segmented = benchsupport::wait(downloadSegmented(url, path, std::nullopt, {}));
        segmentedNs += t.nsecsElapsed();
        // The size check runs after the segmented time is taken and before the timer restarts, so
        // it counts in neither figure.
        if (!segmented || QFile(path).size() != kFileBytes) state.SkipWithError("segmented download failed");
        t.restart();
        // The suffix gives the plain download its own target, so it does not write over the
        // segmented result.
        benchsupport::wait(downloadToPath(url, path + ".plain", {}, std::nullopt));
        plainNs += t.nsecsElapsed();
        ++runs;
    }
    // Three passes of 64 MiB, for example, put 192 MiB over the summed time.
    state.counters["segmented_mibps"] = mibps(kFileBytes * runs, segmentedNs);
    state.counters["plain_mibps"] = mibps(kFileBytes * runs, plainNs);
}
// Wall-clock time is used because the transfers are waited on. The reported time covers both
// downloads of a pass; the counters tell them apart.
BENCHMARK(BM_SegmentedVsPlainDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SignatureCheckVsDigest(benchmark::State& state)
{
    benchsupport::ensureApp();
    const QByteArray bytes = benchBytes();
    QTemporaryDir dir;
    const QString path = dir.filePath("update.zip");
    {
        // The inner scope closes the file, which flushes it, before the check is given its path.
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }
    // The key pair is made anew for each call of this function, so the signature has to be made
    // here too, before the timed loop.
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    unsigned char raw[32];
    // Goes in as the room in the buffer and comes back as the length written. A raw Ed25519 public
    // key is 32 bytes and a signature 64, which fixes both arrays and the lengths used below.
    size_t rawLen = sizeof raw;
    EVP_PKEY_get_raw_public_key(key, raw, &rawLen);
    unsigned char sig[64];
    size_t sigLen = sizeof sig;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // The digest argument stays null because Ed25519 does its own hashing. For the same reason the
    // message is signed in one call, not fed in pieces.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(ctx, sig, &sigLen, reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    // The key is passed as 64 hex characters, while the signature stays as 64 raw bytes.
    const QByteArray publicHex = QByteArray(reinterpret_cast<const char*>(raw), 32).toHex();
    const QByteArray signature(reinterpret_cast<const char*>(sig), 64);

    qint64 verifyNs = 0;
    qint64 digestNs = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        // A result that tests true counts as a refusal here, so the passing case is the false one.
        if (verifyUpdateSignature(path, signature, publicHex)) state.SkipWithError("signature refused");
        verifyNs += t.nsecsElapsed();
        t.restart();
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int mdLen = 0;
        // The baseline hashes the bytes already in memory, while the check above is given a file
        // path.
        EVP_Digest(bytes.constData(), bytes.size(), md, &mdLen, EVP_sha512(), nullptr);
        benchmark::DoNotOptimize(md);
        digestNs += t.nsecsElapsed();
        ++runs;
    }
    state.counters["verify_mibps"] = mibps(kFileBytes * runs, verifyNs);
    state.counters["digest_mibps"] = mibps(kFileBytes * runs, digestNs);
}
BENCHMARK(BM_SignatureCheckVsDigest)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
