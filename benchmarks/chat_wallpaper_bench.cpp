// Chat backgrounds against bare Qt in one run: deriving the colours of a 4000 × 3000 picture
// (decode at 112 px, quantise, rank, tones) against the 112 px decode alone; and applying a
// 4000 × 3000 JPEG through the pick and the store, measured as the longest stall of the event
// loop, against decoding that picture once on the UI thread.
#include "app/features/chat/logic/conversation_tools/chat_wallpaper_pick.h"
#include "app/features/chat/logic/wallpaper/chat_wallpaper_notifier.h"
#include "benchmarks/support/bench_loop.h"
#include "platform/async/fire_and_forget.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using WallpaperBenchClock = std::chrono::steady_clock;

// Milliseconds since t0 with their fraction kept, so short decodes don't round to zero.
double wallpaperBenchMs(WallpaperBenchClock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(WallpaperBenchClock::now() - t0).count();
}

// Makes the JPEG in memory. The gradient runs from corner to corner through three distinct
// colours, which gives the quantiser more than one flat tone to work on. With the smoke variable
// set, the picture is 400 × 300 instead.
QByteArray wallpaperBenchPhoto()
{
    const bool smoke = qEnvironmentVariableIsSet("HALVORN_BENCH_SMOKE");
    QImage image(smoke ? 400 : 4000, smoke ? 300 : 3000, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, image.width(), image.height());
    g.setColorAt(0, QColor(40, 90, 200));
    g.setColorAt(0.5, QColor(240, 170, 80));
    g.setColorAt(1, QColor(30, 120, 70));
    p.fillRect(image.rect(), g);
    // The painter has to let go of the image before it is encoded.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

// Times both sides on the same bytes within each iteration, so a change in the machine's load
// touches both. The sums are kept by hand because the benchmark's own time covers the two
// together.
void BM_DeriveColoursAgainstTheSmallDecodeAlone(benchmark::State& state)
{
    const QByteArray photo = wallpaperBenchPhoto();
    double derive = 0, decode = 0;
    for (auto _ : state) {
        auto t0 = WallpaperBenchClock::now();
        benchmark::DoNotOptimize(deriveWallpaperFromImageBytes(photo).seed);
        derive += wallpaperBenchMs(t0);
        t0 = WallpaperBenchClock::now();
        benchmark::DoNotOptimize(decodeWallpaperImage(photo, kWallpaperDeriveWidth).width());
        decode += wallpaperBenchMs(t0);
    }
    state.counters["derive_ms"] = benchmark::Counter(derive, benchmark::Counter::kAvgIterations);
    state.counters["decode112_ms"] = benchmark::Counter(decode, benchmark::Counter::kAvgIterations);
    // The sums cover the same number of iterations, so dividing them gives the same ratio as
    // dividing the averages.
    state.counters["ratio"] = decode > 0 ? derive / decode : 0;
}
BENCHMARK(BM_DeriveColoursAgainstTheSmallDecodeAlone)->Unit(benchmark::kMillisecond)->Iterations(3);

// The load and the store run as a coroutine while this thread spins the event loop and a ticker
// records how long the loop went without a turn. The plain decode is timed afterwards, with the
// ticker stopped.
void BM_ApplyingAPictureStallsLessThanOneDecode(benchmark::State& state)
{
    benchsupport::ensureApp();
    QTemporaryDir dir;
    const QByteArray photo = wallpaperBenchPhoto();
    const QString path = dir.filePath("photo.jpg");
    {
        // The block closes the file, and so flushes it, before the pick reads it by path.
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(photo);
    }
    double longestStall = 0, decodeOnce = 0;
    int round = 0;
    for (auto _ : state) {
        // A fresh directory for each round, so no round finds the wallpaper stored by the one
        // before.
        ChatWallpaperNotifier store(nullptr, dir.filePath(QString("wallpapers-%1").arg(round)), {});
        bool done = false;
        // A 1 ms ticker: the longest gap between its ticks is the longest the loop was held.
        QElapsedTimer sinceTick;
        double stall = 0;
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            // Ticks at 1, 2 and 32 ms give gaps of about 1, 1 and 30, so stall ends at 30. An idle
            // loop still shows about 1 ms, the ticker's own interval.
            stall = std::max(stall, sinceTick.nsecsElapsed() / 1e6);
            sinceTick.restart();
        });
        // Has to run before the first tick, which reads it.
        sinceTick.start();
        ticker.start();
        // The lambda captures nothing and takes parameters instead: those are copied into the
        // coroutine's frame, while captures would die with the temporary lambda at the first
        // suspension. The store and the flag go in as pointers, so both must outlive the
        // coroutine.
        fireAndForget("bench.apply", [](ChatWallpaperNotifier* s, QString p, int r, bool* finished) -> Task<void> {
            auto loading = loadWallpaperPick(p);
            WallpaperPick pick = co_await std::move(loading);
            auto storing = s->setWallpaper(QString("cnv_%1").arg(r), pick.bytes, pick.sourceName, pick.derived);
            co_await std::move(storing);
            *finished = true;
        }(&store, path, round, &done));
        benchsupport::spinUntil([&] { return done; }, 120'000);
        ticker.stop();
        // The worst round counts, not the average, so this value is reported without
        // kAvgIterations.
        longestStall = std::max(longestStall, stall);

        const auto t0 = WallpaperBenchClock::now();
        QImage decoded;
        decoded.loadFromData(photo);
        benchmark::DoNotOptimize(decoded.width());
        decodeOnce += wallpaperBenchMs(t0);
        ++round;
    }
    state.counters["longest_stall_ms"] = longestStall;
    state.counters["ui_decode_ms"] = benchmark::Counter(decodeOnce, benchmark::Counter::kAvgIterations);
    // Three decodes of 150 ms in all make 50 ms each; a longest stall of 25 ms then gives a ratio
    // of 0.5. Below 1, applying the picture held the loop for less time than one decode would.
    const double perDecode = state.iterations() > 0 ? decodeOnce / state.iterations() : 0;
    state.counters["ratio"] = perDecode > 0 ? longestStall / perDecode : 0;
}
BENCHMARK(BM_ApplyingAPictureStallsLessThanOneDecode)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
