// The scan of a 4,000 x 3,000 photo whose code only the second pass reads (both passes), against
// bare ZXing-cpp calls on the same pixels at the same two sizes; and, during the scan through the
// worker, the longest event-loop stall against an idle loop and the resident memory added
// against the decoded image alone.
#include "app/features/contacts/logic/qr_image_decoder.h"
#include "benchmarks/support/bench_loop.h"
#include "tests/support/fake_service/qr_pictures.h"
#include "tests/support/temp_dir.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTimer>

#include <ZXing/ReadBarcode.h>

#include <benchmark/benchmark.h>

#include <unistd.h>

namespace {

const QByteArray& qrBenchPhoto()
{
    static const QByteArray bytes =
        testsupport::encodeQrPicture(testsupport::qrPicture("https://halvorn.app/help", {4000, 3000}, 20, 0.05), "PNG");
    return bytes;
}

bool qrBenchBareScan(const QImage& rgb)
{
    const ZXing::ImageView view(rgb.constBits(), rgb.width(), rgb.height(), ZXing::ImageFormat::RGB, int(rgb.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode).setBinarizer(ZXing::Binarizer::LocalAverage).setTryHarder(true)
        .setTryRotate(false).setTryDownscale(false);
    return ZXing::ReadBarcode(view, hints).isValid();
}

int64_t qrBenchResidentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

void BM_QrDecodeLargePhotoBothPasses(benchmark::State& state)
{
    const QByteArray& bytes = qrBenchPhoto();
    for (auto _ : state) {
        std::optional<QString> text = decodeQrBytes(bytes);
        if (!text) state.SkipWithError("the photo was not read");
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_QrDecodeLargePhotoBothPasses)->Unit(benchmark::kMillisecond);

void BM_QrBareZxingAtBothSizes(benchmark::State& state)
{
    const QImage full = QImage::fromData(qrBenchPhoto()).convertToFormat(QImage::Format_RGB888);
    const QImage small = full.scaledToWidth(kQrDownscaleLongSide, Qt::SmoothTransformation);
    for (auto _ : state) {
        benchmark::DoNotOptimize(qrBenchBareScan(full));
        benchmark::DoNotOptimize(qrBenchBareScan(small));
    }
}
BENCHMARK(BM_QrBareZxingAtBothSizes)->Unit(benchmark::kMillisecond);

// The loop's longest gap between 1 ms ticks while the scan runs on its worker (arg 1) or while
// the loop idles as long (arg 0), and the resident memory added at the peak of the scan.
void BM_QrScanEventLoopStall(benchmark::State& state)
{
    benchsupport::ensureApp();
    const bool scanning = state.range(0) == 1;
    testsupport::TempDir dir;
    QFile file(dir.file("photo.png"));
    file.open(QIODevice::WriteOnly);
    file.write(qrBenchPhoto());
    file.close();
    double worstMs = 0;
    int64_t peakAdded = 0;
    for (auto _ : state) {
        const int64_t before = qrBenchResidentBytes();
        QElapsedTimer since;
        since.start();
        QTimer tick;
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            worstMs = std::max(worstMs, double(since.nsecsElapsed()) / 1e6);
            since.restart();
            peakAdded = std::max(peakAdded, qrBenchResidentBytes() - before);
        });
        tick.start();
        since.restart();
        if (scanning) {
            benchmark::DoNotOptimize(benchsupport::wait(decodeQrFromImagePath(dir.file("photo.png"))));
        } else {
            QElapsedTimer idle;
            idle.start();
            benchsupport::spinUntil([&] { return idle.elapsed() >= 300; });
        }
    }
    state.counters["longest_stall_ms"] = worstMs;
    state.counters["resident_added_mb"] = double(peakAdded) / (1024 * 1024);
    state.counters["decoded_image_mb"] = 4000.0 * 3000 * 4 / (1024 * 1024);
}
BENCHMARK(BM_QrScanEventLoopStall)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
